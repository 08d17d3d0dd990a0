#!/usr/bin/env tclsh
# orvale: soundscape-ecology indices for sound files, from the command line.
#
#     orvale [options] FILE|DIR...
#     orvale plot [RESULTS_DIR]
#     orvale report [RESULTS_DIR]
#
# Loads the Orvale library and the host namespace, turns the options into the
# host settings, and runs one batch over the files; then writes the tables,
# plots and report that a person reads (the modules beside this file). The
# library is looked up on auto_path; ORVALE_LIBDIR, when set, is searched
# first (a build tree).

package require Tcl 8.6

namespace eval ::orvale::cli {
    variable version 1.0

    # Installed, this file is bin/orvale and its modules sit in the package
    # directory instead; see requireModules.
    variable scriptDir [file dirname [file normalize [info script]]]
    variable modules {inputs.tcl tables.tcl plots.tcl report.tcl jobs.tcl units.tcl convert.tcl
        names.tcl durations.tcl mixer.tcl}

    # Extensions of the sound files that a directory stands for.
    variable soundExtensions {.wav .aif .aiff .aifc .au .snd .ogg .mp3 .flac}

    # Options that set a host setting: option, argument, setting, kind, help.
    # The kind says how the value is checked before the run (see checkValue);
    # the default shown by --help is the host's own.
    variable settingOptions {
        --fftlen    N     v(fftlen)    pow2     {FFT length in samples, a power of two}
        --window    NAME  v(wintype)   window   {FFT window: hamming, hanning, bartlett, blackman, rectangle}
        --preemph   X     v(preemph)   number   {pre-emphasis factor, 0 for none}
        --channel   N     v(channel)   channel  {channel analysed, 0 = the first (or left, right, both, all)}
        --fmin      HZ    a(frStart)   number   {lowest frequency analysed, Hz}
        --fmax      HZ    a(frEnd)     number   {highest frequency analysed, Hz; -1 = half the sample rate}
        --start     TIME  a(tStart)    time     {start of the analysed stretch (a bare number: seconds)}
        --end       TIME  a(tEnd)      endtime  {end of the analysed stretch (a bare number: seconds); -1 = the end of the sound}
        --interval  TIME  a(tInt)      duration {length of one analysis interval (a bare number: milliseconds); alone, or not shorter than --step: back to back, see above}
        --step      TIME  a(distInt)   duration {time between interval starts (a bare number: milliseconds); alone: --interval too; less than --interval counts as --interval}
        --threshold N     a(filtro)    number   {only spectrum values above N count (linear magnitude, not dB)}
        --random    {}    a(random)    flag     {analyse --nrand intervals at random whole seconds instead of a regular grid}
        --nrand     N     a(nRand)     integer  {number of random intervals}
        --classes   N     a(classiLev) integer  {number of level classes}
        --engine    NAME  v(engine)    engine   {where the spectra come from: native (Snack's own routines called directly, the same values several times faster; each sound's first frames checked against the script) or script (Snack's powerSpectrum command for every frame)}
    }
    # Settings whose default here is not the host's own.
    variable frontDefaults {v(engine) native}

    # Options of the run itself: option, argument, help.
    variable runOptions {
        --site      NAME  {the site of every recording in summary.csv (default: the folder that holds it)}
        --tz        ZONE  {time zone of start times whose name carries none: UTC, +0200, Europe/Rome (default: none written)}
        --out       DIR   {directory for results/ and the trace files parametri.txt, rand.txt, DEBUG_C.txt; created if missing (default: the current directory)}
        --plots     {}    {after the run, draw PNG plots into results/plots (needs gnuplot)}
        --report    {}    {after the run, draw the plots and write results/report.html}
        --drop-spectra {} {delete each sound's _spect.txt as soon as the sound is done (an hour at 44.1 kHz writes over 500 MB of it)}
        --jobs      N     {analyse the sounds in N worker processes run by GNU parallel; the merged tree is the serial run's (default 1)}
        --sshloginfile FILE {with --jobs, spread the workers over the machines GNU parallel reads from FILE; they must share --out and the sound files}
        --skip-bad  {}    {analyse the recordings that pass the checks and name the others (stderr, run.log, report) instead of refusing the run; exit status 3 when any was skipped}
        --fresh     {}    {start the batch in --out over: forget the recordings analysed there and their settings}
        --alpha     on|off {the standard indices ADI, AEI, BI, NDSI, Hf, Ht and H, per interval and their means per sound, as columns of summary.csv and intervals.csv and in the report (default on)}
        --adi-max   HZ    {ADI and AEI: bands of --adi-step from 0 Hz up to this frequency (default 10000)}
        --adi-step  HZ    {ADI and AEI: width of a band (default 1000)}
        --adi-db    DB    {ADI and AEI: a cell counts when its level is above this, in dB relative to the interval's loudest cell (default -50)}
        --bi-band   LO,HI {BI: the band in Hz (default 2000,8000)}
        --anthro-band LO,HI {NDSI: the anthrophony band in Hz (default 1000,2000)}
        --bio-band  LO,HI {NDSI: the biophony band in Hz (default 2000,11000)}
        --help      {}    {print this help and exit}
        --version   {}    {print the version and exit}
    }

    # Words that, first on the command line, name an action on a result
    # tree instead of sound files ("./plot" or "-- plot" for a directory).
    variable treeActions {plot report}
}

# Errors of this kind are the user's command line: exit status 2.
proc ::orvale::cli::usageError {message} {
    return -code error -errorcode {ORVALE USAGE} $message
}

# Errors found before or during the run: exit status 1.
proc ::orvale::cli::fail {message} {
    return -code error -errorcode {ORVALE FAIL} $message
}

# Option table rows by option name: {argument setting kind help}, where
# setting and kind are empty for a run option.
proc ::orvale::cli::optionTable {} {
    variable settingOptions
    variable runOptions
    set table {}
    foreach {opt arg key kind help} $settingOptions {
        dict set table $opt [list $arg $key $kind $help]
    }
    foreach {opt arg help} $runOptions {
        dict set table $opt [list $arg {} {} $help]
    }
    return $table
}

# Splits argv into options and operands. Returns a dict: action (analyse,
# help or version), settings (setting value ... in command-line order), out,
# and paths. Values are not checked here; see checkSettings.
proc ::orvale::cli::parseArgs {argv} {
    variable treeActions
    set table [optionTable]
    set result [dict create action analyse settings {} out . paths {} \
        plots 0 report 0 dropSpectra 0 jobs 1 sshloginfile {} fresh 0 site {} tz {} skipBad 0 \
        alpha 1 alphaOptions {}]
    set settings {}
    set paths {}
    set first 0
    if {[lindex $argv 0] in $treeActions} {
        dict set result action [lindex $argv 0]
        set first 1
    }
    for {set k $first} {$k < [llength $argv]} {incr k} {
        set word [lindex $argv $k]
        if {$word eq "--"} {
            lappend paths {*}[lrange $argv $k+1 end]
            break
        }
        if {$word eq "-" || [string index $word 0] ne "-"} {
            lappend paths $word
            continue
        }
        # --name=value is the same as --name value.
        set hasValue [regexp {^(--[^=]+)=(.*)$} $word -> word value]
        if {$word eq "-h"} {
            set word --help
        }
        if {![dict exists $table $word]} {
            usageError "unknown option \"$word\""
        }
        lassign [dict get $table $word] arg key kind
        if {$arg eq ""} {
            if {$hasValue} {
                usageError "option $word takes no value"
            }
            set value 1
        } elseif {!$hasValue} {
            if {$k + 1 >= [llength $argv]} {
                usageError "option $word needs a value ($arg)"
            }
            set value [lindex $argv [incr k]]
        }
        switch -- $word {
            --help    { dict set result action help }
            --version { dict set result action version }
            --out     { dict set result out $value }
            --plots   { dict set result plots 1 }
            --report  { dict set result report 1 }
            --drop-spectra { dict set result dropSpectra 1 }
            --skip-bad { dict set result skipBad 1 }
            --fresh   { dict set result fresh 1 }
            --jobs    {
                # string is digit would take other scripts' digits too.
                if {![regexp {^[0-9]+$} $value] || [scan $value %lld] < 1 || [string length $value] > 6} {
                    usageError "--jobs needs a whole number of workers, 1 or more, not \"$value\""
                }
                dict set result jobs [scan $value %d]
            }
            --sshloginfile { dict set result sshloginfile $value }
            --site    {
                if {$value eq "" || [regexp {[/\\\x00-\x1f]} $value] || $value in {. ..}} {
                    usageError "--site wants a name without / or control characters, not \"$value\""
                }
                dict set result site $value
            }
            --tz      { dict set result tz $value }
            --alpha {
                if {$value ni {on off}} {
                    usageError "--alpha wants on or off, not \"$value\""
                }
                dict set result alpha [expr {$value eq "on"}]
            }
            --adi-max - --adi-step - --adi-db - --bi-band - --anthro-band - --bio-band {
                dict lappend result alphaOptions {*}[alphaOption $word $value]
            }
            default   { lappend settings $word $value }
        }
    }
    if {[dict get $result sshloginfile] ne "" && [dict get $result jobs] < 2
            && [dict get $result action] eq "analyse"} {
        usageError "--sshloginfile needs --jobs 2 or more"
    }
    dict set result settings $settings
    dict set result typed [dict create {*}$settings]
    dict set result paths $paths
    set action [dict get $result action]
    if {$action in $treeActions} {
        if {[llength $settings] || [llength $paths] > 1 || [dict get $result out] ne "."
                || [dict get $result plots] || [dict get $result report]
                || [dict get $result dropSpectra] || [dict get $result jobs] != 1
                || [dict get $result sshloginfile] ne "" || [dict get $result fresh]
                || ![dict get $result alpha] || [llength [dict get $result alphaOptions]]
                || [dict get $result site] ne "" || [dict get $result tz] ne ""
                || [dict get $result skipBad]} {
            usageError "orvale $action takes one results directory and no options"
        }
    }
    return $result
}

# One option of the standard indices as orvale::alpha takes it: {-name value}.
proc ::orvale::cli::alphaOption {opt value} {
    set number {^[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$}
    set name [dict get {
        --adi-max -adimax --adi-step -adistep --adi-db -adidb
        --bi-band -biband --anthro-band -anthroband --bio-band -bioband
    } $opt]
    if {[string match *-band $opt]} {
        set ends [split $value ,]
        if {[llength $ends] != 2 || ![regexp $number [lindex $ends 0]]
                || ![regexp $number [lindex $ends 1]] || [lindex $ends 0] >= [lindex $ends 1]} {
            usageError "$opt wants LOW,HIGH in Hz with LOW below HIGH, not \"$value\""
        }
        return [list $name [lmap e $ends {expr {double($e)}}]]
    }
    if {![regexp $number $value] || ![string is double -strict $value]
            || [catch {expr {double($value)}} x] || abs($x) > 1e12} {
        usageError "$opt wants a number, not \"$value\""
    }
    if {$opt ne "--adi-db" && $x <= 0} {
        usageError "$opt wants a frequency above 0 Hz, not \"$value\""
    }
    if {$opt eq "--adi-db" && ($x < -1000 || $x >= 0)} {
        usageError "--adi-db wants a level from -1000 dB up to, not including, 0 dB, not \"$value\""
    }
    return [list $name $x]
}

# Checks a value that is plainly wrong for its kind and returns it in the
# form the host expects. Ranges are the command's to refuse.
proc ::orvale::cli::checkValue {opt kind value} {
    set integer {^[-+]?\d+$}
    set number {^[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$}
    switch -- $kind {
        flag {
            return 1
        }
        integer - pow2 {
            if {![regexp $integer $value]} {
                usageError "$opt wants a whole number, not \"$value\""
            }
            # scan reads "0512" as decimal; the command would take it for octal.
            scan $value %lld value
            if {$kind eq "pow2" && ($value < 1 || ($value & ($value - 1)))} {
                usageError "$opt wants a power of two (256, 512, 1024...), not $value"
            }
            return $value
        }
        number {
            if {![regexp $number $value]} {
                usageError "$opt wants a number, not \"$value\""
            }
            if {[regexp $integer $value]} {
                scan $value %lld value
            } else {
                scan $value %f value
            }
            return $value
        }
        channel {
            if {[regexp $integer $value]} {
                scan $value %lld value
                return $value
            }
            if {[string tolower $value] ni {left right both all}} {
                usageError "$opt wants a channel number or left, right, both, all, not \"$value\""
            }
            return $value
        }
        engine {
            if {$value ni {native script}} {
                usageError "$opt wants native or script, not \"$value\""
            }
            return $value
        }
        window {
            if {[string tolower $value] ni {hamming hanning bartlett blackman rectangle}} {
                usageError "$opt wants hamming, hanning, bartlett, blackman or rectangle, not \"$value\""
            }
            return $value
        }
        time - endtime {
            if {$kind eq "endtime" && $value eq "-1"} {
                return $value
            }
            if {[catch {::orvale::durations::parse $value s} parsed]} {
                usageError "$opt wants a time: 90 (seconds), 1.5s, 500ms, 2m, 1h, 1:30 or\
                    0:01:30.250, not \"$value\""
            }
            # A day or more, bare: surely milliseconds.
            if {[lindex $parsed 2] eq "" && [lindex $parsed 0] >= 86400000 * 10**[lindex $parsed 1]} {
                warn "$opt $value is [::orvale::durations::seconds $parsed] seconds (a bare number\
                    is seconds here); write ${value}ms if you meant milliseconds"
            }
            # The host reads seconds, exactly as written here.
            return [::orvale::durations::seconds $parsed]
        }
        duration {
            if {[catch {::orvale::durations::parse $value ms} parsed]} {
                usageError "$opt wants a time: 5000 (milliseconds), 500ms, 60s, 1m, 1:00,\
                    not \"$value\""
            }
            # Under a tenth of a second, bare: surely seconds.
            if {[lindex $parsed 2] eq "" && [lindex $parsed 0] > 0
                    && [lindex $parsed 0] < 100 * 10**[lindex $parsed 1]} {
                warn "$opt $value is $value milliseconds (a bare number is milliseconds\
                    here); write ${value}s if you meant seconds"
            }
            return [::orvale::durations::ms $parsed]
        }
    }
    error "option kind $kind has no check"
}

proc ::orvale::cli::warn {message} {
    puts stderr "orvale: warning: $message"
}

# Turns the option/value list of parseArgs into host settings. Values that
# the command would refuse at its first sound, after emptying the previous
# batch's tables, are refused here, each naming its option as typed.
# Intervals are back to back (a(fitInStep)) unless --interval is shorter
# than --step, or the intervals are random: of --interval and --step, one
# given alone sets both, and a step shorter than the interval is raised to it.
proc ::orvale::cli::checkSettings {settings} {
    set table [optionTable]
    set result {}
    set typed {}
    set values {}
    foreach {opt value} $settings {
        lassign [dict get $table $opt] arg key kind
        set checked [checkValue $opt $kind $value]
        lappend result $key $checked
        dict set typed $opt $value
        dict set values $opt $checked
        # Inf * 0 is an error in expr, not NaN.
        if {$kind in {number integer pow2 duration} && ([catch {expr {abs($checked) <= 2147483647}} fits]
                || !$fits)} {
            usageError "$opt $value is out of range"
        }
    }
    set has [lmap opt {--interval --fftlen --preemph --fmin --fmax --start --end --nrand --random} {
        dict exists $values $opt
    }]
    lassign $has interval fftlen preemph fmin fmax start end nrand random
    if {$interval && [dict get $values --interval] <= 0} {
        usageError "--interval wants a length above 0 ms, not \"[dict get $typed --interval]\""
    }
    if {$fftlen && ([dict get $values --fftlen] < 8 || [dict get $values --fftlen] > 65536)} {
        usageError "--fftlen wants a power of two from 8 to 65536, not [dict get $typed --fftlen]"
    }
    # Snack computes in single precision: a larger factor overflows it.
    if {$preemph && abs([dict get $values --preemph]) > 1e6} {
        usageError "--preemph wants a factor from -1000000 to 1000000, not \"[dict get $typed --preemph]\""
    }
    if {$fmin && [dict get $values --fmin] < 0} {
        usageError "--fmin wants a frequency of 0 Hz or more, not \"[dict get $typed --fmin]\""
    }
    if {$fmax && [dict get $values --fmax] != -1
            && [dict get $values --fmax] <= ($fmin ? [dict get $values --fmin] : 0)} {
        # As typed: through expr, "010" would come back as 8.
        set low 0
        if {$fmin} {
            set low [dict get $typed --fmin]
        }
        usageError "--fmax [dict get $typed --fmax] is not above --fmin $low Hz"
    }
    if {$start && $end && [dict get $values --end] ne "-1"
            && [::host::strTimeToMs [dict get $values --end]]
                <= [::host::strTimeToMs [dict get $values --start]]} {
        usageError "--end [dict get $typed --end] is not after --start [dict get $typed --start]"
    }
    # Only warned: the grid run is still the one asked for, and the command
    # traces nRand either way.
    if {$nrand && !$random} {
        puts stderr "orvale: warning: --nrand counts random intervals and does nothing\
            without --random"
    }
    if {[dict exists $values --classes] && [dict get $values --classes] < 1} {
        usageError "--classes wants 1 level class or more, not [dict get $typed --classes]"
    }
    # The command refuses more draws than its generator has values.
    if {$nrand && $random && ([dict get $values --nrand] < 1 || [dict get $values --nrand] > 32768)} {
        usageError "--nrand wants a count from 1 to 32768, not [dict get $typed --nrand]"
    }
    set result [dict create {*}$result]
    if {$random && [dict get $result a(random)]} {
        return $result
    }
    # One of the two given: the other is the same.
    foreach {given other} {a(tInt) a(distInt) a(distInt) a(tInt)} {
        if {[dict exists $result $given] && ![dict exists $result $other]} {
            dict set result $other [dict get $result $given]
        }
    }
    ::host::configure
    foreach key {a(tInt) a(distInt)} {
        if {![dict exists $result $key]} {
            dict set result $key [set ::host::$key]
        }
    }
    if {[dict get $result a(tInt)] >= [dict get $result a(distInt)]} {
        dict set result a(distInt) [dict get $result a(tInt)]
        dict set result a(fitInStep) 1
    }
    return $result
}

# The command's first step for each sound, done beforehand: the settings
# the host gives it in frames and bins must fit the sound, or the run would
# stop at that sound after emptying the previous batch's tables. Returns
# the problems, one per sound.
proc ::orvale::cli::preflight {sounds {typed {}}} {
    variable probeRate
    set a [array get ::host::a]
    set v [array get ::host::v]
    set fftlen [dict get $v fftlen]
    set fit [dict get $a fitInStep]
    # Each option as the user typed it, or its default.
    set shown [dict create --interval "[dict get $a tInt] ms" --step "[dict get $a distInt] ms" \
        --fmin "[dict get $a frStart] Hz" --fmax "[dict get $a frEnd] Hz" \
        --start [dict get $a tStart] --end [dict get $a tEnd] --channel [dict get $v channel]]
    dict for {opt value} $typed {
        dict set shown $opt $value
    }
    set problems {}
    foreach sound $sounds {
        set path [dict get $sound path]
        set probeRate [dict get $sound rate]
        set probe [namespace current]::probeSound
        set samples [dict get $sound samples]
        set nFrames [expr {$samples / $fftlen}]
        set tIntMs [dict get $a tInt]
        if {$fit} {
            set tIntMs [::host::FittedInterval [dict get $a distInt] $probeRate $fftlen]
        }
        set frames [lmap {name ms} [list tInt $tIntMs distInt [dict get $a distInt] \
                tStart [::host::strTimeToMs [dict get $a tStart]]] {
            ::host::timeBins $ms $probe $fftlen
        }]
        lassign $frames tInt distInt tStart
        set tEnd $nFrames
        if {[dict get $a tEnd] != -1} {
            set tEnd [::host::timeBins [::host::strTimeToMs [dict get $a tEnd]] $probe $fftlen]
        }
        set frStart [::host::freqToClass [dict get $a frStart] $probe $fftlen]
        set frEnd [expr {[dict get $a frEnd] == -1 ? $fftlen / 2
            : [::host::freqToClass [dict get $a frEnd] $probe $fftlen]}]
        set frame [format %.3f [expr {1000.0 * $fftlen / $probeRate}]]
        set nyquist [expr {$probeRate / 2.0}]
        set length [format %.3f [dict get $sound duration]]
        set mine {}
        if {$samples < $fftlen + 1} {
            lappend mine "holds no samples to analyse ($samples samples, less than one FFT frame)"
        }
        if {$tInt < 1} {
            if {$fit} {
                lappend mine "--interval/--step [dict get $shown --step] is under three FFT frames\
                    ($fftlen samples at $probeRate Hz, $frame ms each), too short for back-to-back\
                    intervals"
            } else {
                lappend mine "--interval [dict get $shown --interval] is shorter than one FFT\
                    frame ($fftlen samples at $probeRate Hz, $frame ms)"
            }
        } elseif {max($tInt, $distInt, $tStart, $tEnd, $samples) > 2147483647} {
            lappend mine "the interval, step, start or end is more frames than the command counts"
        }
        if {$frStart < 0 || $frStart >= $fftlen / 2} {
            lappend mine "--fmin [dict get $shown --fmin] is outside its spectrum (0 to $nyquist Hz)"
        }
        if {$frEnd > $fftlen / 2} {
            lappend mine "--fmax [dict get $shown --fmax] is above its Nyquist frequency\
                ($nyquist Hz at $probeRate Hz)"
        } elseif {$frEnd <= $frStart && $frStart >= 0 && $frStart < $fftlen / 2} {
            lappend mine "--fmin [dict get $shown --fmin] to --fmax [dict get $shown --fmax] holds no\
                FFT bin at $probeRate Hz"
        }
        set channel [dict get $v channel]
        if {[string is integer -strict $channel] && ($channel < -1
                || $channel >= [dict get $sound channels])} {
            lappend mine "--channel [dict get $shown --channel] is not one of its\
                [dict get $sound channels] channels (0 to [expr {[dict get $sound channels] - 1}])"
        } elseif {[string tolower $channel] eq "right" && [dict get $sound channels] < 2} {
            lappend mine "--channel [dict get $shown --channel]: it has one channel"
        }
        if {[dict get $a random] != 0 && [dict get $a nRand] > 0} {
            # Draws start at whole seconds from the first on; the later the
            # second, the less room, so the first must leave room.
            set first [expr {entier(double($probeRate) / $fftlen)}]
            if {[dict get $sound duration] < 1} {
                lappend mine "random intervals start at whole seconds, and it is\
                    shorter than one second"
            } elseif {$tInt >= 1 && ($first + $tInt > $nFrames
                    || ($first + $tInt) * $fftlen >= $samples - $fftlen)} {
                lappend mine "random intervals start at whole seconds from 1 s, and\
                    no --interval of [dict get $shown --interval] fits in it from there"
            }
        }
        if {[dict get $a tEnd] != -1 && $tEnd > $nFrames} {
            lappend mine "--end [dict get $shown --end] is past its end ($length s)"
        }
        if {[dict get $a random] == 0 && $tInt >= 1 && ![llength $mine]} {
            # The command's grid: an interval at s needs its end frame s + tInt
            # before the last frame Snack can give.
            if {$tStart >= $tEnd || $tStart >= $nFrames} {
                if {[dict get $a tEnd] == -1} {
                    lappend mine "--start [dict get $shown --start] is not before its end ($length s)"
                } else {
                    lappend mine "--start [dict get $shown --start] is not before --end\
                        [dict get $shown --end] in its $length s"
                }
            } elseif {!($tStart + $tInt < $nFrames
                    && ($tStart + $tInt) * $fftlen < $samples - $fftlen)} {
                lappend mine "gives no interval: --interval [dict get $shown --interval]\
                    from --start [dict get $shown --start] does not fit in its $length s"
            }
        }
        foreach m $mine {
            lappend problems [list $path "$path: $m"]
        }
    }
    return $problems
}

namespace eval ::orvale::cli {
    variable probeRate 0
}

# Stands for a sound object in the host's conversions during preflight.
proc ::orvale::cli::probeSound {args} {
    variable probeRate
    return $probeRate
}

# The library's directory (ORVALE_LIBDIR) goes first on auto_path; the host
# namespace alone is enough for --help.
proc ::orvale::cli::requireHost {} {
    global env auto_path
    if {[info exists env(ORVALE_LIBDIR)] && $env(ORVALE_LIBDIR) ne ""} {
        set dir [file normalize $env(ORVALE_LIBDIR)]
        # The workers start in --out: a relative path would lead them elsewhere.
        set env(ORVALE_LIBDIR) $dir
        if {$dir ni $auto_path} {
            set auto_path [linsert $auto_path 0 $dir]
        }
    }
    package require orvale::host 1.0
}

proc ::orvale::cli::requireLibrary {{alpha 0}} {
    requireHost
    if {![namespace exists ::orvale::mixer]} {
        uplevel #0 [list source [file join [moduleDir] mixer.tcl]]
    }
    ::orvale::mixer::requireSnack
    package require Orvale 1.0
    if {$alpha} {
        package require orvale::alpha 1.0
    }
}

# Sources the front end's modules: beside this script (the source tree), or
# else in the directory that orvale::host was loaded from (an install).
proc ::orvale::cli::requireModules {} {
    variable modules
    if {[namespace exists ::orvale::tables]} {
        return
    }
    set dir [moduleDir]
    foreach module $modules {
        uplevel #0 [list source [file join $dir $module]]
    }
}

# The directory of the front end's modules.
proc ::orvale::cli::moduleDir {} {
    variable scriptDir
    variable modules
    requireHost
    set hostScript [lindex [package ifneeded orvale::host [package present orvale::host]] end]
    foreach dir [list $scriptDir [file dirname $hostScript]] {
        if {[file exists [file join $dir [lindex $modules 0]]]} {
            return $dir
        }
    }
    fail "the front end's modules ([join $modules {, }]) are neither in $scriptDir\
        nor beside $hostScript"
}

# A path as the user gave it, for file commands: Tcl would take a leading ~
# for a home directory, where the user means a file of that name.
proc ::orvale::cli::literalPath {path} {
    if {[string index $path 0] eq "~"} {
        return ./$path
    }
    return $path
}

# Sound files in a directory and its subfolders, sorted by their path below
# it (numbers by value); folders are entered once, however they are linked.
proc ::orvale::cli::walk {dir} {
    variable soundExtensions
    set real [file normalize [file join $dir .]]
    upvar 1 visited visited
    if {[info exists visited($real)]} {
        return {}
    }
    set visited($real) 1
    set found {}
    foreach entry [lsort -dictionary [glob -nocomplain -directory $dir *]] {
        if {[file isdirectory $entry]} {
            if {[file readable $entry] && [file executable $entry]} {
                lappend found {*}[walk $entry]
            }
        } elseif {[string tolower [file extension $entry]] in $soundExtensions
                && ([file isfile $entry] || ![file exists $entry])} {
            # A name that does not come back as itself is kept, for soundFiles
            # to refuse with its hint.
            lappend found $entry
        }
    }
    return $found
}

# Absolute paths of the sound files that the command-line paths stand for,
# in order: a directory gives the sound files in it and its subfolders,
# sorted by path (numbers in names by value), a file is taken as given.
# Snack opens a missing file as an empty sound, so every path is checked here.
proc ::orvale::cli::soundFiles {paths} {
    variable soundExtensions
    if {![llength $paths]} {
        usageError "no sound files or directories given"
    }
    set files {}
    foreach path $paths {
        set abs [file normalize [literalPath $path]]
        if {![file exists $abs]} {
            fail "no such file or directory: $path[encodingHint $path]"
        }
        if {![file isdirectory $abs]} {
            if {![file readable $abs]} {
                fail "cannot read $path"
            }
            lappend files $abs
            continue
        }
        if {![file readable $abs] || ![file executable $abs]} {
            fail "cannot read directory $path"
        }
        array unset visited
        set found [walk $abs]
        if {![llength $found]} {
            fail "no sound files ([join [lmap e $soundExtensions {string range $e 1 end}] {, }])\
                in directory $path or its subfolders"
        }
        foreach file $found {
            if {![file readable $file]} {
                fail "cannot read $file[expr {[file exists $file] ? "" : [encodingHint $file]}]"
            }
            lappend files $file
        }
    }
    return $files
}

# A name holding bytes that are not valid in the system encoding comes
# back from the file system changed, and no longer names its file.
proc ::orvale::cli::encodingHint {path} {
    if {![regexp {[^\x00-\x7f]} $path]} {
        return ""
    }
    return " (if the name holds bytes that are not valid [encoding system], rename the file)"
}

proc ::orvale::cli::progress {index count file} {
    puts stderr "\[$index/$count\] $file"
}

# One help entry: the option in a column of its own, the text wrapped to 79
# columns beside it; the tail, such as "(default 512)", is never split.
proc ::orvale::cli::helpEntry {option text {tail {}}} {
    set indent [string repeat " " 20]
    set first [format "  %-17s " $option]
    if {[string length $first] > 20} {
        set lines [list [string trimright $first]]
        set line $indent
    } else {
        set lines {}
        set line $first
    }
    set empty [string length $line]
    set words [split $text " "]
    if {$tail ne ""} {
        lappend words $tail
    }
    foreach word $words {
        if {[string length $line] > $empty
                && [string length $line] + [string length $word] >= 79} {
            lappend lines [string trimright $line]
            set line $indent
        }
        append line "$word "
    }
    lappend lines [string trimright $line]
    return [join $lines \n]
}

proc ::orvale::cli::usage {} {
    variable settingOptions
    variable runOptions
    set lines {
        "Usage: orvale \[options\] FILE|DIR..."
        "       orvale plot \[RESULTS_DIR\]"
        "       orvale report \[RESULTS_DIR\]"
        ""
        "Computes soundscape-ecology indices (ACI, Shannon, level classes, evenness,"
        "and the standard ADI, AEI, BI, NDSI, Hf, Ht and H unless --alpha off)"
        "for each sound file. A directory stands for the sound files in it and in its"
        "subfolders (wav, aif, aiff, aifc, au, snd, ogg, mp3, flac), sorted by path."
        "Every recording is analysed at the 16-bit scale: what Snack does not read as"
        "16-bit PCM (FLAC, 8/24/32-bit and float WAV, MP3 at rates Snack cannot decode)"
        "is decoded by sox to a temporary 16-bit WAV first. Unknown or empty files are"
        "refused before the run."
        ""
        "Every run also writes results/summary.csv (a row per sound: file, site, start"
        "time, format, settings, per-file indices), results/intervals.csv (a row per"
        "analysed interval) and results/run.log; in their number columns a value that"
        "is not finite (inf, nan in the command's tables) is an empty cell. Start times"
        "come from names such as SITE_20240501_053000.wav (also 20240501-053000,"
        "2024-05-01_05-30-00, 20240501T053000, each with an optional Z or +HHMM) or"
        "from a WAV comment."
        "Two recordings with one base name are kept apart as results/SITE_NAME."
        "'orvale plot' redraws the plots and 'orvale report' writes results/report.html"
        "from an existing results directory (default: ./results)."
        ""
        "TIME takes a unit: 500ms, 60s, 1.5s, 2m, 1h, or M:SS, H:MM:SS with an optional"
        "fraction (1:00, 0:01:30.250); a bare number is seconds for --start and --end"
        "and milliseconds for --interval and --step."
        ""
        "Back-to-back intervals (the default: --interval or --step alone, or --interval"
        "not shorter than --step): the step is cut into whole FFT frames, F of them,"
        "and each interval gets F - 2 frames. Its end frame, which the ACI compares"
        "with its last frame, and the one sample Snack reads past a frame then fit"
        "inside the step, so every complete step of a recording yields its interval,"
        "the last one included (60 s analysed per minute: 1 interval). An --interval"
        "shorter than --step is kept as given."
        ""
        "The setting that each option sets is shown in brackets, as parametri.txt"
        "names it."
        ""
        "Analysis options:"
    }
    variable frontDefaults
    ::host::configure -set $frontDefaults
    foreach {opt arg key kind help} $settingOptions {
        if {$kind eq "flag"} {
            set default [expr {[set ::host::$key] ? "on" : "off"}]
        } else {
            set default [set ::host::$key]
        }
        lappend lines [helpEntry [string trimright "$opt $arg"] \
            "$help \[$key\]" "(default $default)"]
    }
    lappend lines "" "Other options:"
    foreach {opt arg help} $runOptions {
        lappend lines [helpEntry [string trimright "$opt $arg"] $help]
    }
    lappend lines "" "Exit status: 0 done, 1 failed (the message says why), 2 bad command line," \
        "or settings, names or headers of sound files refused before the run" \
        "(nothing written), 3 done with --skip-bad but some recordings skipped."
    return [join $lines \n]
}

# One batch over the files: every check comes before the first file is
# written, since the command starts by creating results/. Then the tables,
# and the plots and report when asked for.
proc ::orvale::cli::analyse {opts} {
    requireHost
    requireModules
    variable frontDefaults
    set settings [concat $frontDefaults [checkSettings [dict get $opts settings]]]
    set tz [dict get $opts tz]
    if {$tz ne ""} {
        set tz [::orvale::names::checkZone $tz]
    }
    requireLibrary [dict get $opts alpha]
    # One process, or workers under GNU parallel whose merged tree is the same.
    set loginFile [dict get $opts sshloginfile]
    if {[dict get $opts jobs] > 1} {
        if {[auto_execok parallel] eq ""} {
            fail "--jobs needs GNU parallel (Debian package parallel)"
        }
        if {$loginFile ne ""} {
            set loginFile [checkLoginFile $loginFile]
        }
    }
    dict set opts loginFile $loginFile
    set files [soundFiles [dict get $opts paths]]
    set scratch [dict create dir {}]
    try {
        lassign [stage $files $opts $tz scratch] sounds problems
        analyseStaged $opts $sounds $problems $settings
    } finally {
        ::orvale::convert::removeScratch [dict get $scratch dir]
    }
}

# The files as the command will read them: each recording Snack does not
# read at the 16-bit scale decoded into the scratch directory, each base
# name that two recordings share made unique there by a link. Returns the
# sounds of inputs::inspect, each with path (as given), analysed (what the
# command opens), sndBase, site, start_time, format, bits, encoding and
# converted. scratchVar names a dict whose dir is set once the scratch
# directory exists, for the caller to remove.
proc ::orvale::cli::stage {files opts tz scratchVar} {
    upvar 1 $scratchVar scratch
    set plan [::orvale::convert::plan $files]
    set sites [lmap f $files {::orvale::names::site $f [dict get $opts site]}]
    set bases [::orvale::names::uniqueBases $files $sites]
    set analysed {}
    set clashes {}
    set problems {}
    foreach entry $plan base $bases file $files {
        set own [::orvale::names::baseName $file]
        if {![dict get $entry convert] && $base eq $own} {
            lappend analysed $file
            continue
        }
        if {[dict get $opts sshloginfile] ne ""} {
            fail "$file: with --sshloginfile every recording must be 16-bit PCM with a base name\
                of its own, since the other machines cannot see this one's temporary copies"
        }
        if {[dict get $scratch dir] eq ""} {
            dict set scratch dir [::orvale::convert::makeScratch]
        }
        if {[dict get $entry convert]} {
            set target [file join [dict get $scratch dir] $base.wav]
            if {[catch {::orvale::convert::toWav16 $entry $target} message]} {
                lappend problems [list $file $message]
                lappend analysed ""
                continue
            }
        } else {
            set target [file join [dict get $scratch dir] $base[file extension $file]]
            file link -symbolic $target $file
        }
        if {$base ne $own} {
            dict lappend clashes $own "$file -> results/$base"
        }
        lappend analysed $target
    }
    dict for {own list} $clashes {
        warn "[llength $list] recordings share the name \"$own\"; each keeps its results:\
            [join $list {, }]"
    }
    set sounds {}
    foreach target $analysed entry $plan base $bases site $sites file $files {
        if {$target eq ""} continue
        if {[catch {::orvale::inputs::inspect [list $target]} message options]} {
            if {[lindex [dict get $options -errorcode] 1] ne "REFUSED"} {
                return -options $options $message
            }
            regsub {^cannot analyse } $message "" message
            # A temporary copy is named by the file it stands for.
            if {$target ne $file} {
                set message [string map [list $target $file] $message]
            }
            lappend problems [list $file $message]
            continue
        }
        lappend sounds [dict merge [lindex $message 0] [dict create path $file analysed $target \
            sndBase $base site $site \
            start_time [::orvale::names::startTime $file $tz] \
            format [dict get $entry format] bits [dict get $entry bits] \
            encoding [dict get $entry encoding] \
            converted [expr {[dict get $entry convert] ? "yes" : "no"}]]]
    }
    return [list $sounds $problems]
}

# Every recording checked against every setting before anything is
# written: all problems are listed at once (exit status 2), or, with
# --skip-bad, the recordings they concern are left out and named.
proc ::orvale::cli::analyseStaged {opts sounds problems settings} {
    ::host::configure -set $settings
    lappend problems {*}[preflight $sounds [dict get $opts typed]]
    set skipped {}
    if {[llength $problems]} {
        set lines [lmap p $problems {lindex $p 1}]
        if {![dict get $opts skipBad]} {
            return -code error -errorcode {ORVALE REFUSED} \
                "nothing analysed, [llength $problems] [expr {[llength $problems] == 1 ? "problem" : "problems"}]\
                (--skip-bad analyses the other recordings):\n  [join $lines "\n  "]"
        }
        set bad [lsort -unique [lmap p $problems {lindex $p 0}]]
        set sounds [lmap s $sounds {
            if {[dict get $s path] in $bad} continue
            set s
        }]
        set skipped $lines
        puts stderr "orvale: skipped [llength $bad] [expr {[llength $bad] == 1 ? "recording" : "recordings"}]:\n  [join $lines "\n  "]"
        if {![llength $sounds]} {
            return -code error -errorcode {ORVALE REFUSED} "nothing left to analyse"
        }
    }
    set report [dict get $opts report]
    set plots [expr {[dict get $opts plots] || $report}]
    if {$plots} {
        ::orvale::plots::requireGnuplot
    }

    set out [file normalize [literalPath [dict get $opts out]]]
    if {[file exists $out] && ![file isdirectory $out]} {
        fail "--out $out is not a directory"
    }
    if {[catch {file mkdir $out} message]} {
        fail "cannot create --out directory: $message"
    }
    cd $out

    ::host::configure -files [lmap s $sounds {dict get $s analysed}] -set $settings
    set alpha [expr {[dict get $opts alpha] ? [list on [dict get $opts alphaOptions]] : {}}]
    # The batch in --out goes on from the recordings it holds; see units.tcl.
    ::orvale::units::openStore [dict get $opts argv] [dict get $opts fresh] [settingNames] \
        [dict create --alpha [expr {[llength $alpha] ? $alpha : "off"}]]
    try {
        set run [runBatch $sounds [dict get $opts dropSpectra] [dict get $opts argv] \
            [dict get $opts jobs] [dict get $opts loginFile] $alpha $skipped]
    } finally {
        ::orvale::units::unlock
    }
    if {[dict get $run stopped] ne ""} {
        set again [lsearch -all -inline -not -exact [dict get $opts argv] --fresh]
        return -code error -errorcode [list ORVALE STOPPED [dict get $run stopped]] \
            "stopped by [dict get $run stopped] with [llength [dict get $run finished]] of\
            [dict get $run count] recordings done, their tables in [file join $out results];\
            to go on: orvale [::orvale::tables::shellQuote $again]"
    }
    if {[dict get $run failed]} {
        return -options [dict get $run options] [dict get $run message]
    }

    set results [file join $out results]
    set count [dict get $run analysed]
    set reused ""
    if {[llength [dict get $run finished]] > $count} {
        set reused ", reused [expr {[llength [dict get $run finished]] - $count}] analysed before"
    }
    puts stderr "orvale: analysed $count [expr {$count == 1 ? "sound" : "sounds"}]$reused;\
        results in $results"
    if {$plots} {
        set n [::orvale::plots::draw $results]
        puts stderr "orvale: $n plots in [file join $results plots]"
    }
    if {$report} {
        set label [file join [dict get $opts out] results]
        puts stderr "orvale: report: [::orvale::report::write $results $label]"
    }
    if {[llength $skipped]} {
        return -code error -errorcode {ORVALE SKIPPED} \
            "done, but recordings were skipped for [llength $skipped]\
            [expr {[llength $skipped] == 1 ? "problem" : "problems"}] (listed above and in\
            results/run.log)"
    }
}

# GNU parallel's login file, checked before anything is written: parallel would take a
# directory or an unreadable file for no machines, and a line of garbage for a host name that
# fails only once the workers start. Returns the normalised path.
proc ::orvale::cli::checkLoginFile {path} {
    set given $path
    set path [file normalize $path]
    if {![file exists $path]} {
        usageError "--sshloginfile $given: no such file"
    }
    if {![file isfile $path]} {
        usageError "--sshloginfile $given: not a regular file"
    }
    if {[catch {open $path rb} f]} {
        usageError "--sshloginfile $given: cannot be read ([string trim [lindex [split $f :] end]])"
    }
    try {
        # A login file is a few lines; a big one is not a login file.
        set text [read $f 65537]
    } finally {
        close $f
    }
    if {[string length $text] > 65536} {
        usageError "--sshloginfile $given: over 64 KiB, not a list of logins"
    }
    # [CPUS/][SSH COMMAND ][USER@]HOST, or ":" for this machine; the command must exist here.
    set host {^(?:[^\s@]+@)?(?:[A-Za-z0-9_][A-Za-z0-9_.-]*|\[[0-9A-Fa-f:.]+\]|:)$}
    set logins 0
    set number 0
    foreach line [split [encoding convertfrom utf-8 $text] \n] {
        incr number
        set line [string trim $line]
        if {$line eq "" || [string index $line 0] eq "#"} continue
        set words [regexp -all -inline {\S+} [regsub {^\d+/} $line ""]]
        if {[regexp {[\x00-\x08\x0b-\x1f\x7f]} $line] || ![regexp $host [lindex $words end]]
                || ([llength $words] > 1 && [auto_execok [lindex $words 0]] eq "")} {
            if {[string length $line] > 60} {
                set line [string range $line 0 56]...
            }
            regsub -all {[\x00-\x1f\x7f]} $line ? line
            usageError "--sshloginfile $given: line $number is not a login\
                (\[CPUS/\]\[SSH COMMAND \]\[USER@\]HOST, or : for this machine): \"$line\""
        }
        incr logins
    }
    if {!$logins} {
        usageError "--sshloginfile $given: no logins in it"
    }
    return $path
}

# The run in progress, for soundStarted: log (progress lines).
namespace eval ::orvale::cli {
    variable current {}
}

# Progress callback, as each recording starts (the file as given, not its temporary copy):
# nothing may escape.
proc ::orvale::cli::soundStarted {index count file} {
    variable current
    progress $index $count $file
    try {
        dict lappend current log "\[$index/$count\] $file\
            ([clock format [clock seconds] -format %H:%M:%S])"
    } on error {message} {
        puts stderr "orvale: warning: $message"
    }
}

# Host settings by the options that set them, for messages.
proc ::orvale::cli::settingNames {} {
    variable settingOptions
    set names {}
    foreach {opt arg key kind help} $settingOptions {
        dict set names $key $opt
    }
    return $names
}

# Runs the batch in the current directory, an --out whose store is open: the recordings
# without a finished unit there are analysed (see units.tcl), and summary.csv, intervals.csv
# and run.log are written for every finished recording of the batch; alpha as for
# tables::write; skipped, the problems of the recordings --skip-bad left out, for run.log.
# Returns the dict of units::run.
proc ::orvale::cli::runBatch {sounds dropSpectra argv jobs loginFile {alpha {}} {skipped {}}} {
    variable current
    set current [dict create log {}]
    set capture [::orvale::tables::startCapture .]
    set began [clock seconds]
    set run [::orvale::units::run $sounds $jobs $loginFile $dropSpectra \
        [namespace current]::soundStarted $alpha]
    set traces [::orvale::tables::captured . $capture]
    set finished [dict get $run finished]
    set done [llength $finished]
    set progress [dict get $current log]
    if {[dict get $run reused]} {
        set progress [linsert $progress 0 "reused [dict get $run reused] recordings analysed\
            in an earlier run"]
    }
    set log [dict create argv $argv directory [pwd] began $began ended [clock seconds] \
        sounds [dict get $run count] done $done progress $progress traces $traces \
        engine $::host::v(engine) engines [dict get $run engines]]
    set failed [dict get $run failed]
    if {[dict get $run stopped] ne ""} {
        dict set log error "stopped by [dict get $run stopped]"
    } elseif {$failed} {
        dict set log error [dict get $run message]
    }
    dict set log skipped $skipped
    try {
        foreach warning [::orvale::tables::write results $finished [dict get $run randLines] \
                [dict get $run summaryRows] $alpha] {
            puts stderr "orvale: warning: $warning"
        }
        dict set log alpha $::orvale::tables::alphaNotes
        ::orvale::tables::writeRunLog results $log
    } on error {tableMessage tableOptions} {
        if {!$failed} {
            return -options $tableOptions $tableMessage
        }
    }
    if {$failed} {
        puts stderr "orvale: results/summary.csv and intervals.csv hold the $done\
            [expr {$done == 1 ? "sound" : "sounds"}] finished before the failure"
    }
    return $run
}

# The results directory that plot and report work on: the one given, or
# ./results, or the results/ inside the directory given (an --out).
proc ::orvale::cli::resultsDir {path} {
    if {$path eq ""} {
        set path results
    }
    set dir [file normalize [literalPath $path]]
    if {![file exists [file join $dir summary.csv]]
            && [file exists [file join $dir results summary.csv]]} {
        set dir [file join $dir results]
    }
    if {![file isdirectory $dir]} {
        fail "no such results directory: $path"
    }
    if {![file exists [file join $dir summary.csv]]} {
        fail "no summary.csv in $path: analyse the recordings with orvale first"
    }
    return $dir
}

# orvale plot / orvale report on an existing result tree.
proc ::orvale::cli::treeAction {action opts} {
    requireModules
    set given [lindex [dict get $opts paths] 0]
    set dir [resultsDir $given]
    switch -- $action {
        plot {
            ::orvale::plots::requireGnuplot
            set n [::orvale::plots::draw $dir]
            puts stderr "orvale: $n plots in [file join $dir plots]"
        }
        report {
            # The page names the directory as the user did.
            if {$given eq ""} {
                set given results
            } elseif {$dir ne [file normalize [literalPath $given]]} {
                set given [file join $given results]
            }
            puts stderr "orvale: report: [::orvale::report::write $dir $given]"
        }
    }
}

# The front end's, the library's, Tcl's and Snack's versions, as run.log
# records them; what cannot be loaded is said so.
proc ::orvale::cli::versions {} {
    variable version
    set line "orvale $version, Tcl [info patchlevel]"
    if {[catch {requireLibrary} message]} {
        return "$line (the library cannot be loaded: $message)"
    }
    return "$line, Orvale library [package present Orvale], Snack [package present snack]"
}

proc ::orvale::cli::main {argv} {
    try {
        set opts [parseArgs $argv]
        dict set opts argv $argv
        switch -- [dict get $opts action] {
            help {
                requireHost
                puts [usage]
            }
            version {
                puts [versions]
            }
            analyse {
                analyse $opts
            }
            plot - report {
                treeAction [dict get $opts action] $opts
            }
        }
    } trap {ORVALE USAGE} {message} {
        puts stderr "orvale: $message"
        puts stderr "Try 'orvale --help' for the options."
        return 2
    } trap {ORVALE REFUSED} {message} {
        puts stderr "orvale: $message"
        return 2
    } trap {ORVALE STOPPED} {message options} {
        puts stderr "orvale: $message"
        # As a shell reports a command that a signal ended.
        return [dict get {SIGHUP 129 SIGINT 130 SIGTERM 143} [lindex [dict get $options -errorcode] 2]]
    } trap {ORVALE SKIPPED} {message} {
        puts stderr "orvale: $message"
        return 3
    } on error {message} {
        puts stderr "orvale: $message"
        return 1
    }
    return 0
}

# Sourced (by the tests), the file only defines its procedures.
if {[info exists argv0] && [file normalize [info script]] eq [file normalize $argv0]} {
    exit [::orvale::cli::main $argv]
}
