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
    variable modules {inputs.tcl tables.tcl plots.tcl report.tcl jobs.tcl}
    # Where requireModules found them; the analysis process and the workers are beside them.
    variable moduleDir {}

    # Extensions of the sound files that a directory stands for.
    variable soundExtensions {.wav .aif .aiff .aifc .au .snd .ogg .mp3}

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
        --start     TIME  a(tStart)    time     {start of the analysed stretch}
        --end       TIME  a(tEnd)      endtime  {end of the analysed stretch; -1 = the end of the sound}
        --interval  MS    a(tInt)      number   {length of one analysis interval, milliseconds}
        --step      MS    a(distInt)   number   {milliseconds between interval starts; less than --interval counts as --interval}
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
        --out       DIR   {directory for results/ and the trace files parametri.txt, rand.txt, DEBUG_C.txt; created if missing (default: the current directory)}
        --plots     {}    {after the run, draw PNG plots into results/plots (needs gnuplot)}
        --report    {}    {after the run, draw the plots and write results/report.html}
        --drop-spectra {} {delete each sound's _spect.txt as soon as the sound is done (an hour at 44.1 kHz writes over 500 MB of it)}
        --jobs      N     {analyse the sounds in N worker processes run by GNU parallel; the merged tree is the serial run's (default 1)}
        --sshloginfile FILE {with --jobs, spread the workers over the machines GNU parallel reads from FILE; they must share --out and the sound files}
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
        plots 0 report 0 dropSpectra 0 jobs 1 sshloginfile {} alpha 1 alphaOptions {}]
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
            --jobs    {
                # string is digit would take other scripts' digits too.
                if {![regexp {^[0-9]+$} $value] || [scan $value %lld] < 1 || [string length $value] > 6} {
                    usageError "--jobs needs a whole number of workers, 1 or more, not \"$value\""
                }
                dict set result jobs [scan $value %d]
            }
            --sshloginfile { dict set result sshloginfile $value }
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
    dict set result paths $paths
    set action [dict get $result action]
    if {$action in $treeActions} {
        if {[llength $settings] || [llength $paths] > 1 || [dict get $result out] ne "."
                || [dict get $result plots] || [dict get $result report]
                || [dict get $result dropSpectra] || [dict get $result jobs] != 1
                || [dict get $result sshloginfile] ne "" || ![dict get $result alpha]
                || [llength [dict get $result alphaOptions]]} {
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
            if {[catch {::host::strTimeToMs $value}]} {
                usageError "$opt wants seconds (90, 1.5) or M:SS, H:MM:SS, not \"$value\""
            }
            return $value
        }
    }
    error "option kind $kind has no check"
}

