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
    # Without it here (another machine's older install) the front end computes the standard
    # indices itself, as it did before the workers did.
    if {[llength [alphaOf $job]]} {
        catch {package require orvale::alpha}
    }
}

# The batch's standard indices: empty when left out, else {on OPTIONS} as for tables::write.
proc ::orvale::jobs::alphaOf {job} {
    expr {[dict exists $job alpha] ? [dict get $job alpha] : {}}
}

# The frame settings of orvale::alpha as the command's frame script has them.
proc ::orvale::jobs::frameOptions {} {
    list -fftlen $::host::v(fftlen) -windowtype $::host::v(wintype) -preemph $::host::v(preemph) \
        -channel $::host::v(channel)
}

# Before the worker's run: the command is to hand on the frames it computes from target, so
# that the standard indices need no pass of their own. Where that cannot be (an FFT length
# that is no whole number, say) the indices are computed without it.
proc ::orvale::jobs::watchFrames {job target} {
    set alpha [alphaOf $job]
    if {![llength $alpha] || [catch {package present orvale::alpha}]} return
    catch {orvale::alpha watch $target {*}[frameOptions] {*}[lindex $alpha 1]}
}

# After the worker's run, in its directory: the standard indices of the intervals the command
# analysed, kept in the file alpha beside the results for the front end to read
# (tables::alphaCells). A sound they cannot be computed for here is left to the front end.
proc ::orvale::jobs::storeAlpha {job index target} {
    variable here
    set alpha [alphaOf $job]
    if {![llength $alpha] || [catch {package present orvale::alpha}]} return
    source [file join $here tables.tcl]
    set base [lindex [dict get $job bases] $index]
    set f [open parametri.txt rb]
    set trace [encoding convertfrom utf-8 [read $f]]
    close $f
    set params [lindex [::orvale::tables::parseTrace $trace [list $base]] 0]
    if {$params eq ""} return
    set randLines {}
    if {[file exists rand.txt]} {
        set f [open rand.txt rb]
        set randLines [::orvale::tables::lines [encoding convertfrom utf-8 [read $f]]]
        close $f
    }
    set sound [dict create path $target analysed $target params $params \
        settings [::orvale::tables::frameSettings] \
        alphaCache [file join [pwd] alpha]]
    set starts [::orvale::tables::analysedStarts results $sound $randLines]
    ::orvale::tables::alphaCells $sound $starts [lindex $alpha 1]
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
