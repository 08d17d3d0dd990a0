# tables.tcl: results/summary.csv and results/intervals.csv, one row per
# sound and one per analysed interval, read back from the tab-separated tree
# that the command wrote. Nothing the command wrote is changed.
#
# A value that a per-file table holds as one cell is copied as printed. The
# per-file sums come from the command's own Summary.txt row where a batch has
# one; a one-sound run has none, and its sums are formed here from the printed
# (six-decimal) cells and printed with "%.6f", so they can differ from what the
# command would have summed before rounding in the last decimal or two.

package require csv
package require orvale::tree 1.0

namespace eval ::orvale::tables {
    variable summaryColumns {
        file sndBase site start_time duration_s rate_hz channels format bits encoding converted
        fftlen window preemph channel band_low_hz band_high_hz frStart frEnd
        interval_s step_s filtro classiLev mode n_intervals
        power_total occupancy_total aci_total shannon_sum aciIf_total
        lev_sum levDiff_sum levRapp evenness
    }
    variable intervalColumns {
        file sndBase k clock_time start_s end_s start_sample end_sample length_samples length_s
        power_sum occupancy_sum shannon aci_sum aciIf_total lev_to_previous
    }
    # The standard indices (package orvale::alpha), appended to both tables
    # unless the run leaves them out: per interval, and their means per sound.
    variable alphaColumns {adi aei bi ndsi hf ht h}
    # The columns of both tables that hold text; every other one holds numbers (see csvCell).
    variable textColumns {
        file sndBase site start_time format encoding converted window channel mode clock_time
    }
    # How the last tables::write came by them; see there.
    variable alphaNotes {}
    # The command's trace files; a run appends to each.
    variable traceFiles $::orvale::tree::traceFiles
    # Summary.txt columns beside the summary.csv columns they match.
    variable commandSummary [concat {*}[lmap {column ours} {
        powTot power_total freqTot occupancy_total aciTot aci_total
        shannon shannon_sum aciIfTot aciIf_total lev lev_sum
        levDiff levDiff_sum levRapp levRapp evenness evenness
    } {list [dict get $::orvale::tree::summaryColumn $column] $ours}]]
}

proc ::orvale::tables::fail {message} {
    return -code error -errorcode {ORVALE FAIL} $message
}

# --- The run's share of the trace files ------------------------------------

# Sizes of the trace files in dir before a run; see captured.
proc ::orvale::tables::startCapture {dir} {
    variable traceFiles
    set sizes {}
    foreach name $traceFiles {
        set path [file join $dir $name]
        dict set sizes $name [expr {[file exists $path] ? [file size $path] : 0}]
    }
    return $sizes
}

# What the run appended to each trace file since startCapture.
proc ::orvale::tables::captured {dir sizes} {
    set texts {}
    dict for {name size} $sizes {
        set path [file join $dir $name]
        set text ""
        if {[file exists $path]} {
            set f [open $path r]
            try {
                fconfigure $f -encoding utf-8
                # A file shorter than before was replaced: all of it is new.
                if {[file size $path] >= $size} {
                    seek $f $size
                }
                set text [read $f]
            } finally {
                close $f
            }
        }
        dict set texts $name $text
    }
    return $texts
}

# parametri.txt blocks as dicts, in order, for the sounds of the given base
# names. Keys: sndName and the trace labels, with fftlen, classiLev and
# nFrames for the three long ones. A block is found by its whole sndName
# line, so a name that holds a line feed is read as one name; the list
# ends at the first sound without its block.
proc ::orvale::tables::parseTrace {text bases} {
    set blocks {}
    set at 0
    foreach base $bases {
        set head "sndName $base\n"
        if {[string range $text $at [expr {$at + [string length $head] - 1}]] ne $head} break
        incr at [string length $head]
        # A block ends with an empty line.
        set end [string first \n\n $text $at]
        if {$end < 0} {
            set end [string length $text]
        }
        set block [dict create sndName $base]
        foreach line [split [string range $text $at $end-1] \n] {
            if {[regexp {^(.*\S)\s+(-?\d+)\s*$} $line -> label value]} {
                set label [string map {
                    {$v(fftlen)} fftlen {$a(classiLev)} classiLev {n intervalli fft} nFrames
                } $label]
                dict set block $label $value
            }
        }
        lappend blocks $block
        set at [expr {$end + 2}]
    }
    return $blocks
}