# Turns the option/value list of parseArgs into host settings. Values that
# the command would refuse at its first sound, after emptying the previous
# batch's tables, are refused here, each naming its option as typed.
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
        if {$kind in {number integer pow2} && ([catch {expr {abs($checked) <= 2147483647}} fits]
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
        usageError "--fmax [dict get $typed --fmax] is not above --fmin\
            [expr {$fmin ? [dict get $typed --fmin] : 0}] Hz"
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
    # The command refuses more draws than its generator has values.
    if {$nrand && $random && ([dict get $values --nrand] < 1 || [dict get $values --nrand] > 32768)} {
        usageError "--nrand wants a count from 1 to 32768, not [dict get $typed --nrand]"
    }
    return $result
}

# The command's first step for each sound, done beforehand: the settings
# the host gives it in frames and bins must fit the sound, or the run would
# stop at that sound after emptying the previous batch's tables. Returns
# the problems, one per sound.
proc ::orvale::cli::preflight {sounds} {
    variable probeRate
    set a [array get ::host::a]
    set v [array get ::host::v]
    set fftlen [dict get $v fftlen]
    set problems {}
    foreach sound $sounds {
        set path [dict get $sound path]
        set probeRate [dict get $sound rate]
        set probe [namespace current]::probeSound
        set frames [lmap {name ms} [list tInt [dict get $a tInt] distInt [dict get $a distInt] \
                tStart [::host::strTimeToMs [dict get $a tStart]]] {
            ::host::timeBins $ms $probe $fftlen
        }]
        lassign $frames tInt distInt tStart
        set tEnd 0
        if {[dict get $a tEnd] != -1} {
            set tEnd [::host::timeBins [::host::strTimeToMs [dict get $a tEnd]] $probe $fftlen]
        }
        set frStart [::host::freqToClass [dict get $a frStart] $probe $fftlen]
        set frEnd [expr {[dict get $a frEnd] == -1 ? $fftlen / 2
            : [::host::freqToClass [dict get $a frEnd] $probe $fftlen]}]
        set frame [format %.3f [expr {1000.0 * $fftlen / $probeRate}]]
        if {$tInt < 1} {
            lappend problems "$path: --interval [dict get $a tInt] ms is shorter than one FFT\
                frame ($fftlen samples at $probeRate Hz, $frame ms)"
        } elseif {max($tInt, $distInt, $tStart, $tEnd, [dict get $sound samples]) > 2147483647} {
            lappend problems "$path: the interval, step, start or end is more frames than the\
                command counts"
        } elseif {$frStart < 0 || $frEnd < $frStart || $frEnd > $fftlen / 2} {
            lappend problems "$path: the band [dict get $a frStart] to [dict get $a frEnd] Hz does not\
                fit its spectrum (0 to [expr {$probeRate / 2.0}] Hz)"
        } elseif {[dict get $a random] != 0 && [dict get $a nRand] > 0} {
            # Draws start at whole seconds from the first on; the later the
            # second, the less room, so the first must leave room.
            set samples [dict get $sound samples]
            set first [expr {entier(double($probeRate) / $fftlen)}]
            if {[dict get $sound duration] < 1} {
                lappend problems "$path: random intervals start at whole seconds, and it is\
                    shorter than one second"
            } elseif {$first + $tInt > $samples / $fftlen
                    || ($first + $tInt) * $fftlen >= $samples - $fftlen} {
                lappend problems "$path: random intervals start at whole seconds from 1 s, and\
                    no --interval of [dict get $a tInt] ms fits in it from there"
            }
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
        if {$dir ni $auto_path} {
            set auto_path [linsert $auto_path 0 $dir]
        }
    }
    package require orvale::host 1.0
}

proc ::orvale::cli::requireLibrary {{alpha 0}} {
    requireHost
    package require snack
    package require Orvale 1.0
    if {$alpha} {
        package require orvale::alpha 1.0
    }
}

# Sources the front end's modules: beside this script (the source tree), or
# else in the directory that orvale::host was loaded from (an install).
proc ::orvale::cli::requireModules {} {
    variable scriptDir
    variable modules
    variable moduleDir
    if {[namespace exists ::orvale::tables]} {
        return
    }
    requireHost
    set hostScript [lindex [package ifneeded orvale::host [package present orvale::host]] end]
    foreach dir [list $scriptDir [file dirname $hostScript]] {
        if {[file exists [file join $dir [lindex $modules 0]]]} {
            foreach module $modules {
                uplevel #0 [list source [file join $dir $module]]
            }
            set moduleDir $dir
            return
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

# The file's base name as the command derives it, for the clash warning.
proc ::orvale::cli::baseName {path} {
    set name [lindex [split $path /] end]
    set dot [string last . $name]
    if {$dot < 0} {
        return $name
    }
    return [string range $name 0 $dot-1]
}

# Absolute paths of the sound files that the command-line paths stand for,
# in order: a directory gives the sound files directly in it, sorted by name
# (numbers in names by value), a file is taken as given. Snack opens a
# missing file as an empty sound, so every path is checked here.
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
        set found {}
        set flac 0
        foreach file [glob -nocomplain -types f -directory $abs *] {
            set extension [string tolower [file extension $file]]
            if {$extension in $soundExtensions} {
                lappend found $file
            } elseif {$extension eq ".flac"} {
                incr flac
            }
        }
        # Snack would read FLAC as noise at the wrong rate: it is never picked.
        set flacHint "Snack cannot read FLAC: convert to WAV first, for example with sox"
        if {![llength $found]} {
            set message "no sound files ([join [lmap e $soundExtensions {string range $e 1 end}] {, }]) in directory $path"
            if {$flac} {
                append message " ($flac FLAC files: $flacHint)"
            }
            fail $message
        }
        if {$flac} {
            puts stderr "orvale: warning: $flac FLAC files in $path left out ($flacHint)"
        }
        foreach file [lsort -dictionary $found] {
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

proc ::orvale::cli::warnClashes {files} {
    set seen {}
    foreach file $files {
        set base [baseName $file]
        if {[dict exists $seen $base] && [dict get $seen $base] ne $file} {
            puts stderr "orvale: warning: [dict get $seen $base] and $file share the name\
                \"$base\": results/$base holds the later one"
        }
        dict set seen $base $file
    }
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
        "for each sound file. A directory stands for the sound files directly in it"
        "(wav, aif, aiff, aifc, au, snd, ogg, mp3), sorted by name. Files that Snack"
        "would misread (FLAC, unknown or empty files) are refused before the run."
        ""
        "Every run also writes results/summary.csv (a row per sound: file, start time"
        "from a YYYYMMDD_HHMMSS name, settings, per-file indices), results/intervals.csv"
        "(a row per analysed interval) and results/run.log. 'orvale plot' redraws the"
        "plots and 'orvale report' writes results/report.html from an existing"
        "results directory (default: ./results)."
        ""
        "TIME is seconds (90, 1.5) or M:SS or H:MM:SS with an optional fraction"
        "(1:30, 0:01:30.250). The setting that each option sets is shown in"
        "brackets, as parametri.txt names it."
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
        "or settings, names or headers of sound files refused before the run."
    return [join $lines \n]
}

# One batch over the files: every check comes before the first file is
# written, since the command starts by creating results/. Then the tables,
# and the plots and report when asked for.
proc ::orvale::cli::analyse {opts} {
    requireHost
    variable frontDefaults
    set settings [concat $frontDefaults [checkSettings [dict get $opts settings]]]
    requireLibrary [dict get $opts alpha]
    requireModules
    set files [soundFiles [dict get $opts paths]]
    warnClashes $files
    set sounds [::orvale::inputs::inspect $files]
    ::host::configure -files $files -set $settings
    set problems [preflight $sounds]
    if {[llength $problems]} {
        return -code error -errorcode {ORVALE REFUSED} \
            "these settings do not fit:\n  [join $problems "\n  "]"
    }
    set report [dict get $opts report]
    set plots [expr {[dict get $opts plots] || $report}]
    if {$plots} {
        ::orvale::plots::requireGnuplot
    }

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
    set runner [list [namespace current]::runAnalysis [dict get $opts jobs] $loginFile]

    set out [file normalize [literalPath [dict get $opts out]]]
    if {[file exists $out] && ![file isdirectory $out]} {
        fail "--out $out is not a directory"
    }
    if {[catch {file mkdir $out} message]} {
        fail "cannot create --out directory: $message"
    }
    cd $out

    ::host::configure -files $files -set $settings \
        -progress [list [namespace current]::soundStarted]
    set alpha [expr {[dict get $opts alpha] ? [list on [dict get $opts alphaOptions]] : {}}]
    set run [runBatch $sounds [dict get $opts dropSpectra] [dict get $opts argv] $runner $alpha]
    if {[dict get $run failed]} {
        return -options [dict get $run options] [dict get $run message]
    }

    set results [file join $out results]
    set count [llength $files]
    puts stderr "orvale: analysed $count [expr {$count == 1 ? "sound" : "sounds"}];\
        results in $results"
    if {$plots} {
        set n [::orvale::plots::draw $results]
        puts stderr "orvale: $n plots in [file join $results plots]"
    }
    if {$report} {
        set label [file join [dict get $opts out] results]
        puts stderr "orvale: report: [::orvale::report::write $results $label]"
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

# The batch that ::host is configured with, run in a process of its own (analysis.tcl) that
# ignores SIGXFSZ, so that a file-size limit ends it with the library's "File too large"
# naming the file. Its progress lines reach the host's progress command here. Returns and
# fails like the command; a failure after sounds merged by workers carries -merged.
proc ::orvale::cli::runAnalysis {jobs loginFile} {
    variable moduleDir
    set job [dict create files $::host::listaFile a [array get ::host::a] \
        v [array get ::host::v] jobs $jobs sshloginfile $loginFile \
        packages [::orvale::jobs::formatPackages] \
        libdir [expr {[info exists ::env(ORVALE_LIBDIR)] && $::env(ORVALE_LIBDIR) ne ""
            ? [file normalize $::env(ORVALE_LIBDIR)] : ""}]]
    set cmd [list [info nameofexecutable] [file join $moduleDir analysis.tcl]]
    set env [auto_execok env]
    if {$env ne ""} {
        set cmd [list {*}$env --ignore-signal=XFSZ {*}$cmd]
    }
    # The pipe's far end is this process's alone: when it goes, the analysis stops.
    set chan [open |[concat $cmd [list 2>@ stderr]] r+]
    set end {}
    set count [llength $::host::listaFile]
    try {
        fconfigure $chan -translation lf
        puts $chan [binary encode base64 [encoding convertto utf-8 $job]]
        flush $chan
        while {[gets $chan line] >= 0} {
            if {[regexp {^started (\d+) (\d+)$} $line -> index]} {
                if {[llength $::host::progress]} {
                    uplevel #0 [list {*}$::host::progress $index $count \
                        [lindex $::host::listaFile $index-1]]
                }
            } elseif {[regexp {^end ([A-Za-z0-9+/=]*)$} $line -> data]} {
                set end [encoding convertfrom utf-8 [binary decode base64 $data]]
            }
        }
    } finally {
        set closed [catch {close $chan} closeMessage]
    }
    if {$end eq ""} {
        if {!$closed} {
            set closeMessage "it ended without a word"
        }
        fail "the analysis process stopped before the end of the run: $closeMessage"
    }
    lassign $end code message errorcode merged engines
    if {[info exists ::host::engineUsed]} {
        set ::host::engineUsed $engines
    }
    if {$code == 0} {
        return
    }
    set options [list -code error -errorcode $errorcode]
    if {$merged ne ""} {
        lappend options -merged $merged
    }
    return -options $options $message
}

# The run in progress, for soundStarted: started (index of the sound under
# way), bases (the sounds' base names), dropSpectra, log (progress lines).
namespace eval ::orvale::cli {
    variable current {}
}

# Progress callback of the host, inside the command's run: an error here
# would end the run, so nothing may escape.
proc ::orvale::cli::soundStarted {index count file} {
    variable current
    progress $index $count $file
    try {
        dict set current started $index
        dict lappend current log "\[$index/$count\] $file\
            ([clock format [clock seconds] -format %H:%M:%S])"
        # The previous sound is done once the next one opens.
        if {[dict get $current dropSpectra] && $index > 1} {
            dropSpectra [lindex [dict get $current bases] $index-2]
        }
    } on error {message} {
        puts stderr "orvale: warning: $message"
    }
}

proc ::orvale::cli::dropSpectra {base} {
    set path [::orvale::tables::perFilePath results $base _spect.txt]
    if {[catch {file delete $path} message]} {
        puts stderr "orvale: warning: cannot delete $path: $message"
    }
}

# Runs the command over the configured files in the current directory and
# writes summary.csv, intervals.csv and run.log for the sounds it finished,
# all of them unless it failed; alpha as for tables::write. Returns a dict:
# failed, and when it failed the message and return options of the
# command's error.
proc ::orvale::cli::runBatch {sounds dropSpectra argv {runner ::host::run} {alpha {}}} {
    variable current
    set bases [lmap s $sounds {baseName [dict get $s path]}]
    set current [dict create started 0 dropSpectra $dropSpectra bases $bases log {}]
    set capture [::orvale::tables::startCapture .]
    set began [clock seconds]
    # Which frame source gave each sound's spectra: the command's word, through the
    # analysis process.
    set ::host::engineUsed {}
    set failed [catch {{*}$runner} message options]
    set engines $::host::engineUsed
    unset ::host::engineUsed
    set traces [::orvale::tables::captured . $capture]
    if {$failed && [dict exists $options -merged]} {
        # Workers: the sounds merged before the failure are finished.
        set done [dict get $options -merged]
    } elseif {$failed} {
        # Every sound before the one under way is finished.
        set done [expr {max(0, [dict get $current started] - 1)}]
    } else {
        set done [llength $sounds]
        if {$dropSpectra && $done} {
            dropSpectra [lindex $bases end]
        }
    }

    set blocks [::orvale::tables::parseTrace [dict get $traces parametri.txt] $bases]
    set finished {}
    foreach sound [lrange $sounds 0 $done-1] block $blocks base [lrange $bases 0 $done-1] {
        if {$sound eq ""} break
        if {$block eq "" || [dict get $block sndName] ne $base} {
            set result [dict create failed 1 options {-code error -errorcode {ORVALE FAIL}} \
                message "parametri.txt does not hold this run's block for [dict get $sound path]"]
            return $result
        }
        dict set sound params $block
        dict set sound settings [dict create window $::host::v(wintype) \
            preemph $::host::v(preemph) channel $::host::v(channel)]
        lappend finished $sound
    }
    # A one-sound run leaves Summary.txt as an earlier run wrote it.
    set summaryRows {}
    if {[llength $sounds] > 1} {
        set summaryRows [::orvale::tables::commandSummary results]
    }
    set randLines [::orvale::tables::lines [dict get $traces rand.txt]]
    set log [dict create argv $argv directory [pwd] began $began ended [clock seconds] \
        sounds [llength $sounds] done $done progress [dict get $current log] traces $traces \
        engine $::host::v(engine) engines $engines]
    if {$failed} {
        dict set log error $message
    }
    try {
        foreach warning [::orvale::tables::write results $finished $randLines $summaryRows $alpha] {
            puts stderr "orvale: warning: $warning"
        }
        ::orvale::tables::writeRunLog results $log
    } on error {tableMessage tableOptions} {
        if {!$failed} {
            return -options $tableOptions $tableMessage
        }
    }
    if {$failed} {
        puts stderr "orvale: results/summary.csv and intervals.csv hold the $done\
            [expr {$done == 1 ? "sound" : "sounds"}] finished before the failure"
        return [dict create failed 1 message $message options $options]
    }
    return [dict create failed 0]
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
                variable version
                puts $version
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
