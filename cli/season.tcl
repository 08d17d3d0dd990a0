# season.tcl: pictures of a season, per site, from the tables a run wrote.
#
#   plots/day-S-SITE-DATE.png   long-duration false-colour spectrogram of one day
#   plots/season-S-SITE.png     all days of the site side by side, at reduced height
#   plots/daymap-S-SITE.png     per-interval indices by day (rows) and time of day
#
# S numbers the sites in name order; SITE is the site's name with anything
# but letters, digits, - and _ made _. A column is one analysed interval
# placed at its clock time (the recorder's wall clock: start_time plus the
# interval's start_s), so a stretch without recordings stays empty. A row is
# one FFT bin of the band. Colours: red the interval's ACI in the bin, green
# the fraction of its frames above filtro (_freq.txt / frames), blue its mean
# magnitude in dB (20 log10 of _pow.txt / frames); each scaled between the 2nd
# and 98th percentile of all the site's interval-bin values, so that days
# compare. Recordings without a start time are left out and named.

namespace eval ::orvale::season {
    # Widest day picture, in columns; a finer interval step is averaged.
    variable maxDayColumns 1440
    # Day pictures are widened by whole pixels up to this width.
    variable dayWidth 1440
    variable maxRows 512
    variable dayHeight 256
    variable stripColumns 1800
    variable stripRows 64
    variable stripHeight 128
    variable lowPercentile 2
    variable highPercentile 98
    # At most this many values per colour go into the percentiles.
    variable sampleSize 200000
    # Not recorded: the colour no data pixel takes on its own.
    variable gap {255 255 255}
    # Per-interval indices of the maps: key, title with unit.
    variable mapPanels {
        shannon     {Shannon index (nats)}
        aci_sum     {ACI over the band (sum over bins)}
        aciIf_total {ACI-If total (sum over bin pairs)}
        lev         {level distance to the interval before (bins)}
    }
}

# The recorder's wall clock of a start_time ("YYYY-MM-DD HH:MM:SS" or ISO
# 8601 with T and an offset) as seconds counted as if it were UTC, or empty.
proc ::orvale::season::wallClock {startTime} {
    if {![regexp {^(\d{4}-\d{2}-\d{2})[T ](\d{2}:\d{2}:\d{2})} $startTime -> d t]} {
        return ""
    }
    # clock scan rolls 30 February over into March: a time that does not
    # come back unchanged does not exist.
    if {[catch {clock scan "$d $t" -format "%Y-%m-%d %H:%M:%S" -gmt 1} seconds]
            || [clock format $seconds -format "%Y-%m-%d %H:%M:%S" -gmt 1] ne "$d $t"} {
        return ""
    }
    return $seconds
}

# A dict's value for key, or empty. (expr's ?: would turn "007" into 7.)
proc ::orvale::season::cell {d key} {
    if {[dict exists $d $key]} {
        return [dict get $d $key]
    }
    return ""
}

proc ::orvale::season::safeName {site} {
    if {$site eq ""} {
        return all
    }
    string range [regsub -all {[^A-Za-z0-9_-]+} $site _] 0 39
}

# The numeric cells of one table line (an undefined ACI's blank dropped).
proc ::orvale::season::lineCells {line} {
    regexp -all -inline {[^\s]+} $line
}

proc ::orvale::season::percentile {sorted p} {
    if {![llength $sorted]} {
        return 0.0
    }
    lindex $sorted [expr {int(round($p / 100.0 * ([llength $sorted] - 1)))}]
}