# --- Reading the per-file tables -------------------------------------------

# Path of a per-file table, formed as the command forms it (an empty base
# name gives results//_suffix, that is the table directly in results).
proc ::orvale::tables::perFilePath {resultsDir sndBase suffix} {
    return "$resultsDir/$sndBase/$sndBase$suffix"
}

proc ::orvale::tables::slurp {path} {
    if {![file exists $path]} {
        fail "missing result table $path"
    }
    set f [open $path r]
    try {
        return [read $f]
    } finally {
        close $f
    }
}

# The cells of a tab-separated text; the blank that follows an undefined
# ACI cell is dropped with the tab.
proc ::orvale::tables::cells {text} {
    set result {}
    foreach cell [split $text "\t\n"] {
        set cell [string trim $cell " "]
        if {$cell ne ""} {
            lappend result $cell
        }
    }
    return $result
}

# The lines of a table whose every line ends with a line feed; a line may
# be empty (an empty band gives an empty _aci.txt line).
proc ::orvale::tables::lines {text} {
    set lines [split $text \n]
    if {[lindex $lines end] eq ""} {
        set lines [lrange $lines 0 end-1]
    }
    return $lines
}

# Sum of real cells, printed "%.6f"; a cell that is not a number ("nan",
# "inf" from the command's printf) makes the sum what C would print.
proc ::orvale::tables::sumReal {cells} {
    set sum 0.0
    foreach c $cells {
        addReal sum $c
    }
    return [realSum $sum]
}

# Adds one cell to a running sumReal; once nan, the sum stays nan.
proc ::orvale::tables::addReal {sumVar cell} {
    upvar 1 $sumVar sum
    if {$sum eq "nan"} {
        return
    }
    if {[string match -nocase *nan* $cell] || [catch {expr {$sum + $cell}} sum]} {
        set sum nan
    }
}

proc ::orvale::tables::realSum {sum} {
    if {$sum eq "nan"} {
        return nan
    }
    return [format %.6f $sum]
}

# --- Tables read a block at a time -----------------------------------------
#
# A per-file table grows with the recording (a line or a cell per interval),
# so none is read whole: cells come from blocks of blockSize characters, and
# line tables are read with gets.

namespace eval ::orvale::tables {
    variable blockSize 65536
    # Per open table: the cells of the last block, the index of the next one,
    # and the start of a cell that the block's end cut.
    variable ready
    variable next
    variable partial
}

proc ::orvale::tables::openTable {path} {
    variable ready
    variable next
    variable partial
    if {![file exists $path]} {
        fail "missing result table $path"
    }
    set f [open $path r]
    set ready($f) {}
    set next($f) 0
    set partial($f) ""
    return $f
}

proc ::orvale::tables::closeTable {f} {
    variable ready
    variable next
    variable partial
    unset -nocomplain ready($f) next($f) partial($f)
    close $f
}

# The next cell of an open table, as cells would give it, into cellVar;
# returns 0 at the end of the table.
proc ::orvale::tables::nextCell {f cellVar} {
    variable blockSize
    variable ready
    variable next
    variable partial
    upvar 1 $cellVar cell
    while {$next($f) >= [llength $ready($f)]} {
        if {[eof $f]} {
            return 0
        }
        set pieces [split $partial($f)[read $f $blockSize] "\t\n"]
        if {[eof $f]} {
            set partial($f) ""
        } else {
            set partial($f) [lindex $pieces end]
            set pieces [lrange $pieces 0 end-1]
        }
        set ready($f) [lmap c $pieces {
            set c [string trim $c " "]
            if {$c eq ""} continue
            set c
        }]
        set next($f) 0
    }
    set cell [lindex $ready($f) $next($f)]
    incr next($f)
    return 1
}

# The cells of a table, one at a time, in varName for the body.
proc ::orvale::tables::foreachCell {varName path body} {
    upvar 1 $varName cell
    set f [openTable $path]
    try {
        while {[nextCell $f cell]} {
            uplevel 1 $body
        }
    } finally {
        closeTable $f
    }
}

# Exact sum of integer cells (Tcl integers do not overflow).
proc ::orvale::tables::sumIntTable {path} {
    set sum 0
    foreachCell c $path {
        set sum [expr {$sum + $c}]
    }
    return $sum
}

