# The workers that analyse a batch's recordings one by one (jobs_worker.tcl), alone or N at a
# time under GNU parallel, and what they share; units.tcl runs them and keeps what they write.
#
# A worker analyses its sound as the first of a two-sound batch whose second sound fails to
# open, so that it writes the sound's rows of the cross-file tables and Summary.txt exactly as
# a serial batch would. Only the profile row at the end of results/AciTotAll.txt is formed
# from the printed rows, so it may differ from a serial run's in the last digit.
#
# Nothing of a path, a file name or a setting is ever part of the command that parallel hands
# to a shell (or to ssh, and the remote shell): the command is four replacement strings, whose
# values parallel reads from NUL-separated files and quotes itself (-q), and the worker reads
# the batch from a data file in the work directory. Replacement strings such as {} or {= =}
# in a template word would be expanded by parallel, so no path is ever a template word.

namespace eval ::orvale::jobs {
    variable here [file dirname [file normalize [info script]]]
}

proc ::orvale::jobs::writeFile {path text} {
    set f [open $path wb]
    try { puts -nonewline $f $text } finally { close $f }
}

# Snack's format packages that this process loaded, for the workers to load.
proc ::orvale::jobs::formatPackages {} {
    lmap pkg {snackogg snackmpg} {
        if {[catch {package present $pkg}]} continue
        set pkg
    }
}

# Loads what the analysis of `job` needs, in a worker: the library
# from the front end's directory first, Snack and the format packages it loaded.
proc ::orvale::jobs::requirePackages {job} {
    if {[dict get $job libdir] ne ""} {
        set ::auto_path [linsert $::auto_path 0 [dict get $job libdir]]
    }
    variable here
    source [file join $here mixer.tcl]
    ::orvale::mixer::requireSnack
    package require Orvale
    package require orvale::host
    foreach pkg [dict get $job packages] {
        package require $pkg
    }
}

# One input source of parallel: the values NUL-terminated, so that a line feed is data.
proc ::orvale::jobs::argumentFile {path values} {
    writeFile $path [join [lmap value $values {encoding convertto utf-8 $value}] \0]\0
    return $path
}

# Ends parallel, which ends its workers (--termseq), and waits for it. TERM is sent again
# until it goes, since parallel ignores it before its first worker starts; KILL after 5 s.
proc ::orvale::jobs::stop {chan} {
    fileevent $chan readable {}
    fconfigure $chan -blocking 0
    set pids [pid $chan]
    for {set waited 0} {$waited < 5000} {incr waited 100} {
        catch {exec kill -TERM {*}$pids}
        after 100
        read $chan
        if {[eof $chan]} break
    }
    if {![eof $chan]} {
        catch {exec kill -KILL {*}$pids}
    }
    fconfigure $chan -blocking 1
    catch {close $chan}
}