# Reads what the pictures need. sounds: summary.csv rows; byKey: their
# intervals.csv rows by {file sndBase}. Returns a dict: sites (site name ->
# dict, see below) and leftOut (list of {file reason}).
# A site: nBins frStart binHz and intervals, each a list
#   clock length red green blue shannon aci_sum aciIf_total lev
# with red, green and blue binary float vectors over the bins.
proc ::orvale::season::gather {resultsDir sounds byKey} {
    set sites {}
    set collected {}
    set leftOut {}
    foreach sound $sounds {
        set file [dict get $sound file]
        set base [dict get $sound sndBase]
        set site [cell $sound site]
        set start [wallClock [dict get $sound start_time]]
        if {$start eq ""} {
            lappend leftOut [list $file "no start time"]
            continue
        }
        set key [list $file $base]
        set rows [::orvale::season::cell $byKey $key]
        if {![llength $rows]} {
            lappend leftOut [list $file "no analysed interval"]
            continue
        }
        set rate [dict get $sound rate_hz]
        set fftlen [dict get $sound fftlen]
        set frStart [dict get $sound frStart]
        set nBins [expr {[dict get $sound frEnd] - $frStart}]
        set binHz [expr {double($rate) / $fftlen}]
        if {$nBins < 1} {
            lappend leftOut [list $file "empty band"]
            continue
        }
        if {[dict exists $sites $site]} {
            set s [dict get $sites $site]
            if {[dict get $s nBins] != $nBins || [dict get $s frStart] != $frStart
                    || [dict get $s binHz] != $binHz} {
                lappend leftOut [list $file "band or bins differ from the site's first recording"]
                continue
            }
        } else {
            dict set sites $site [dict create nBins $nBins frStart $frStart binHz $binHz \
                intervals {}]
        }
        set tables {}
        set missing 0
        foreach suffix {_aci.txt _pow.txt _freq.txt} {
            set path [::orvale::tables::perFilePath $resultsDir $base $suffix]
            if {![file exists $path]} {
                set missing 1
                break
            }
            dict set tables $suffix [::orvale::tables::lines [::orvale::tables::slurp $path]]
        }
        if {$missing} {
            lappend leftOut [list $file "missing tables"]
            continue
        }
        set levPath [::orvale::tables::perFilePath $resultsDir $base _lev.txt]
        set lev {}
        if {[dict get $sound mode] eq "grid" && [file exists $levPath]} {
            set lev [lineCells [::orvale::tables::slurp $levPath]]
        }
        if {[catch {readIntervals $rows $tables $lev $nBins $rate $fftlen $start} intervals]} {
            lappend leftOut [list $file "tables disagree with intervals.csv"]
            continue
        }
        dict lappend collected $site {*}$intervals
    }
    dict for {site intervals} $collected {
        dict set sites $site intervals $intervals
    }
    return [dict create sites $sites leftOut $leftOut]
}

# The intervals of one recording (see gather) from its intervals.csv rows
# and its table lines; an error when they do not agree.
proc ::orvale::season::readIntervals {rows tables lev nBins rate fftlen start} {
    set intervals {}
    foreach row $rows {
        set k [dict get $row k]
        set startS [::orvale::plots::number [dict get $row start_s]]
        set endS [::orvale::plots::number [dict get $row end_s]]
        # A received tree is not trusted: times outside a recording's reach
        # would place it centuries away.
        if {![string is integer -strict $k] || $startS eq "NaN" || $endS eq "NaN"
                || $startS < 0 || $startS > 1e8 || $endS < $startS || $endS - $startS > 1e6} {
            error "interval $k"
        }
        set aci [lineCells [lindex [dict get $tables _aci.txt] $k]]
        set pow [lineCells [lindex [dict get $tables _pow.txt] $k]]
        set freq [lineCells [lindex [dict get $tables _freq.txt] $k]]
        if {[llength $aci] != $nBins || [llength $pow] != $nBins || [llength $freq] != $nBins} {
            error "interval $k"
        }
        set length [expr {$endS - $startS}]
        set frames [expr {max(1, int(round($length * $rate / $fftlen)))}]
        # Undefined or unreadable cells count as nothing; an ACI is below 2,
        # so a cell of ten digits and more is no ACI either.
        set aci [lmap v $aci {expr {[regexp {^[-+]?[0-9]{1,9}([.][0-9]*)?$} $v] ? $v : 0.0}}]
        set green [lmap f $freq {
            expr {[string is entier -strict $f] ? double($f) / $frames : 0.0}
        }]
        set blue [lmap p $pow {
            expr {[string is entier -strict $p] && $p > 0 ? 20.0 * log10(double($p) / $frames) : -999.0}
        }]
        set levCell NaN
        if {$k >= 1 && $k - 1 < [llength $lev]} {
            set levCell [::orvale::plots::number [lindex $lev $k-1]]
        }
        lappend intervals [list [expr {$start + $startS}] $length \
            [binary format f* $aci] [binary format f* $green] [binary format f* $blue] \
            [::orvale::plots::number [dict get $row shannon]] \
            [::orvale::plots::number [dict get $row aci_sum]] \
            [::orvale::plots::number [dict get $row aciIf_total]] $levCell]
    }
    return $intervals
}