proc ::orvale::tables::sumRealTable {path} {
    set sum 0.0
    foreachCell c $path {
        addReal sum $c
    }
    return [realSum $sum]
}

# The values of one sound, from its per-file tables: a dict of the
# summary.csv index columns. Each analysed interval k is passed on as it is
# read: onInterval is called with k, its Shannon cell, the sum of its _aci.txt
# line, its _AciIfTot.txt line, the sums of its _pow.txt and _freq.txt lines
# and its level distance to the interval before (empty for the first).
proc ::orvale::tables::fileValues {resultsDir sndBase onInterval} {
    set suffix $::orvale::tree::perFile
    foreach key {totPow totFreq aciTot shannon aciIfTot aci lev levDiff levRapp aciEvenness pow freq} {
        set t($key) [perFilePath $resultsDir $sndBase [dict get $suffix $key]]
        if {![file exists $t($key)]} {
            fail "missing result table $t($key)"
        }
    }
    set shannonSum 0.0
    set aciIfSum 0.0
    set fs [openTable $t(shannon)]
    set fi [openTable $t(aciIfTot)]
    set fa [openTable $t(aci)]
    set fp [openTable $t(pow)]
    set ff [openTable $t(freq)]
    set fl [openTable $t(lev)]
    try {
        # The three tables go in step, an interval at a time.
        set n 0
        while {[set hasS [nextCell $fs shannon]] + [set hasI [expr {[gets $fi aciIf] >= 0}]]
                + [set hasA [expr {[gets $fa row] >= 0}]] == 3} {
            addReal shannonSum $shannon
            addReal aciIfSum $aciIf
            set powSum ""
            set freqSum ""
            if {[gets $fp line] >= 0} {
                set powSum [tcl::mathop::+ 0 {*}[cells $line]]
            }
            if {[gets $ff line] >= 0} {
                set freqSum [tcl::mathop::+ 0 {*}[cells $line]]
            }
            set lev ""
            if {$n > 0 && ![nextCell $fl lev]} {
                set lev ""
            }
            {*}$onInterval $n $shannon [sumReal [cells $row]] $aciIf $powSum $freqSum $lev
            incr n
        }
        if {$hasS || $hasI || $hasA} {
            set counts [dict create s [expr {$n + $hasS}] i [expr {$n + $hasI}] a [expr {$n + $hasA}]]
            while {$hasS && [nextCell $fs shannon]} { dict incr counts s }
            while {$hasI && [gets $fi aciIf] >= 0} { dict incr counts i }
            while {$hasA && [gets $fa row] >= 0} { dict incr counts a }
            fail "the tables of $resultsDir/$sndBase disagree on the number of intervals\
                ([dict get $counts i] in [dict get $suffix aciIfTot],\
                [dict get $counts s] in [dict get $suffix shannon],\
                [dict get $counts a] in [dict get $suffix aci])"
        }
    } finally {
        closeTable $fs
        closeTable $fi
        closeTable $fa
        closeTable $fp
        closeTable $ff
        closeTable $fl
    }
    set levRapp ""
    foreachCell cell $t(levRapp) {
        set levRapp $cell
        break
    }
    set evenness ""
    foreachCell cell $t(aciEvenness) {
        set evenness $cell
    }
    dict create \
        n_intervals $n \
        power_total [sumIntTable $t(totPow)] \
        occupancy_total [sumIntTable $t(totFreq)] \
        aci_total [sumRealTable $t(aciTot)] \
        shannon_sum [realSum $shannonSum] \
        aciIf_total [realSum $aciIfSum] \
        lev_sum [sumIntTable $t(lev)] \
        levDiff_sum [sumIntTable $t(levDiff)] \
        levRapp $levRapp \
        evenness $evenness
}

# Rows of the command's Summary.txt, each a dict of its nine columns.
proc ::orvale::tables::commandSummary {resultsDir} {
    set path [file join $resultsDir [dict get $::orvale::tree::batchTables summary]]
    if {![file exists $path]} {
        return {}
    }
    set rows [lines [slurp $path]]
    set header [split [lindex $rows 0] \t]
    lmap row [lrange $rows 1 end] {
        set cells [split $row \t]
        set d {}
        foreach name $header cell [lrange $cells 0 [llength $header]-1] {
            dict set d $name $cell
        }
        set d
    }
}

