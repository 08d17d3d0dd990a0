# What the test files share beyond load.tcl: running the front end, reading and writing the
# trace file parametri.txt, and comparisons that return what differs.
namespace eval support {
    variable sourceDir [expr {[info exists ::env(ORVALE_SOURCE_DIR)]
        ? $::env(ORVALE_SOURCE_DIR)
        : [file dirname [file dirname [file dirname [file normalize [info script]]]]]}]
    variable script [file join $sourceDir cli orvale.tcl]
    # The labels of a trace block, in the order the command writes them.
    variable traceLabels {sndName sndlen frStart frEnd tStart tEnd tInt distInt fitro random nRand
                          {$v(fftlen)} {$a(classiLev)} {n intervalli fft}}
}

# Runs the front end in the current directory: dict code, out, err (Snack's mixer complaint
# dropped). code is the exit status, or the signal that killed it. Leading options: -env
# {NAME value ...} sets variables for the child, -script PATH runs another copy of the front
# end, -fsize BLOCKS runs it under that file-size limit.
proc support::orvale {args} {
    variable script
    set env {}
    set run $script
    set prefix {}
    while {[lindex $args 0] in {-env -script -fsize}} {
        switch -- [lindex $args 0] {
            -env    { set env [lindex $args 1] }
            -script { set run [lindex $args 1] }
            -fsize  { set prefix [list sh -c {ulimit -f "$0" && exec "$@"} [lindex $args 1]] }
        }
        set args [lrange $args 2 end]
    }
    close [file tempfile outPath]
    close [file tempfile errPath]
    set saved {}
    try {
        # Element by element: unsetting the whole env array would cut its link to the
        # process environment.
        foreach {name value} $env {
            if {[info exists ::env($name)]} {
                dict set saved $name $::env($name)
            }
            set ::env($name) $value
        }
        set code 0
        try {
            exec {*}$prefix [info nameofexecutable] $run {*}$args >$outPath 2>$errPath
        } trap CHILDSTATUS {- opts} {
            set code [lindex [dict get $opts -errorcode] 2]
        } trap CHILDKILLED {- opts} {
            set code [lindex [dict get $opts -errorcode] 2]
        }
        set err [lsearch -all -inline -not [split [string trimright [slurp $errPath]] \n] \
            {Unable to open mixer*}]
        return [dict create code $code out [slurp $outPath] err [join $err \n]]
    } finally {
        foreach {name value} $env {
            if {[dict exists $saved $name]} {
                set ::env($name) [dict get $saved $name]
            } else {
                unset ::env($name)
            }
        }
        file delete $outPath $errPath
    }
}

# Every block of a parametri.txt, in order, each a dict from label (as written) to value.
proc support::traceBlocks {path} {
    set blocks {}
    foreach line [split [slurp $path] \n] {
        if {[regexp {^sndName (.*)$} $line -> name]} {
            lappend blocks [dict create sndName $name]
        } elseif {[llength $blocks] && [regexp {^(.*\S)\s+(\S+)\s*$} $line -> label value]} {
            set block [lindex $blocks end]
            dict set block $label $value
            lset blocks end $block
        }
    }
    return $blocks
}

# The values of a parametri.txt by label, later blocks winning.
proc support::traceValues {path} {
    dict merge {} {*}[traceBlocks $path]
}

# The text of one trace block as the command writes it, from its values in label order; the
# frame count comes last.
proc support::traceText {values} {
    variable traceLabels
    set text ""
    foreach label [lrange $traceLabels 0 end-1] value [lrange $values 0 end-1] {
        append text "$label $value\n"
    }
    append text "[lindex $traceLabels end] \t [lindex $values end] \n\n"
}

# Whether text is the start of one trace block for sound base: its lines in order, none
# missing, cut anywhere.
proc support::isTraceStart {text base} {
    variable traceLabels
    set lines [split [string trimright $text \n] \n]
    if {[lindex $lines 0] ne "sndName $base"} { return 0 }
    foreach line $lines label $traceLabels {
        if {$line eq ""} break
        if {![string match "$label *" $line]} { return 0 }
    }
    return 1
}

# Each file whose contents are not the wanted text, as {path got want}; empty when all are.
proc support::fileMismatches {pathsAndTexts} {
    set bad {}
    foreach {path want} $pathsAndTexts {
        set got "(no such file)"
        if {[file exists $path]} { set got [slurp $path] }
        if {$got ne $want} { lappend bad [list $path $got $want] }
    }
    return $bad
}

# The front end's last word in a result of orvale: its last "orvale:" line, on standard
# output when it succeeded and on standard error when it failed.
proc support::lastWord {r} {
    set text [dict get $r [expr {[dict get $r code] == 0 ? "out" : "err"}]]
    lindex [lsearch -all -inline [split $text \n] {orvale: *}] end
}

# Each pair of values that differ, as {what got want}; empty when all agree.
proc support::mismatches {whatGotWant} {
    set bad {}
    foreach {what got want} $whatGotWant {
        if {$got ne $want} { lappend bad [list $what $got $want] }
    }
    return $bad
}