# Lower and upper bounds of each colour over a site's intervals.
proc ::orvale::season::bounds {site} {
    variable sampleSize
    variable lowPercentile
    variable highPercentile
    set intervals [dict get $site intervals]
    set total [expr {[llength $intervals] * [dict get $site nBins]}]
    set stride [expr {max(1, $total / $sampleSize)}]
    set result {}
    foreach colour {red green blue} index {2 3 4} {
        set sample {}
        set at 0
        foreach interval $intervals {
            binary scan [lindex $interval $index] f* values
            if {$stride == 1} {
                lappend sample {*}$values
            } else {
                for {} {$at < [llength $values]} {incr at $stride} {
                    lappend sample [lindex $values $at]
                }
                incr at -[llength $values]
            }
        }
        # No power at all is no dB value.
        if {$colour eq "blue"} {
            set sample [lsearch -all -inline -real -not -exact $sample -999.0]
        }
        set sorted [lsort -real [lmap v $sample {
            if {$v ne "NaN" && ![string match -nocase *nan* $v]} {set v} else continue
        }]]
        dict set result $colour [list [percentile $sorted $lowPercentile] \
            [percentile $sorted $highPercentile]]
    }
    return $result
}

# Bytes of a vector between bounds lo and hi: 0 at or below lo, 255 at or
# above hi.
proc ::orvale::season::scale {values lo hi} {
    if {$hi <= $lo} {
        return [lmap v $values {expr {$v > $lo ? 255 : 0}}]
    }
    set f [expr {255.0 / ($hi - $lo)}]
    lmap v $values {
        expr {$v <= $lo ? 0 : $v >= $hi ? 255 : int(($v - $lo) * $f + 0.5)}
    }
}

# The mean of several equal-length float vectors, or every group of g
# neighbouring values of one.
proc ::orvale::season::meanOf {vectors} {
    if {[llength $vectors] == 1} {
        binary scan [lindex $vectors 0] f* sum
        return $sum
    }
    set sum {}
    foreach v $vectors {
        binary scan $v f* values
        if {![llength $sum]} {
            set sum $values
        } else {
            set sum [lmap a $sum b $values {expr {$a + $b}}]
        }
    }
    set n [llength $vectors]
    lmap a $sum {expr {$a / $n}}
}

proc ::orvale::season::group {values g} {
    if {$g <= 1} {
        return $values
    }
    set out {}
    for {set i 0} {$i < [llength $values]} {incr i $g} {
        set part [lrange $values $i [expr {$i + $g - 1}]]
        lappend out [expr {[tcl::mathop::+ {*}$part] / double([llength $part])}]
    }
    return $out
}

# RGB bytes of one picture column by column (each bottom-up), from lists of
# intervals per column; an empty column is the gap colour.
proc ::orvale::season::pixels {columns bounds nBins g} {
    variable gap
    set rows [expr {($nBins + $g - 1) / $g}]
    set empty [string repeat [binary format c3 $gap] $rows]
    lassign [dict get $bounds red] rLo rHi
    lassign [dict get $bounds green] gLo gHi
    lassign [dict get $bounds blue] bLo bHi
    set out ""
    foreach column $columns {
        if {![llength $column]} {
            append out $empty
            continue
        }
        set r [scale [group [meanOf [lmap i $column {lindex $i 2}]] $g] $rLo $rHi]
        set gr [scale [group [meanOf [lmap i $column {lindex $i 3}]] $g] $gLo $gHi]
        set b [scale [group [meanOf [lmap i $column {lindex $i 4}]] $g] $bLo $bHi]
        set bytes {}
        foreach x $r y $gr z $b {
            lappend bytes $x $y $z
        }
        append out [binary format c* $bytes]
    }
    return $out
}

