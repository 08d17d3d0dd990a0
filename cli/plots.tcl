# plots.tcl: PNG pictures of a result tree, drawn by gnuplot.
#
#   results/plots/NAME_aci.png     ACI per interval and frequency (_surf.txt)
#   results/plots/NAME_series.png  Shannon, ACI over the band and ACI-If total
#                                  per interval
#   results/plots/NAME_alpha.png   the standard indices per interval, when computed
#   results/plots/batch.png        per-file indices per recording (two or more)
#   results/plots/day-*, season-*, daymap-*  the season pictures (season.tcl)
#
# Everything comes from summary.csv, intervals.csv and the per-file tables,
# so a tree can be redrawn at any time. One gnuplot process draws them all.
# In a batch of more than perRecordingLimit recordings, only the recordings
# without a start time get pictures of their own: the season pictures show
# the others.

# The season pictures share this module's quoting and terminal.
source [file join [file dirname [info script]] season.tcl]

namespace eval ::orvale::plots {
    variable terminal {set terminal pngcairo noenhanced font ",10" size}
    variable soundSize {900,420}
    variable seriesSize {900,600}
    variable batchSize {1000,780}
    variable perRecordingLimit 48
    # A colour scale that stays readable in grey and for colour-blind readers.
    variable palette {set palette defined (0 '#440154', 0.25 '#3b528b', 0.5 '#21918c', 0.75 '#5ec962', 1 '#fde725')}
    # Columns of the batch plot: summary.csv column, panel title.
    variable batchPanels {
        aci_total   {ACI total (no unit)}
        shannon_sum {Shannon index, sum over intervals (nats)}
        aciIf_total {ACI-If total (no unit)}
        evenness    {evenness, inverse Simpson over bins (bins)}
        levRapp     {levRapp (ratio)}
        power_total {power total (linear magnitude)}
    }
}

proc ::orvale::plots::requireGnuplot {} {
    if {[auto_execok gnuplot] eq ""} {
        return -code error -errorcode {ORVALE FAIL} \
            "gnuplot is not installed (Debian package gnuplot-nox); plots and the report need it"
    }
}

# A gnuplot string literal that holds any text as data. Every byte outside a
# plain set is an octal escape in double quotes: no newline can end the
# command (a next line starting with ! is a shell command), and no backquote
# runs one, since gnuplot substitutes backquotes inside double quotes.
proc ::orvale::plots::quote {text} {
    set out "\""
    foreach byte [split [encoding convertto utf-8 $text] ""] {
        if {[regexp {^[A-Za-z0-9 _.,:/+=()\[\]-]$} $byte]} {
            append out $byte
        } else {
            append out [format "\\%03o" [scan $byte %c]]
        }
    }
    return "$out\""
}

# A name shown in a plot: control characters (a newline in a file name)
# become blanks.
proc ::orvale::plots::label {text} {
    quote [regsub -all {[\x00-\x1f\x7f]} $text " "]
}

# A tick label, which gnuplot reads as a format: % is doubled.
proc ::orvale::plots::ticLabel {text} {
    label [string map {% %%} $text]
}

