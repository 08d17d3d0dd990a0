# Speed and memory of one Orvale batch on either frame source, against the bare native frame
# loop, and of the whole front end against a plain numpy/scipy pipeline.
#
#   tclsh bench/bench.tcl ?-minutes {10 20}? ?-fftlen {512 2048}? ?-data DIR? ?-reps N? ?-numpy 0|1?
#       ?-alpha 0|1?
#
# For each recording length and FFT length a fresh tclsh times, on the same generated 44.1 kHz
# recording, one Orvale batch with 5-second intervals on the script source and on the native
# source, and the bare native frame loop: the very frames the run reads, computed by the native
# frames alone, values truncated and summed (nativeFrameLoop, from the test build). The three
# are timed -reps times (5), in alternating order, since the machine's speed drifts; each
# figure is the median of its repetitions, and the ratios are ratios of those medians. Times
# are CPU seconds of the process (user and system, from /proc/self/schedstat), so that other
# work on the machine blurs them less. One line per case:
#   fftlen minutes script_s native_s loop_s script/native native/loop min/cpu_s rss_mb
# min/cpu_s is minutes of audio per CPU second of the native run; rss_mb the child's peak.
#
# Then, on the 10-minute recording (with -numpy 1, the default), the wall time of the whole
# front end (orvale, every table written, 512-point frames, 5-second intervals) against
# bench/aci_numpy.py (load the WAV, 512-point spectrogram without overlap, ACI per 5-second
# interval), alternating, medians of -reps runs each.
#
# Last (with -alpha 1, the default), on the same recording, the CPU time of the whole front end
# with the standard indices (ADI ... H, the default) against the same run with --alpha off,
# alternating, medians of -reps runs each, and their ratio; then orvale::alpha alone on the 10-
# and the 20-minute recording, CPU seconds and peak memory.

set here [file dirname [file normalize [info script]]]

proc option {name default} {
    set i [lsearch -exact $::argv $name]
    expr {$i >= 0 ? [lindex $::argv $i+1] : $default}
}

# CPU time of this process in seconds, to the nanosecond.
proc cpuTime {} {
    set f [open /proc/self/schedstat]
    set ns [lindex [read $f] 0]
    close $f
    expr {$ns / 1e9}
}

proc peakRss {} {
    set f [open /proc/self/status]
    set text [read $f]
    close $f
    regexp {VmHWM:\s+(\d+) kB} $text -> kb
    expr {$kb / 1024.0}
}

proc median {values} {
    set values [lsort -real $values]
    set n [llength $values]
    expr {($n % 2) ? [lindex $values [expr {$n / 2}]]
          : ([lindex $values [expr {$n / 2 - 1}]] + [lindex $values [expr {$n / 2}]]) / 2.0}
}

# Medians of reps measurements of each of whats, taken in alternating order since the
# machine's speed drifts: measure is a command prefix called with one of whats.
proc alternatingMedians {reps whats measure} {
    set times [dict create]
    for {set r 0} {$r < $reps} {incr r} {
        set order $whats
        if {$r % 2} { set order [lreverse $order] }
        foreach what $order {
            dict lappend times $what [{*}$measure $what]
        }
    }
    lmap what $whats { median [dict get $times $what] }
}

# A field-like recording: broadband noise with a tone over it, written once and reused.
proc recording {dir minutes} {
    set path [file join $dir bench_${minutes}min.wav]
    if {[file exists $path]} { return $path }
    file mkdir $dir
    set n [expr {$minutes * 60 * 44100}]
    set noise [snack::sound -rate 44100]
    $noise length $n
    set g [snack::filter generator 0 2000 0.0 noise -1]
    $noise filter $g -continuedrain 0
    set tone [snack::sound -rate 44100]
    $tone length $n
    set t [snack::filter generator 3000 6000 0.0 sine -1]
    $tone filter $t -continuedrain 0
    $noise mix $tone
    $noise write $path
    foreach x [list $noise $tone $g $t] { $x destroy }
    return $path
}

proc child {path fftlen reps} {
    package require snack
    package require Orvale
    package require orvale::host
    load $::env(ORVALE_NATIVE_PROBE) Orvale_native_probe

    set work [file join [file dirname $path] run_$fftlen]
    file delete -force $work
    file mkdir $work
    cd $work

    host::configure -files [list $path] -set [list v(fftlen) $fftlen a(tInt) 5000 a(distInt) 5000]
    # The frames the run reads: every interval of the grid and its end frame.
    set snd [snack::sound -file $path]
    set rate [$snd cget -rate]
    set sndLen [$snd length]
    set tInt [expr {int(5000 * $rate / 1000.0 / $fftlen)}]
    set nFrames [expr {$sndLen / $fftlen}]
    set starts {}
    for {set s 0} {$s + $tInt < $nFrames && ($s + $tInt) * $fftlen < $sndLen - $fftlen} {incr s $tInt} {
        lappend starts [expr {$s * $fftlen}]
    }
    set span [expr {$tInt * $fftlen}]

    proc runOnce {engine} {
        file delete -force results parametri.txt
        set ::host::v(engine) $engine
        set ::host::engineUsed {}
        set t0 [cpuTime]
        host::run
        set t [expr {[cpuTime] - $t0}]
        if {$engine eq "native" && [lindex $::host::engineUsed 0 1] ne "native"} {
            error "the $engine run used [lindex $::host::engineUsed 0 1]: [lindex $::host::engineUsed 0 2]"
        }
        return $t
    }
    proc loopOnce {snd fftlen span starts} {
        set t0 [cpuTime]
        nativeFrameLoop $snd $fftlen hamming 0.0 0 $span {*}$starts
        expr {[cpuTime] - $t0}
    }

    proc once {snd fftlen span starts what} {
        expr {$what eq "loop" ? [loopOnce $snd $fftlen $span $starts] : [runOnce $what]}
    }
    lassign [alternatingMedians $reps {script native loop} [list once $snd $fftlen $span $starts]] \
        script native loop
    $snd destroy
    set minutes [expr {$sndLen / $rate / 60.0}]
    puts [format "%6d %7.1f %8.3f %8.3f %8.3f %13.2f %11.2f %9.1f %7.1f" $fftlen $minutes $script $native \
              $loop [expr {$script / $native}] [expr {$native / $loop}] [expr {$minutes / $native}] [peakRss]]
    cd [file dirname $path]
    file delete -force $work
}