# --- The two tables --------------------------------------------------------

proc ::orvale::tables::seconds {frames fftlen rate} {
    format %.6f [expr {double($frames) * $fftlen / $rate}]
}

# The sounds of one finished run, each a dict:
#   path, rate, channels, samples, duration   (inputs::inspect)
#   site, start_time, format, bits, encoding, converted   (cli::stage)
#   params    its parametri.txt block (parseTrace)
#   settings  window, preemph, channel as the host had them
# randLines are the lines the run appended to rand.txt; summaryRows the
# command's Summary.txt rows of this run (empty for a one-sound run).
# Interval rows go to the channel intervalsOut as they are read. alpha:
# empty to leave the standard indices out, else {on OPTIONS}, the options of
# orvale::alpha beside the frame settings. Returns {summaryRows warnings},
# rows as lists in column order.
proc ::orvale::tables::build {resultsDir sounds randLines summaryRows intervalsOut {alpha {}}} {
    set bases [lmap s $sounds {dict get $s params sndName}]
    set summary {}
    set warnings {}
    set index 0
    foreach sound $sounds {
        set p [dict get $sound params]
        set base [dict get $p sndName]
        set rate [dict get $sound rate]
        set fftlen [dict get $p fftlen]
        set random [expr {[dict get $p random] != 0}]
        # A later sound with the same base name has rewritten this one's
        # tables; only the command's Summary.txt row still holds its values.
        set shadowed [expr {$base in [lrange $bases $index+1 end]}]
        set commandRow [lindex $summaryRows $index]
        set alphaMeans {}
        set alphaRows {}
        if {$shadowed} {
            set values [shadowedValues $commandRow]
            lappend warnings "[dict get $sound path]: a later sound rewrote results/$base;\
                its summary.csv values come from Summary.txt and its intervals are not in intervals.csv"
        } else {
            if {[llength $alpha]} {
                set starts [analysedStarts $resultsDir $sound $randLines]
                lassign [alphaCells $sound $starts [lindex $alpha 1]] alphaMeans alphaRows warning \
                    interpolated shared
                if {$warning ne ""} {
                    lappend warnings $warning
                } else {
                    variable alphaNotes
                    lappend alphaNotes [list [dict get $sound path] $shared $interpolated]
                }
            }
            set values [fileValues $resultsDir $base \
                [list [namespace current]::intervalRow $intervalsOut $sound $randLines [llength $alpha] $alphaRows]]
            if {[dict size $commandRow]} {
                lappend warnings {*}[crossCheck $sound $values $commandRow]
                # The command's own cells, summed before rounding, where it wrote them.
                dict for {column cell} [shadowedValues $commandRow] {
                    if {$column ne "n_intervals" && $cell ne ""} {
                        dict set values $column $cell
                    }
                }
            }
        }
        set n [dict get $values n_intervals]
        if {$random} {
            set randLines [lrange $randLines $n end]
        }
        set settings [dict get $sound settings]
        set row [list [dict get $sound path] $base [dict get $sound site] \
            [dict get $sound start_time] \
            [format %.6f [dict get $sound duration]] $rate [dict get $sound channels] \
            [dict get $sound format] [dict get $sound bits] [dict get $sound encoding] \
            [dict get $sound converted] \
            $fftlen [dict get $settings window] [dict get $settings preemph] \
            [dict get $settings channel] \
            [format %.6f [expr {double([dict get $p frStart]) * $rate / $fftlen}]] \
            [format %.6f [expr {double([dict get $p frEnd]) * $rate / $fftlen}]] \
            [dict get $p frStart] [dict get $p frEnd] \
            [seconds [dict get $p tInt] $fftlen $rate] \
            [if {$random} {string cat} {seconds [dict get $p distInt] $fftlen $rate}] \
            [dict get $p fitro] [dict get $p classiLev] \
            [expr {$random ? "random" : "grid"}] $n]
        foreach column {
            power_total occupancy_total aci_total shannon_sum aciIf_total
            lev_sum levDiff_sum levRapp evenness
        } {
            lappend row [dict get $values $column]
        }
        if {[llength $alpha]} {
            # A shadowed sound's intervals are not known: its cells stay empty.
            variable alphaColumns
            lappend row {*}[expr {[llength $alphaMeans] ? $alphaMeans : [lrepeat [llength $alphaColumns] ""]}]
        }
        lappend summary $row
        incr index
    }
    return [list $summary $warnings]
}