# A number for gnuplot, or NaN for a cell that is none ("inf", "nan", empty).
proc ::orvale::plots::number {cell} {
    if {[regexp {^[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$} $cell]
            && [string is double -strict $cell]} {
        return $cell
    }
    return NaN
}

# The rows of summary.csv that the plots and the report rely on. A received
# tree is not trusted: its sndBase names a file under results/ and plots/,
# and its counts go into gnuplot's commands.
proc ::orvale::plots::checkSummary {resultsDir sounds} {
    set row 1
    foreach sound $sounds {
        incr row
        set where "[file join $resultsDir summary.csv], line $row"
        foreach column $::orvale::tables::summaryColumns {
            if {![dict exists $sound $column]} {
                return -code error -errorcode {ORVALE FAIL} "$where: no $column column"
            }
        }
        set base [dict get $sound sndBase]
        if {[string first / $base] >= 0 || $base in {. ..}} {
            return -code error -errorcode {ORVALE FAIL} \
                "$where: sndBase \"$base\" is not the base name of a sound file"
        }
        foreach column {n_intervals frStart frEnd rate_hz fftlen} {
            set value [dict get $sound $column]
            if {![regexp {^-?[0-9]{1,12}$} $value] && !($column eq "n_intervals" && $value eq "")} {
                return -code error -errorcode {ORVALE FAIL} \
                    "$where: $column \"$value\" is not a whole number"
            }
        }
        if {[dict get $sound rate_hz] <= 0 || [dict get $sound fftlen] <= 0} {
            return -code error -errorcode {ORVALE FAIL} \
                "$where: rate_hz and fftlen must be positive"
        }
    }
}

proc ::orvale::plots::placeholder {text} {
    return [list \
        "set label 1 [quote $text] at graph 0.5, graph 0.5 center" \
        "unset colorbox" \
        "plot \[0:1\] \[0:1\] NaN notitle" \
        "unset label 1" "set colorbox"]
}

# Script lines for the ACI surface of one sound.
proc ::orvale::plots::surface {resultsDir sound output} {
    variable terminal
    variable soundSize
    set base [dict get $sound sndBase]
    set n [dict get $sound n_intervals]
    set frStart [dict get $sound frStart]
    set nBins [expr {[dict get $sound frEnd] - $frStart}]
    set binHz [expr {double([dict get $sound rate_hz]) / [dict get $sound fftlen]}]
    set surf [::orvale::tables::perFilePath $resultsDir $base _surf.txt]
    variable palette
    set lines [list "reset" "$terminal $soundSize" $palette "set output [quote $output]" \
        "set title [label "$base: acoustic complexity (ACI) per interval and frequency"]" \
        "set xlabel 'interval k (count, in order analysed)'" "set ylabel 'frequency (Hz)'" \
        "set cblabel 'ACI (no unit)'"]
    if {$n eq "" || $n < 1 || $nBins < 1 || ![file exists $surf]} {
        return [concat $lines [placeholder "no interval analysed"]]
    }
    set low [expr {($frStart - 0.5) * $binHz}]
    set high [expr {($frStart + $nBins - 0.5) * $binHz}]
    lappend lines "set xrange \[-0.5:[expr {$n - 0.5}]\]" "set yrange \[$low:$high\]" \
        "set tics out" "set xtics nomirror" "set ytics nomirror"
    set y "((\$2 + $frStart) * $binHz)"
    if {$n >= 2 && $nBins >= 2} {
        lappend lines "plot [quote $surf] using 1:$y:3 with image notitle"
    } else {
        # gnuplot's image wants a grid of two by two at least.
        lappend lines "set style fill solid 1.0 noborder" \
            "plot [quote $surf] using 1:$y:(0.5):([expr {$binHz / 2}]):3\
                with boxxyerror lc palette notitle"
    }
    return $lines
}

# Script lines for the per-interval series of one sound; rows are its
# intervals.csv rows.
proc ::orvale::plots::series {sound rows output block} {
    variable terminal
    variable seriesSize
    set base [dict get $sound sndBase]
    set lines [list "reset" "$terminal $seriesSize" "set output [quote $output]"]
    if {![llength $rows]} {
        lappend lines "set title [label "$base: indices per interval"]"
        return [concat $lines [placeholder "no interval analysed"]]
    }
    # Random intervals are analysed in draw order; the lines follow time.
    set data [lsort -real -index 0 [lmap r $rows {
        set start [number [dict get $r start_s]]
        if {$start eq "NaN"} continue
        set aci NaN
        if {[dict exists $r aci_sum]} {
            set aci [number [dict get $r aci_sum]]
        }
        list $start [number [dict get $r shannon]] $aci [number [dict get $r aciIf_total]]
    }]]
    # Axes from zero: a steady sound must look steady.
    lappend lines "$block << EOD" {*}[lmap d $data {join $d \t}] "EOD" \
        "set multiplot layout 3,1 title [label "$base: indices per interval (axes from 0)"]" \
        "set lmargin 12" "set grid" "set yrange \[0:*\]" "set offsets 0, 0, graph 0.1, 0" \
        "set ytics format '%g'" "unset xlabel" \
        "set ylabel 'Shannon (nats)'" \
        "plot $block using 1:2 with linespoints pt 7 ps 0.6 lc rgb '#21918c' notitle" \
        "set ylabel 'ACI, band (no unit)'" \
        "plot $block using 1:3 with linespoints pt 7 ps 0.6 lc rgb '#5ec962' notitle" \
        "set ylabel 'ACI-If (no unit)'" "set xlabel 'interval start (s from the start of the file)'" \
        "plot $block using 1:4 with linespoints pt 7 ps 0.6 lc rgb '#3b528b' notitle" \
        "unset multiplot" "undefine $block"
    return $lines
}

# Script lines for the standard indices of one sound per interval: ADI,
# BI, and the indices that lie in [-1, 1] together.
proc ::orvale::plots::alphaSeries {sound rows output block} {
    variable terminal
    variable soundSize
    set base [dict get $sound sndBase]
    set data [lsort -real -index 0 [lmap r $rows {
        set start [number [dict get $r start_s]]
        if {$start eq "NaN"} continue
        concat $start [lmap c {adi bi aei ndsi hf ht h} {number [dict get $r $c]}]
    }]]
    set lines [list "reset" "$terminal $soundSize" "set output [quote $output]"]
    if {![llength $data]} {
        lappend lines "set title [label "$base: standard indices per interval"]"
        return [concat $lines [placeholder "no interval analysed"]]
    }
    set style "with linespoints pt 7 ps 0.5"
    lappend lines "$block << EOD" {*}[lmap d $data {join $d \t}] "EOD" \
        "set multiplot layout 3,1 title [label "$base: standard indices per interval"]" \
        "set lmargin 12" "set rmargin 14" "set grid" "unset xlabel" \
        "set ylabel 'ADI'" "plot $block using 1:2 $style lc rgb '#21918c' notitle" \
        "set ylabel 'BI'" "plot $block using 1:3 $style lc rgb '#3b528b' notitle" \
        "set ylabel 'AEI, NDSI, H'" "set xlabel 'interval start (s)'" "set yrange \[-1.05:1.05\]" \
        "set key outside right top vertical maxrows 5" \
        "plot $block using 1:4 $style lc rgb '#440154' title 'AEI',\
              $block using 1:5 $style lc rgb '#fde725' title 'NDSI',\
              $block using 1:6 $style lc rgb '#35b779' title 'Hf',\
              $block using 1:7 $style lc rgb '#31688e' title 'Ht',\
              $block using 1:8 $style lc rgb '#e16462' title 'H'" \
        "unset multiplot" "undefine $block"
    return $lines
}

# Script lines for the batch plot: the per-file indices of every sound,
# against start time when every name carries one, else in list order.
proc ::orvale::plots::batch {sounds output} {
    variable terminal
    variable batchSize
    variable batchPanels
    set lines [list "reset" "$terminal $batchSize" "set output [quote $output]"]
    # Against time when every row has a start time that reads as one.
    set times [lmap s $sounds {::orvale::season::wallClock [dict get $s start_time]}]
    set timed [expr {"" ni $times}]
    set data {}
    set index 0
    foreach s $sounds t $times {
        incr index
        set x [expr {$timed ? $t : $index}]
        lappend data [join [concat $x [lmap {column title} $batchPanels {
            number [dict get $s $column]
        }]] \t]
    }
    set title "Per-file indices of [llength $sounds] recordings"
    lappend lines {$batch << EOD} {*}$data "EOD" "set grid" "set key off" \
        "set offsets graph 0.05, graph 0.05, 0, graph 0.1" "set yrange \[0:*\]"
    if {$timed} {
        # At most seven labels per panel, turned: they never overlap.
        set span [expr {max(1, [tcl::mathfunc::max {*}$times] - [tcl::mathfunc::min {*}$times])}]
        set step 60
        foreach s {60 300 900 1800 3600 7200 10800 21600 43200 86400 172800 604800 1209600 2592000} {
            set step $s
            if {$span / $s <= 6} break
        }
        # The year goes to the axis label when all starts share it.
        set years [lsort -unique [lmap t $times {clock format $t -format %Y -gmt 1}]]
        set format [expr {[llength $years] == 1 ? "%m-%d %H:%M" : "%Y-%m-%d %H:%M"}]
        set year [expr {[llength $years] == 1 ? "[lindex $years 0], " : ""}]
        lappend lines "set xdata time" "set timefmt '%s'" "set format x [quote $format]" \
            "set xtics $step rotate by 35 right" "set lmargin 12" \
            "set xlabel [quote "recording start (${year}recorder's clock)"]"
        append title ", by recording start; y axes from 0"
    } else {
        lappend lines "set xrange \[0.5:[expr {[llength $sounds] + 0.5}]\]"
        append title ", in list order; y axes from 0"
        lappend lines "set xlabel 'recording (list order)'"
        if {[llength $sounds] <= 24} {
            set i 0
            set tics [lmap s $sounds {
                string cat [ticLabel [dict get $s sndBase]] " " [incr i]
            }]
            lappend lines "set xtics ([join $tics {, }]) rotate by 30 right"
        }
    }
    lappend lines "set multiplot layout 3,2 title [quote $title]"
    set column 1
    foreach {name title} $batchPanels {
        incr column
        lappend lines "set title [quote $title]" "set ylabel [quote ([lindex [split $title (] end]]" \
            "plot \$batch using 1:$column with points pt 7 ps 1.2 lc rgb '#3b528b'"
    }
    lappend lines "unset multiplot" {undefine $batch}
    return $lines
}

# Draws every plot of the tree in resultsDir into resultsDir/plots and
# returns how many PNG files were written. gnuplot draws into temporary
# files beside them, renamed over the old plots once it has succeeded.
proc ::orvale::plots::draw {resultsDir} {
    requireGnuplot
    set sounds [::orvale::tables::readCsv [file join $resultsDir summary.csv]]
    checkSummary $resultsDir $sounds
    set byKey {}
    foreach row [::orvale::tables::readCsv [file join $resultsDir intervals.csv]] {
        if {![dict exists $row file] || ![dict exists $row sndBase] || ![dict exists $row start_s]} continue
        dict lappend byKey [list [dict get $row file] [dict get $row sndBase]] $row
    }
    set dir [file join $resultsDir plots]
    file mkdir $dir
    set script {}
    # Final path, temporary path, in drawing order.
    set outputs {}
    set index 0
    foreach sound $sounds {
        incr index
        if {![ownPictures $sounds $sound]} continue
        set base [dict get $sound sndBase]
        set key [list [dict get $sound file] $base]
        set rows {}
        if {[dict exists $byKey $key]} {
            set rows [dict get $byKey $key]
        }
        lassign [files $resultsDir $base] aci series
        set aciTmp "$dir/.drawing-$index-aci.png.part"
        set seriesTmp "$dir/.drawing-$index-series.png.part"
        lappend script {*}[surface $resultsDir $sound $aciTmp] \
            {*}[series $sound $rows $seriesTmp "\$s$index"]
        lappend outputs $aci $aciTmp $series $seriesTmp
        # The standard indices, when the run computed them.
        if {[dict exists $sound adi]} {
            set alphaTmp "$dir/.drawing-$index-alpha.png.part"
            lappend script {*}[alphaSeries $sound $rows $alphaTmp "\$a$index"]
            lappend outputs [alphaFile $resultsDir $base] $alphaTmp
        }
    }
    if {[llength $sounds] > 1} {
        set tmp "$dir/.drawing-batch.png.part"
        lappend script {*}[batch $sounds $tmp]
        lappend outputs [file join $dir batch.png] $tmp
    }
    # gnuplot would write through a link left under such a name.
    file delete {*}[lmap {output tmp} $outputs {set tmp}]
    lassign [::orvale::season::script $resultsDir $sounds $byKey $dir] lines more temps
    lappend script {*}$lines "unset output"
    lappend outputs {*}$more
    file delete {*}[lmap {output tmp} $more {set tmp}]
    # Season pictures of an earlier run that this one does not redraw.
    set fresh [lmap {output tmp} $more {file tail $output}]
    foreach old [glob -nocomplain -tails -directory $dir -- day-*.png season-*.png daymap-*.png] {
        if {$old ni $fresh} {
            file delete [file join $dir $old]
        }
    }
    set failed [catch {exec gnuplot << [join $script \n] 2>@1} message]
    file delete {*}$temps
    set written {}
    foreach {output tmp} $outputs {
        if {!$failed && [file exists $tmp] && [file size $tmp] > 0} {
            file rename -force $tmp $output
            dict set written $output 1
        }
        file delete $tmp
    }
    if {$failed} {
        return -code error -errorcode {ORVALE FAIL} "gnuplot failed: $message"
    }
    return [dict size $written]
}

# True when a recording gets its own ACI picture and series.
proc ::orvale::plots::ownPictures {sounds sound} {
    variable perRecordingLimit
    expr {[llength $sounds] <= $perRecordingLimit
        || [::orvale::season::wallClock [dict get $sound start_time]] eq ""}
}

# The plot of one sound's standard indices per interval.
proc ::orvale::plots::alphaFile {resultsDir sndBase} {
    return "[file join $resultsDir plots]/${sndBase}_alpha.png"
}

# The plots of one sound and of the batch that exist in a tree, for the report.
proc ::orvale::plots::files {resultsDir sndBase} {
    # Joined as text: file join would take a name starting with ~ for a home directory.
    set dir [file join $resultsDir plots]
    list "$dir/${sndBase}_aci.png" "$dir/${sndBase}_series.png"
}