# Wall seconds of one command line.
proc wall {args} {
    set t0 [clock microseconds]
    exec {*}$args 2>/dev/null
    expr {([clock microseconds] - $t0) / 1e6}
}

# orvale::alpha alone over every 5-second interval of a recording, in a process of its own:
# "CPU_SECONDS PEAK_MB".
proc alphaChild {path} {
    package require snack
    package require orvale::alpha
    set snd [snack::sound -file $path]
    set frames [expr {[$snd length] / 512 - 2}]
    set tInt [expr {int(5 * [$snd cget -rate] / 512)}]
    $snd destroy
    set spans {}
    for {set s 0} {$s + $tInt <= $frames} {incr s $tInt} { lappend spans [list $s $tInt] }
    set t0 [cpuTime]
    orvale::alpha $path -intervals $spans
    return [format "%.3f %.1f" [expr {[cpuTime] - $t0}] [peakRss]]
}

if {[lindex $argv 0] eq "-alphaChild"} {
    puts [alphaChild [lindex $argv 1]]
    exit 0
}

if {[lindex $argv 0] eq "-child"} {
    lassign $argv - path fftlen reps
    child $path $fftlen $reps
    exit 0
}

package require snack
set data [file normalize [option -data [file join [pwd] bench-data]]]
set reps [option -reps 5]
puts [format "%6s %7s %8s %8s %8s %13s %11s %9s %7s" fftlen minutes script_s native_s loop_s \
          script/native native/loop min/cpu_s rss_mb]
foreach minutes [option -minutes {10 20}] {
    set path [recording $data $minutes]
    foreach fftlen [option -fftlen {512 2048}] {
        # Snack's mixer warning goes to stderr; a failing child still fails through its exit code.
        puts [exec [info nameofexecutable] [info script] -child $path $fftlen $reps 2>/dev/null]
        flush stdout
    }
}

if {[option -numpy 1]} {
    set path [recording $data 10]
    set out [file join $data frontend]
    set orvale [list [info nameofexecutable] [file join [file dirname $here] cli orvale.tcl] \
                    --out $out --interval 5000 --step 5000 $path]
    # Debian's numpy and scipy belong to Debian's interpreter, whatever else is on PATH.
    set python [expr {[file executable /usr/bin/python3] ? "/usr/bin/python3" : "python3"}]
    set numpy [list $python [file join $here aci_numpy.py] $path]
    proc timed {out commands what} {
        file delete -force $out
        wall {*}[dict get $commands $what]
    }
    lassign [alternatingMedians $reps {orvale numpy} [list timed $out [dict create orvale $orvale numpy $numpy]]] \
        orvaleWall numpyWall
    file delete -force $out
    set numpyRss [lindex [exec {*}$numpy] end]
    puts [format "# 10 min, wall seconds, medians of %d: orvale end to end %.3f, numpy/scipy %.3f\
                  (peak %.0f MB): numpy/orvale %.2f" \
              $reps $orvaleWall $numpyWall $numpyRss [expr {$numpyWall / $orvaleWall}]]
}

# CPU seconds (user and system) of one command line and its children, to the millisecond:
# bash's time reads them from the kernel's account of the children it waited for (sh's
# `times` counts in hundredths, too coarse for a ratio of runs under a second).
proc childCpu {args} {
    set out [exec bash -c {TIMEFORMAT='%3U %3S'; { time "$@" >/dev/null 2>&1; } 2>&1} bash {*}$args]
    lassign [lindex [split [string trim $out] \n] end] user system
    expr {$user + $system}
}

if {[option -alpha 1]} {
    set path [recording $data 10]
    set out [file join $data frontend-alpha]
    set run [list [info nameofexecutable] [file join [file dirname $here] cli orvale.tcl] \
                 --out $out --interval 5000 --step 5000 $path]
    proc withAlpha {out run alpha} {
        file delete -force $out
        childCpu {*}$run --alpha $alpha
    }
    lassign [alternatingMedians $reps {on off} [list withAlpha $out $run]] on off
    file delete -force $out
    puts [format "# 10 min, CPU seconds, medians of %d: orvale with the standard indices %.3f,\
                  --alpha off %.3f: with/without %.2f" $reps $on $off [expr {$on / $off}]]
    # Their memory does not grow with the recording.
    foreach minutes [lsort -unique [concat 10 [option -minutes {10 20}]]] {
        lassign [exec [info nameofexecutable] [info script] -alphaChild [recording $data $minutes] 2>/dev/null] cpu rss
        puts [format "# orvale::alpha alone, %d min, 5-second intervals: %.3f CPU s, peak %.1f MB" $minutes $cpu $rss]
    }
}