# How a site's days are cut into columns: dict from, to (seconds of the
# day the site recorded in, whole hours), colSec, cols.
proc ::orvale::season::layout {site} {
    variable maxDayColumns
    set from 86400
    set to 0
    set lengths {}
    foreach interval [dict get $site intervals] {
        lassign $interval clock length
        set tod [expr {fmod($clock, 86400.0)}]
        set from [expr {min($from, $tod)}]
        set to [expr {max($to, min(86400, $tod + $length))}]
        lappend lengths $length
    }
    set from [expr {int($from) / 3600 * 3600}]
    set to [expr {min(86400, int(ceil($to / 3600.0)) * 3600)}]
    if {$to <= $from} {
        set to [expr {$from + 3600}]
    }
    set lengths [lsort -real $lengths]
    set colSec [lindex $lengths [expr {[llength $lengths] / 2}]]
    set colSec [expr {max($colSec, double($to - $from) / $maxDayColumns, 1e-3)}]
    set cols [expr {int(ceil(($to - $from) / $colSec - 1e-9))}]
    dict create from $from to $to colSec $colSec cols $cols
}

# The intervals of a site by day ("YYYY-MM-DD") and column of that day.
proc ::orvale::season::byDay {site layout} {
    set days {}
    dict with layout {}
    foreach interval [dict get $site intervals] {
        lassign $interval clock length
        set day [clock format [expr {int(floor($clock))}] -format %Y-%m-%d -gmt 1]
        set tod [expr {fmod($clock, 86400.0)}]
        # The columns whose middle the interval covers, or the one that
        # holds its own middle: an interval a hair shorter than a column
        # does not smear into the next.
        set c0 [expr {int(ceil(($tod - $from) / $colSec - 0.5))}]
        set c1 [expr {int(ceil(($tod + $length - $from) / $colSec - 0.5)) - 1}]
        if {$c1 < $c0} {
            set c0 [expr {int(floor(($tod + $length / 2.0 - $from) / $colSec))}]
            set c1 $c0
        }
        set c0 [expr {max(0, $c0)}]
        for {set c $c0} {$c <= min($c1, $cols - 1)} {incr c} {
            dict lappend days $day $c $interval
        }
    }
    # Back to day -> list of columns, each a list of intervals.
    set result {}
    foreach day [lsort [dict keys $days]] {
        set columns [lrepeat $cols {}]
        foreach {c interval} [dict get $days $day] {
            lset columns $c [linsert [lindex $columns $c] end $interval]
        }
        dict set result $day $columns
    }
    return $result
}

# Every date from the first to the last, so a day without recordings is
# a gap in the strip.
proc ::orvale::season::allDays {days} {
    set first [clock scan [lindex $days 0] -format %Y-%m-%d -gmt 1]
    set last [clock scan [lindex $days end] -format %Y-%m-%d -gmt 1]
    # Over ten years apart: a clock gone wrong more likely than a season.
    if {$last - $first > 3660 * 86400} {
        return $days
    }
    set out {}
    for {set t $first} {$t <= $last} {incr t 86400} {
        lappend out [clock format $t -format %Y-%m-%d -gmt 1]
    }
    return $out
}

proc ::orvale::season::hhmm {seconds} {
    format %02d:%02d [expr {int($seconds) / 3600}] [expr {int($seconds) % 3600 / 60}]
}

# Writes bytes to a new file that no link can stand in for.
proc ::orvale::season::writeData {path bytes} {
    file delete $path
    set f [open $path {WRONLY CREAT EXCL}]
    try {
        fconfigure $f -translation binary
        puts -nonewline $f $bytes
    } finally {
        close $f
    }
}