# A sound's settings entry (see build): the frame settings as the host has them now.
proc ::orvale::tables::frameSettings {} {
    dict create window $::host::v(wintype) preemph $::host::v(preemph) channel $::host::v(channel)
}

proc ::orvale::tables::range {n} {
    set out {}
    for {set k 0} {$k < $n} {incr k} {
        lappend out $k
    }
    return $out
}

proc ::orvale::tables::lineCount {path} {
    if {![file exists $path]} {
        fail "missing result table $path"
    }
    set f [open $path r]
    try {
        set n 0
        while {[gets $f line] >= 0} {
            incr n
        }
        return $n
    } finally {
        close $f
    }
}

# The first frames of the intervals the command analysed in a sound, counted
# ahead of the rows.
proc ::orvale::tables::analysedStarts {resultsDir sound randLines} {
    set base [dict get $sound params sndName]
    set n [lineCount [perFilePath $resultsDir $base [dict get $::orvale::tree::perFile aciIfTot]]]
    lmap k [range $n] {intervalStart $sound $randLines $k}
}

# The first frame of interval k of a sound. The sound's random starts are
# the first lines of randLines; the grid's first n starts are the analysed
# ones, since the command passes over only the starts at the end of the sound.
proc ::orvale::tables::intervalStart {sound randLines k} {
    set p [dict get $sound params]
    if {[dict get $p random] != 0} {
        return [lindex $randLines $k]
    }
    expr {[dict get $p tStart] + $k * [dict get $p distInt]}
}

# The standard indices of one sound's intervals (frames from each start,
# tInt long), from the same frames as the command's: {means perInterval
# warning interpolated shared}, each cell "%.6f" or empty where the index is
# not defined; interpolated the ADI/AEI cells shared out at the threshold
# per interval, shared 1 when the command's own frames gave them (a watch,
# see jobs_worker.tcl), 0 for a pass of their own. A sound they cannot be
# computed for keeps empty cells and a warning.
proc ::orvale::tables::alphaCells {sound starts options} {
    variable alphaColumns
    set p [dict get $sound params]
    set settings [dict get $sound settings]
    set spans [lmap start $starts {list $start [dict get $p tInt]}]
    set blank [lrepeat [llength $alphaColumns] ""]
    # A recording kept in a batch keeps its cells beside it (alphaCache): a later run over the
    # batch reads them instead of the sound again.
    set key [list $spans $settings $options]
    if {[dict exists $sound alphaCache] && ![catch {slurp [dict get $sound alphaCache]} cached]
            && [string is list $cached] && [llength $cached] == 2 && [lindex $cached 0] eq $key} {
        return [lindex $cached 1]
    }
    if {[catch {
        ::orvale::alpha [expr {[dict exists $sound analysed] ? [dict get $sound analysed]
                : [dict get $sound path]}] -intervals $spans -fftlen [dict get $p fftlen] \
            -windowtype [dict get $settings window] -preemph [dict get $settings preemph] \
            -channel [dict get $settings channel] {*}$options
    } result]} {
        return [list $blank [lrepeat [llength $starts] $blank] \
            "[dict get $sound path]: standard indices not computed: $result"]
    }
    set format {{values} {lmap v $values {if {$v eq ""} {string cat} {format %.6f $v}}}}
    set cells [list [apply $format [dict get $result means]] \
        [lmap row [dict get $result intervals] {apply $format $row}] "" \
        [dict get $result interpolated] [dict get $result shared]]
    if {[dict exists $sound alphaCache]} {
        replaceFile f [dict get $sound alphaCache] {
            puts -nonewline $f [list $key $cells]
        }
    }
    return $cells
}

