# The analysis of one front-end run, in a process of its own: tclsh analysis.tcl
#
# The front end starts it with SIGXFSZ ignored, a disposition that survives exec, so that under
# a file-size limit the library's write fails with "File too large" naming the file instead of
# the signal killing the run without a word; GNU parallel and its workers inherit it.
#
# Standard input: one line, the base64 of the run as a dict (files a v libdir jobs
# sshloginfile packages), then nothing; it stays open while the front end lives. Standard output:
# "started INDEX COUNT" as each sound starts (with workers: as each is merged), then
# "end DATA", the base64 of the list {code message errorcode merged} (merged: the sounds
# merged by workers, or empty). The exit status is 0 unless the run failed.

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

fconfigure stdout -translation lf
set job [encoding convertfrom utf-8 [binary decode base64 [gets stdin]]]
if {[dict get $job libdir] ne ""} {
    set auto_path [linsert $auto_path 0 [dict get $job libdir]]
}
set code [catch {
    package require snack
    package require Orvale
    package require orvale::host
    foreach pkg [dict get $job packages] {
        package require $pkg
    }
    ::host::configure -files [dict get $job files] -progress ::orvale::analysis::started
    array set ::host::a [dict get $job a]
    array set ::host::v [dict get $job v]
    if {[dict get $job jobs] > 1} {
        source [file join $::orvale::analysis::here jobs.tcl]
        ::orvale::jobs::run [dict get $job jobs] [dict get $job sshloginfile] stdin
    } else {
        ::host::run
    }
} message options]
set merged [expr {[dict exists $options -merged] ? [dict get $options -merged] : ""}]
set errorcode [expr {[dict exists $options -errorcode] ? [dict get $options -errorcode] : "NONE"}]
catch {
    puts stdout "end [::orvale::analysis::encode [list $code $message $errorcode $merged]]"
    flush stdout
}
exit [expr {$code != 0}]