# Frequency tics in kHz for rows of g bins from frStart, scaled by kr pixels.
proc ::orvale::season::frequencyTics {site g kr rows} {
    set binHz [dict get $site binHz]
    set frStart [dict get $site frStart]
    set lowHz [expr {$frStart * $binHz}]
    set highHz [expr {($frStart + $rows * $g) * $binHz}]
    set span [expr {($highHz - $lowHz) / 1000.0}]
    set step 0.1
    foreach s {0.1 0.2 0.5 1 2 5 10 20 50} {
        set step $s
        if {$span / $s <= 8} break
    }
    set tics {}
    for {set f [expr {ceil($lowHz / 1000.0 / $step) * $step}]} {$f * 1000 <= $highHz + 1e-9} \
            {set f [expr {$f + $step}]} {
        set y [expr {(($f * 1000 - $lowHz) / $binHz / $g) * $kr - 0.5}]
        lappend tics "[::orvale::plots::quote [format %g $f]] $y"
    }
    return "set ytics out nomirror ([join $tics {, }])"
}

# The legend line: which quantity is which colour, and its bounds.
proc ::orvale::season::legend {bounds} {
    set parts {}
    foreach {colour name fmt} {
        red {ACI} %.3f green {occupancy (fraction of frames above filtro)} %.2f
        blue {mean magnitude (dB)} %.1f
    } {
        lassign [dict get $bounds $colour] lo hi
        lappend parts "$colour: $name [format $fmt $lo] to [format $fmt $hi]"
    }
    return "[join $parts {;  }]  (2nd to 98th percentile of the site; white: not recorded)"
}

# Script lines drawing one RGB picture: data is the path of column-major
# bytes, cols x rows pixels, each k x kr on screen.
proc ::orvale::season::rgbPicture {output data cols rows k kr xtics ytics title note {xlabel {}}} {
    set left 70
    set right 20
    set top 56
    set bottom [expr {$xlabel eq "" ? 70 : 90}]
    set w [expr {$cols * $k + 2}]
    set h [expr {$rows * $kr + 2}]
    # gnuplot spans the screen over width - 1 pixels: margins as fractions
    # of that put every column on a pixel of its own.
    set width [expr {$left + $w + $right}]
    set height [expr {$top + $h + $bottom}]
    set q ::orvale::plots::quote
    list "reset" "$::orvale::plots::terminal $width,$height" \
        "set output [$q $output]" "unset key" \
        "set lmargin at screen [expr {double($left) / ($width - 1)}]" \
        "set rmargin at screen [expr {double($left + $w) / ($width - 1)}]" \
        "set tmargin at screen [expr {1 - double($top) / ($height - 1)}]" \
        "set bmargin at screen [expr {1 - double($top + $h) / ($height - 1)}]" \
        "set xrange \[-1:[expr {$cols * $k + 1}]\]" \
        "set yrange \[-1:[expr {$rows * $kr + 1}]\]" \
        $xtics $ytics "set ylabel 'frequency (kHz)'" \
        "set xlabel [$q $xlabel]" \
        "set label 1 [::orvale::plots::label $title] at screen 0.01, screen [expr {1 - 18.0 / $height}] left" \
        "set label 2 [::orvale::plots::label $note] at screen 0.01, screen [expr {1 - 38.0 / $height}] left font ',9'" \
        "plot [$q $data] binary array=($cols,$rows) scan=yx format='%uchar%uchar%uchar'\
            origin=([expr {($k - 1) / 2.0}],[expr {($kr - 1) / 2.0}]) dx=$k dy=$kr with rgbimage"
}