# One intervals.csv row, for fileValues; with alpha on, the interval's
# standard indices from alphaRows after the command's columns.
proc ::orvale::tables::intervalRow {out sound randLines alpha alphaRows k shannon aciSum aciIf
        powSum freqSum lev} {
    set p [dict get $sound params]
    set fftlen [dict get $p fftlen]
    set rate [dict get $sound rate]
    set start [intervalStart $sound $randLines $k]
    set startS [seconds $start $fftlen $rate]
    set clock ""
    if {[dict exists $sound start_time]} {
        set clock [clockTime [dict get $sound start_time] $startS]
    }
    set cells [list [dict get $sound path] [dict get $p sndName] $k $clock $startS \
        [seconds [expr {$start + [dict get $p tInt]}] $fftlen $rate] \
        [expr {$start * $fftlen}] [expr {($start + [dict get $p tInt]) * $fftlen}] \
        [expr {[dict get $p tInt] * $fftlen}] [seconds [dict get $p tInt] $fftlen $rate] \
        $powSum $freqSum $shannon $aciSum $aciIf $lev]
    variable intervalColumns
    set columns $intervalColumns
    if {$alpha} {
        variable alphaColumns
        lappend cells {*}[lindex $alphaRows $k]
        lappend columns {*}$alphaColumns
    }
    puts $out [csvLine $columns $cells]
}

# The wall-clock time seconds after an ISO 8601 start, to the millisecond,
# with the start's offset; empty without a start.
proc ::orvale::tables::clockTime {startTime seconds} {
    if {![regexp {^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(.*)$} $startTime -> wall offset]
            || [catch {clock scan $wall -format %Y-%m-%dT%H:%M:%S -gmt 1} base]} {
        return ""
    }
    set ms [expr {round($seconds * 1000)}]
    set t [expr {$base + $ms / 1000}]
    return "[clock format $t -format %Y-%m-%dT%H:%M:%S -gmt 1].[format %03d [expr {$ms % 1000}]]$offset"
}

# summary.csv values from a Summary.txt row alone.
proc ::orvale::tables::shadowedValues {commandRow} {
    variable commandSummary
    set values [dict create n_intervals ""]
    foreach {theirs ours} $commandSummary {
        set cell ""
        if {[dict exists $commandRow $theirs]} {
            set cell [dict get $commandRow $theirs]
        }
        # The command prints integer sums of lev cells with "%f".
        if {$ours in {lev_sum levDiff_sum} && [regexp {^(\d+)\.0+$} $cell -> whole]} {
            set cell $whole
        }
        dict set values $ours $cell
    }
    return $values
}

# Differences between the values read from the per-file tables and the
# command's Summary.txt row beyond what six-decimal cells explain.
proc ::orvale::tables::crossCheck {sound values commandRow} {
    variable commandSummary
    set p [dict get $sound params]
    set n [dict get $values n_intervals]
    set nBins [expr {max(0, [dict get $p frEnd] - [dict get $p frStart])}]
    # Each printed cell is off by at most half a unit of the sixth decimal.
    set slack [dict create aci_total [expr {($nBins + 2) * 5e-7}] \
        shannon_sum [expr {($n + 2) * 5e-7}] aciIf_total [expr {($n + 2) * 5e-7}]]
    set problems {}
    foreach {theirs ours} $commandSummary {
        if {![dict exists $commandRow $theirs]} continue
        set a [dict get $values $ours]
        set b [dict get $commandRow $theirs]
        if {[dict exists $slack $ours]} {
            set same [expr {$a eq $b || ([string is double -strict $a] && [string is double -strict $b]
                && ![string match -nocase *nan* "$a$b"] && abs($a - $b) <= [dict get $slack $ours])}]
        } elseif {$ours in {power_total occupancy_total lev_sum levDiff_sum}} {
            set same [expr {[string is double -strict $b] && $a == $b}]
        } else {
            set same [expr {$a eq $b}]
        }
        if {!$same} {
            lappend problems "[dict get $sound path]: $ours $a in summary.csv, $theirs $b in Summary.txt"
        }
    }
    return $problems
}

