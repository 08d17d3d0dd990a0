# One worker of a parallel batch: tclsh jobs_worker.tcl WORK INDEX
# Analyses sound INDEX of the batch described in WORK/job into WORK/INDEX, and prints
# "done INDEX CODE" when it ends; the exit status is CODE.

lassign $argv work index
if {[llength $argv] != 2 || ![regexp {^[0-9]+$} $index]} {
    puts stderr "usage: jobs_worker.tcl WORK INDEX"
    exit 2
}
# First of all: a worker that is killed from here on is known to have begun.
puts "start $index"
# The batch is data (a dict), never a script.
set f [open [file join $work job] rb]
set job [encoding convertfrom utf-8 [read $f]]
close $f
set code [catch {
    source [file join [file dirname [file normalize [info script]]] jobs.tcl]
    ::orvale::jobs::requirePackages $job

    set dir [file join $work $index]
    file delete -force $dir
    file mkdir $dir
    cd $dir

    set target [lindex [dict get $job files] $index]
    ::host::configure -files [list $target]
    array set ::host::a [dict get $job a]
    array set ::host::v [dict get $job v]
    # A second sound that never opens makes the run a batch of several sounds: the first one's
    # rows are written and ended as in any batch, and the command stops at the second.
    set end "orvale: end of the worker's sound"
    namespace eval ::host::snack {}
    proc ::host::snack::sound {args} [string map [list @END@ [list $end]] {
        if {[lindex $args end] eq "\0end"} { error @END@ }
        tailcall ::snack::sound {*}$args
    }]
    lappend ::host::listaFile "\0end"
    set ::host::engineUsed {}
    ::orvale::jobs::watchFrames $job $target
    set failed [catch {namespace eval ::host Orvale} message]
    set f [open engine.txt w]
    puts -nonewline $f $::host::engineUsed
    close $f
    if {$failed && $message ne $end} {
        error $message $::errorInfo $::errorCode
    }
    # The sound is done whatever happens here: the front end computes what is not stored.
    catch {::orvale::jobs::storeAlpha $job $index $target}
} message]
if {$code} {
    file mkdir [file join $work $index]
    set f [open [file join $work $index error.txt] w]
    puts -nonewline $f $message
    close $f
}
puts "done $index $code"
exit $code