# Script lines and files for one site: returns {lines outputs temporaries}
# where outputs are {final temporary} pairs.
proc ::orvale::season::siteScript {site number name dir leftOut} {
    variable dayWidth
    variable maxRows
    variable dayHeight
    variable stripColumns
    variable stripRows
    variable stripHeight
    set safe [safeName $name]
    set shown [expr {$name eq "" ? "all recordings" : "site $name"}]
    set layout [layout $site]
    set bounds [bounds $site]
    set days [byDay $site $layout]
    set cols [dict get $layout cols]
    set colSec [dict get $layout colSec]
    set from [dict get $layout from]
    set to [dict get $layout to]
    set nBins [dict get $site nBins]
    set lines {}
    set outputs {}
    set temps {}
    set note [legend $bounds]

    # Clock-hour tics every h hours, at most 25.
    set hours [expr {($to - $from) / 3600}]
    set every [expr {max(1, int(ceil($hours / 24.0)))}]
    set k [expr {max(1, $dayWidth / $cols)}]
    set g [expr {($nBins + $maxRows - 1) / $maxRows}]
    set rows [expr {($nBins + $g - 1) / $g}]
    set kr [expr {max(1, $dayHeight / $rows)}]
    set tics {}
    for {set t $from} {$t <= $to} {incr t [expr {3600 * $every}]} {
        lappend tics "[::orvale::plots::quote [hhmm $t]] [expr {($t - $from) / $colSec * $k - 0.5}]"
    }
    set xtics "set xtics out nomirror ([join $tics {, }])"
    set ytics [frequencyTics $site $g $kr $rows]
    set index 0
    dict for {day columns} $days {
        incr index
        set data "$dir/.drawing-season-$number-$index.bin"
        writeData $data [pixels $columns $bounds $nBins $g]
        lappend temps $data
        set tmp "$dir/.drawing-day-$number-$index.png.part"
        lappend lines {*}[rgbPicture $tmp $data $cols $rows $k $kr $xtics $ytics \
            "$shown, $day: long-duration false-colour spectrogram, one column per\
                [format %g $colSec] s" $note "clock time, hours (recorder's clock)"]
        lappend outputs "$dir/day-$number-$safe-$day.png" $tmp
    }

    # The strip: every day from the first to the last, merged to fit.
    set all [allDays [dict keys $days]]
    set total [expr {[llength $all] * $cols}]
    set m [expr {max(1, ($total + $stripColumns - 1) / $stripColumns)}]
    set gs [expr {($nBins + $stripRows - 1) / $stripRows}]
    set srows [expr {($nBins + $gs - 1) / $gs}]
    set skr [expr {max(1, $stripHeight / $srows)}]
    set merged {}
    set pending {}
    set count 0
    foreach day $all {
        if {![dict exists $days $day]} {
            # A day without recordings: its empty columns counted, not built.
            for {set n $cols} {$n > 0} {} {
                set take [expr {min($n, $m - $count)}]
                incr count $take
                incr n -$take
                if {$count == $m} {
                    lappend merged $pending
                    set pending {}
                    set count 0
                }
            }
            continue
        }
        foreach column [dict get $days $day] {
            lappend pending {*}$column
            if {[incr count] == $m} {
                lappend merged $pending
                set pending {}
                set count 0
            }
        }
    }
    if {$count} {
        lappend merged $pending
    }
    set scols [llength $merged]
    set sk [expr {max(1, $stripColumns / $scols)}]
    set data "$dir/.drawing-season-$number-strip.bin"
    writeData $data [pixels $merged $bounds $nBins $gs]
    lappend temps $data
    set label [expr {max(1, int(ceil([llength $all] / 30.0)))}]
    set tics {}
    set i 0
    foreach day $all {
        if {$i % $label == 0} {
            lappend tics "[::orvale::plots::quote $day] [expr {double($i * $cols) / $m * $sk - 0.5}]"
        }
        incr i
    }
    set stics "set xtics out nomirror rotate by 30 right ([join $tics {, }])"
    set tmp "$dir/.drawing-strip-$number.png.part"
    lappend lines {*}[rgbPicture $tmp $data $scols $srows $sk $skr $stics \
        [frequencyTics $site $gs $skr $srows] \
        "$shown: the season, [llength $all] days of [hhmm $from] to [hhmm $to] side by side" \
        $note "date (each day [hhmm $from] to [hhmm $to], recorder's clock)"]
    lappend outputs "$dir/season-$number-$safe.png" $tmp

    set tmp "$dir/.drawing-daymap-$number.png.part"
    lappend lines {*}[mapScript $tmp $days $cols $colSec $from $to $shown $leftOut $dir $number]
    lappend outputs "$dir/daymap-$number-$safe.png" $tmp
    lappend temps "$dir/.drawing-daymap-$number.bin"
    return [list $lines $outputs $temps]
}