# Writes a file whole or not at all: body fills the channel in varName, a
# new temporary file beside path that then replaces it. A run that fails
# half-way through a table leaves the earlier table as it was.
proc ::orvale::tables::replaceFile {varName path body} {
    upvar 1 $varName f
    if {[file isdirectory $path]} {
        fail "cannot write $path: it is a directory"
    }
    # Opened exclusively under a random name: no entry of the same name,
    # a result directory included, is ever written into or replaced.
    for {set try 0} {1} {incr try} {
        set tmp [format "%s.%08x.part" $path [expr {int(rand() * 0xffffffff)}]]
        if {![catch {open $tmp {WRONLY CREAT EXCL}} f]} break
        if {[lindex $::errorCode 1] ne "EEXIST" || $try > 100} {
            fail "cannot write $path: [lindex $::errorCode end]"
        }
    }
    try {
        fconfigure $f -encoding utf-8 -translation lf
        uplevel 1 $body
        close $f
        file rename -force $tmp $path
    } on error {message options} {
        catch {close $f}
        file delete $tmp
        return -options $options $message
    }
}

# A cell as a spreadsheet may show it: text beginning with = + - @ (or a
# tab, carriage return or quote) would be read as a formula, so it gets a
# leading quote, the spreadsheets' own mark for text. Numbers (-0.5) stay
# numbers; "-inf" is no number to a spreadsheet, and never one in these
# files (see csvCell).
proc ::orvale::tables::safeCell {cell} {
    if {[regexp {^[-=+@\t\r']} $cell]
            && ![regexp -nocase {^[-+]?(\d+\.?\d*|\.\d+)(e[-+]?\d+)?$} $cell]} {
        return '$cell
    }
    return $cell
}

# The cell as written before safeCell quoted it.
proc ::orvale::tables::cellText {cell} {
    if {[regexp {^'[-=+@\t\r']} $cell]} {
        return [string range $cell 1 end]
    }
    return $cell
}

# A cell of the given column as written. A number column's infinite or
# undefined value (the command prints "inf", "-inf", "nan", "-nan") is an
# empty cell: spreadsheets, R's read.csv and pandas all read that as missing
# and keep the column numeric, where "inf" would make it text in a
# spreadsheet and "nan" a string in R. The command's own tables keep the
# value. A text column keeps every cell, a file named "nan" included.
proc ::orvale::tables::csvCell {column cell} {
    variable textColumns
    if {$column ni $textColumns && [regexp -nocase {^[-+]?(inf|infinity|nan)$} $cell]} {
        return ""
    }
    return [safeCell $cell]
}

# One CSV line of cells under the given columns; every row of summary.csv and
# intervals.csv is one.
proc ::orvale::tables::csvLine {columns cells} {
    csv::join [lmap column $columns cell $cells {csvCell $column $cell}]
}

proc ::orvale::tables::writeCsv {path header rows} {
    replaceFile f $path {
        puts $f [csv::join $header]
        foreach row $rows {
            puts $f [csvLine $header $row]
        }
    }
}

# Writes summary.csv and intervals.csv into resultsDir; returns the
# warnings of build. alpha as for build. Leaves in alphaNotes, for run.log,
# {path shared interpolated} of each sound whose standard indices it wrote.
proc ::orvale::tables::write {resultsDir sounds randLines summaryRows {alpha {}}} {
    variable summaryColumns
    variable intervalColumns
    variable alphaColumns
    variable alphaNotes {}
    set extra [expr {[llength $alpha] ? $alphaColumns : {}}]
    # intervals.csv grows with the recordings: its rows are written as they
    # are read, and it replaces the old one only when whole, with summary.csv.
    replaceFile out [file join $resultsDir intervals.csv] {
        puts $out [csv::join [concat $intervalColumns $extra]]
        lassign [build $resultsDir $sounds $randLines $summaryRows $out $alpha] summary warnings
        writeCsv [file join $resultsDir summary.csv] [concat $summaryColumns $extra] $summary
    }
    return $warnings
}

# A CSV file written by writeCsv as a list of dicts keyed by its header.
proc ::orvale::tables::readCsv {path} {
    set records {}
    foreachCsvRecord record $path {
        lappend records $record
    }
    return $records
}

# The records of a CSV file written by writeCsv, read a line at a time, each
# as a dict keyed by the header, in varName for the body.
proc ::orvale::tables::foreachCsvRecord {varName path body} {
    upvar 1 $varName record
    if {![file exists $path]} {
        fail "no $path: analyse the recordings with orvale first"
    }
    set f [open $path r]
    try {
        fconfigure $f -encoding utf-8
        set header {}
        set pending ""
        while {[gets $f line] >= 0} {
            # A quoted field may hold a line feed.
            if {$pending eq ""} {
                set pending $line
            } else {
                append pending \n $line
            }
            if {![csv::iscomplete $pending]} {
                continue
            }
            set cells [csv::split $pending]
            set empty [expr {$pending eq ""}]
            set pending ""
            if {$empty} {
                continue
            }
            if {$header eq ""} {
                set header $cells
                continue
            }
            set record {}
            foreach name $header value $cells {
                dict set record $name [cellText $value]
            }
            uplevel 1 $body
        }
    } finally {
        close $f
    }
}

# --- run.log ---------------------------------------------------------------

# A command line as a person would type it again.
proc ::orvale::tables::shellQuote {words} {
    join [lmap w $words {
        if {![regexp {^[-A-Za-z0-9_./:=+,@%]+$} $w]} {
            set w "'[string map [list ' {'\''}] $w]'"
        }
        set w
    }] " "
}

# results/run.log: what was run, where and when, the progress of the sounds
# and what the run appended to the command's trace files. log is the dict
# that the front end gathers around the run.
proc ::orvale::tables::writeRunLog {resultsDir log} {
    set when {{seconds} {clock format $seconds -format "%Y-%m-%d %H:%M:%S"}}
    set lines [list \
        "orvale [package present Orvale], Tcl [info patchlevel], Snack [package present snack]" \
        "command: orvale [shellQuote [dict get $log argv]]" \
        "directory: [dict get $log directory]" \
        "started: [apply $when [dict get $log began]]" \
        "ended: [apply $when [dict get $log ended]]"]
    if {[dict exists $log error]} {
        lappend lines "failed after [dict get $log done] of [dict get $log sounds] sounds:\
            [dict get $log error]"
    } else {
        lappend lines "analysed: [dict get $log sounds] sounds"
    }
    if {[dict exists $log engine] && [dict get $log engine] eq "native"} {
        set used [dict get $log engines]
        set native [llength [lsearch -all -index 1 $used native]]
        lappend lines "spectra: native for $native of [llength $used] sounds"
        foreach sound $used {
            lassign $sound file engine why
            if {$engine ne "native"} {
                lappend lines "spectra of $file: $engine ($why)"
            }
        }
    } elseif {[dict exists $log engine]} {
        lappend lines "spectra: [dict get $log engine]"
    }
    if {[dict exists $log alpha] && [llength [dict get $log alpha]]} {
        lappend lines {*}[alphaLogLines [dict get $log alpha]]
    }
    if {[dict exists $log skipped] && [llength [dict get $log skipped]]} {
        lappend lines "skipped (--skip-bad):" {*}[lmap line [dict get $log skipped] {
            string cat "  " $line
        }]
    }
    lappend lines "" {*}[dict get $log progress]
    dict for {name text} [dict get $log traces] {
        if {$text ne ""} {
            lappend lines "" "--- $name (this run)" [string trimright $text \n]
        }
    }
    replaceFile f [file join $resultsDir run.log] {
        puts $f [join $lines \n]
    }
}

# run.log's lines on the standard indices, from the alphaNotes of write:
# how many sounds had them from the command's own frames, and the ADI/AEI
# cells shared out at the threshold (0: ADI and AEI are exact).
proc ::orvale::tables::alphaLogLines {notes} {
    set shared 0
    set total 0
    set each {}
    foreach note $notes {
        lassign $note file fromCommand interpolated
        set cells 0
        set intervals 0
        foreach n $interpolated {
            incr cells $n
            incr intervals [expr {$n > 0}]
        }
        incr total $cells
        if {$fromCommand eq "1"} {
            incr shared
        } else {
            lappend each "standard indices of $file: from a pass of their own over its frames"
        }
        if {$cells} {
            lappend each "standard indices of $file: $cells ADI/AEI cells shared out at the threshold,\
                in $intervals of [llength $interpolated] intervals"
        }
    }
    list "standard indices: from the command's own frames for $shared of [llength $notes] sounds;\
        $total ADI/AEI cells shared out at the threshold" {*}$each
}

# The text of results/run.log, or empty when the tree has none.
proc ::orvale::tables::runLog {resultsDir} {
    set path [file join $resultsDir run.log]
    if {![file exists $path]} {
        return ""
    }
    set f [open $path r]
    try {
        fconfigure $f -encoding utf-8
        return [read $f]
    } finally {
        close $f
    }
}
