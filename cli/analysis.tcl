# The analysis of one front-end run, in a process of its own: tclsh analysis.tcl
#
# The front end starts it with SIGXFSZ ignored, a disposition that survives exec, so that under
# a file-size limit the library's write fails with "File too large" naming the file instead of
# the signal killing the run without a word; GNU parallel and its workers inherit it.
#
# Standard input: one line, the base64 of the run as a dict (files a v libdir jobs sshloginfile
# packages), then nothing; it stays open while the front end lives. Standard output: "started
# INDEX COUNT" as each sound starts (with workers: as each is merged), then "end DATA", the
# base64 of the list {code message errorcode merged engines} (merged: the sounds merged by
# workers, or empty; engines: what the command left in engineUsed). The exit status is 0 unless the run failed.
#
# tclsh analysis.tcl watch PID: the watcher of a one-process run, started by it on the same
# standard input; at its end it stops PID, which cannot look while the command runs.

namespace eval ::orvale::analysis {
    variable here [file dirname [file normalize [info script]]]
}

proc ::orvale::analysis::encode {value} {
    binary encode base64 [encoding convertto utf-8 $value]
}

# True once the front end has closed its end of standard input, or died.
proc ::orvale::analysis::frontEndGone {} {
    fconfigure stdin -blocking 0
    read stdin
    return [eof stdin]
}

# The host's progress command: the command reads it as each sound starts, so a front end
# that has gone ends the run there.
proc ::orvale::analysis::started {index count file} {
    if {[frontEndGone]} {
        return -code error -errorcode {ORVALE GONE} "the front end has gone: the run was stopped"
    }
    puts stdout "started $index $count"
    flush stdout
}

# Stops the analysis when the front end goes, unless the analysis went first (the watcher is
# then no longer its child, and PID may be another process's).
proc ::orvale::analysis::watch {analysis} {
    while {[read stdin 4096] ne "" || ![eof stdin]} {}
    set f [open /proc/self/stat r]
    set stat [read $f]
    close $f
    set parent [lindex [string range $stat [string last ")" $stat]+2 end] 1]
    if {$parent == $analysis} {
        catch {exec kill -TERM $analysis}
    }
}

if {[lindex $argv 0] eq "watch"} {
    ::orvale::analysis::watch [lindex $argv 1]
    exit 0
}

fconfigure stdout -translation lf
set job [encoding convertfrom utf-8 [binary decode base64 [gets stdin]]]
set code [catch {
    source [file join $::orvale::analysis::here jobs.tcl]
    ::orvale::jobs::requirePackages $job
    ::host::configure -files [dict get $job files] -progress ::orvale::analysis::started
    array set ::host::a [dict get $job a]
    array set ::host::v [dict get $job v]
    # The command (and each worker) tells here which source gave each sound's spectra.
    set ::host::engineUsed {}
    if {[dict get $job jobs] > 1} {
        ::orvale::jobs::run [dict get $job jobs] [dict get $job sshloginfile] stdin
    } else {
        # The command runs to the end of its sound before the host hears again.
        set watcher [open |[list [info nameofexecutable] [info script] watch [pid] \
            <@ stdin 2>@ stderr] r]
        try {
            ::host::run
        } finally {
            catch {exec kill -TERM [pid $watcher]}
            catch {close $watcher}
        }
    }
} message options]
set merged ""
set errorcode NONE
if {[dict exists $options -merged]} {
    set merged [dict get $options -merged]
}
if {[dict exists $options -errorcode]} {
    set errorcode [dict get $options -errorcode]
}
catch {
    puts stdout "end [::orvale::analysis::encode [list $code $message $errorcode $merged \
        [expr {[info exists ::host::engineUsed] ? $::host::engineUsed : {}}]]]"
    flush stdout
}
exit [expr {$code != 0}]