# Day x time-of-day maps of the per-interval indices: one panel each.
proc ::orvale::season::mapScript {output days cols colSec from to shown leftOut dir number} {
    variable mapPanels
    variable dayWidth
    set dayList [dict keys $days]
    set nDays [llength $dayList]
    set panel [expr {max(100, min(300, $nDays * 14))}]
    set k [expr {max(1, $dayWidth / $cols)}]
    # One unit of padding each side, k pixels a unit: a column per pixel.
    set w [expr {($cols + 2) * $k}]
    set left 100
    set width [expr {$left + $w + 140}]
    set step [expr {$panel + 60}]
    set top 40
    set bottom [expr {[llength $leftOut] ? 60 : 30}]
    set height [expr {$top + 4 * $step + $bottom}]
    # One float array per panel, rows of days from the first on.
    set bytes ""
    set ranges {}
    foreach {key title} $mapPanels {
        set index [lsearch -exact {shannon aci_sum aciIf_total lev} $key]
        incr index 5
        set lo Inf
        set hi -Inf
        foreach day $dayList {
            foreach column [dict get $days $day] {
                set values {}
                foreach interval $column {
                    set v [lindex $interval $index]
                    if {$v ne "NaN"} {
                        lappend values $v
                    }
                }
                if {[llength $values]} {
                    set mean [expr {[tcl::mathop::+ {*}$values] / double([llength $values])}]
                    set lo [expr {min($lo, $mean)}]
                    set hi [expr {max($hi, $mean)}]
                    append bytes [binary format f $mean]
                } else {
                    append bytes [binary format f NaN]
                }
            }
        }
        # Three labelled tics on the colour bar: its ends and middle.
        if {$lo == Inf} {
            lassign {0.0 1.0} lo hi
        } elseif {$hi - $lo < 1e-9 * max(1.0, abs($hi))} {
            set lo [expr {$lo - 0.5}]
            set hi [expr {$hi + 0.5}]
        }
        lappend ranges [list $lo $hi]
    }
    set data "$dir/.drawing-daymap-$number.bin"
    writeData $data $bytes
    set q ::orvale::plots::quote
    set every [expr {max(1, int(ceil(($to - $from) / 3600 / 24.0)))}]
    set tics {}
    for {set t $from} {$t <= $to} {incr t [expr {3600 * $every}]} {
        lappend tics "[$q [hhmm $t]] [expr {($t - $from) / $colSec - 0.5}]"
    }
    set dayEvery [expr {max(1, int(ceil($nDays / double(max(1, $panel / 14)))))}]
    set ytics {}
    set i 0
    foreach day $dayList {
        if {$i % $dayEvery == 0} {
            lappend ytics "[$q $day] $i"
        }
        incr i
    }
    set lines [list "reset" "$::orvale::plots::terminal $width,$height" \
        "set output [$q $output]" $::orvale::plots::palette "unset key" \
        "set multiplot title [::orvale::plots::label "$shown: per-interval indices by day and time of day"]" \
        "set xrange \[-1.5:[expr {$cols + 0.5}]\]" \
        "set yrange \[[expr {$nDays - 0.5}]:-0.5\]" \
        "set xtics out nomirror ([join $tics {, }])" \
        "set ytics out nomirror ([join $ytics {, }])" \
        "set ylabel 'day'"]
    set offset 0
    set i 0
    foreach {key title} $mapPanels range $ranges {
        set y0 [expr {$top + $i * $step + 24}]
        lassign $range lo hi
        set mid [expr {($lo + $hi) / 2}]
        lappend lines "set cbrange \[$lo:$hi\]" \
            "set cbtics ([join [lmap v [list $lo $mid $hi] {string cat [$q [format %.4g $v]] " " $v}] {, }])" \
            "set lmargin at screen [expr {double($left) / ($width - 1)}]" \
            "set rmargin at screen [expr {double($left + $w) / ($width - 1)}]" \
            "set tmargin at screen [expr {1 - double($y0) / ($height - 1)}]" \
            "set bmargin at screen [expr {1 - double($y0 + $panel) / ($height - 1)}]" \
            "set title [$q $title]" \
            "set xlabel [expr {$i == 3 ? {'time of day, hours (recorder''s clock)'} : {''}}]" \
            "set colorbox user origin screen [expr {double($left + $w + 12) / $width}],\
                screen [expr {1 - double($y0 + $panel) / $height}] size screen\
                [expr {16.0 / $width}], screen [expr {double($panel) / $height}]" \
            "plot [$q $data] binary array=($cols,$nDays) format='%float' skip=$offset with image"
        incr offset [expr {$cols * $nDays * 4}]
        incr i
    }
    if {[llength $leftOut]} {
        set names [lmap l [lrange $leftOut 0 4] {file tail [lindex $l 0]}]
        set more [expr {[llength $leftOut] > 5 ? " and [expr {[llength $leftOut] - 5}] more" : ""}]
        lappend lines "set label 9 [::orvale::plots::label "Left out: [join $names {, }]$more"]\
            at screen 0.01, screen [expr {20.0 / $height}] left font ',9'" \
            "unset title" "unset xtics" "unset ytics" "unset border" "unset colorbox" \
            "set lmargin at screen 0" "set rmargin at screen 1" \
            "set tmargin at screen 1" "set bmargin at screen 0" \
            "plot \[0:1\] \[0:1\] NaN notitle"
    }
    lappend lines "unset multiplot"
    return $lines
}

# The sites that have a recording with a start time, in the order that
# numbers their pictures.
proc ::orvale::season::siteNames {sounds} {
    set names {}
    foreach sound $sounds {
        if {[wallClock [dict get $sound start_time]] ne ""} {
            dict set names [cell $sound site] 1
        }
    }
    lsort -dictionary [dict keys $names]
}

# Script lines for every site: {lines outputs temporaries leftOut}, outputs
# as {final temporary} pairs.
proc ::orvale::season::script {resultsDir sounds byKey dir} {
    set gathered [gather $resultsDir $sounds $byKey]
    set leftOut [dict get $gathered leftOut]
    set lines {}
    set outputs {}
    set temps {}
    set number 0
    foreach name [siteNames $sounds] {
        incr number
        if {![dict exists $gathered sites $name intervals]} continue
        set site [dict get $gathered sites $name]
        lassign [siteScript $site $number $name $dir $leftOut] l o t
        lappend lines {*}$l
        lappend outputs {*}$o
        lappend temps {*}$t
    }
    return [list $lines $outputs $temps $leftOut]
}

# The season pictures of a tree as the report shows them: a list of dicts
# site, strip, map, days (date -> path), from the files in plots/.
proc ::orvale::season::pictures {resultsDir sounds} {
    set dir [file join $resultsDir plots]
    set result {}
    set number 0
    foreach name [siteNames $sounds] {
        incr number
        set safe [safeName $name]
        set strip "$dir/season-$number-$safe.png"
        if {![file exists $strip]} continue
        set days {}
        foreach path [lsort [glob -nocomplain -directory $dir -- "day-$number-$safe-*.png"]] {
            if {[regexp {(\d{4}-\d{2}-\d{2})\.png$} $path -> day]} {
                dict set days $day $path
            }
        }
        lappend result [dict create site $name strip $strip \
            map "$dir/daymap-$number-$safe.png" days $days]
    }
    return $result
}
