# report.tcl: results/report.html, static pages that a browser opens from
# disk. For one recording, one page with everything in it: the per-file
# table, the settings, the plots (embedded as data URIs), the intervals and
# the run's trace. For a batch, report.html is an index (season pictures per
# site, the per-file table, sortable, the settings, problems found) linking
# to small pages in results/report-pages/: one per day, one per recording
# and the trace. Pages load nothing from outside the results directory.

namespace eval ::orvale::report {
    # Columns of the per-file table: summary.csv column, heading.
    variable indexColumns {
        sndBase         recording
        start_time      {start}
        duration_s      {duration (s)}
        n_intervals     intervals
        power_total     {power total}
        occupancy_total {occupancy total}
        aci_total       {ACI total}
        shannon_sum     {Shannon sum}
        aciIf_total     {ACI-If total}
        lev_sum         {lev sum}
        levDiff_sum     {levDiff sum}
        levRapp         levRapp
        evenness        evenness
    }
    variable settingColumns {
        sndBase      recording
        file         file
        rate_hz      {rate (Hz)}
        channels     channels
        channel      {channel analysed}
        fftlen       fftlen
        window       window
        preemph      preemph
        band_low_hz  {band from (Hz)}
        band_high_hz {band to (Hz)}
        frStart      frStart
        frEnd        frEnd
        interval_s   {interval (s)}
        step_s       {step (s)}
        filtro       filtro
        classiLev    classiLev
        mode         mode
    }
    variable intervalColumns {
        k           k
        start_s     {start (s)}
        end_s       {end (s)}
        shannon     Shannon
        aci_sum     {ACI sum}
        aciIf_total {ACI-If total}
    }
    # The standard indices, where the run computed them: column, heading.
    variable alphaColumns {
        adi ADI aei AEI bi BI ndsi NDSI hf Hf ht Ht h H
    }
    variable alphaGlossary {
        {ADI, AEI} {acoustic diversity and evenness: the share of each band's cells (by default 1 kHz bands up to 10 kHz) within 50 dB (by default) of the interval's loudest cell; ADI is the Shannon entropy of those shares, AEI their Gini coefficient (0 even, near 1 all in one band)}
        {BI} {bioacoustic index: the area of the mean level curve (dB) over its band (by default 2 to 8 kHz) above its lowest point, times the bin width in kHz}
        {NDSI} {normalized difference soundscape index: (biophony &minus; anthrophony) / (biophony + anthrophony), the mean power in 2&ndash;11 kHz against 1&ndash;2 kHz by default; from &minus;1 (machines) to 1 (animals)}
        {Hf, Ht, H} {spectral entropy of the mean spectrum, temporal entropy of the frames' energies, and their product, each from 0 (one bin or frame) to 1 (all equal)}
        {per recording} {in summary.csv the standard indices are the mean over the recording's intervals; an empty cell is an index not defined there (silence)}
    }
    # What a reader needs to read the per-file table; the full definitions
    # are in the project's docs/indices.md.
    variable glossary {
        {power total} {sum over the analysed intervals, frames and bins of the spectrum values above filtro (linear magnitudes, not dB)}
        {occupancy total} {number of (frame, bin) cells above filtro}
        {ACI total} {acoustic complexity index over time: per bin, the summed absolute change between consecutive frames divided by the bin's total, summed over bins and intervals}
        {Shannon sum} {spectral entropy -&Sigma; p ln p of each frame over the band, averaged over the interval's frames, summed over intervals}
        {ACI-If total} {the same complexity across frequency: differences between neighbouring bins, summed over bin pairs and intervals}
        {lev sum, levDiff sum, levRapp} {edit distances between the ACI level-class profiles of consecutive intervals, their changes, and levDiff sum / lev sum}
        {evenness} {inverse Simpson index of the ACI totals over the bins: 1 when one bin holds all complexity, the number of bins when all hold the same; not defined for a silent sound (an empty cell; inf in the command's tables)}
    }
    variable style {
        body { font: 14px/1.45 "DejaVu Sans", "Helvetica Neue", Arial, sans-serif; color: #1d2327; margin: 0 auto; max-width: 1180px; padding: 16px 24px 48px; background: #fbfbf8; }
        h1 { font-size: 24px; margin: 8px 0 2px; color: #17324d; }
        h2 { font-size: 19px; margin: 32px 0 8px; padding-bottom: 4px; border-bottom: 2px solid #21918c; color: #17324d; }
        h3 { font-size: 16px; margin: 24px 0 4px; }
        .meta { color: #5b6670; margin: 0 0 12px; }
        nav a { margin-right: 14px; color: #1f5f8b; }
        table { border-collapse: collapse; margin: 8px 0 12px; font-size: 13px; background: #fff; }
        th, td { border: 1px solid #d5d9dc; padding: 3px 8px; text-align: right; white-space: nowrap; }
        th { background: #e8f1f0; font-weight: 600; }
        td.text, th.text { text-align: left; }
        .scroll { overflow-x: auto; }
        img { display: block; max-width: 100%; margin: 6px 0; border: 1px solid #e1e4e6; background: #fff; }
        dt { font-weight: 600; margin-top: 6px; }
        dd { margin-left: 18px; color: #39434b; }
        pre { background: #f1f3f4; border: 1px solid #d5d9dc; padding: 10px; overflow-x: auto; font-size: 12px; }
        .note { color: #8a5a00; }
        summary { cursor: pointer; color: #1f5f8b; }
    }
}

# The run's trace as a page shows it, or a note that the tree has none.
proc ::orvale::report::traceHtml {resultsDir} {
    set log [::orvale::tables::runLog $resultsDir]
    if {$log eq ""} {
        return "<p class=\"note\">No run.log in this results directory.</p>\n"
    }
    return "<pre>[html $log]</pre>\n"
}

proc ::orvale::report::html {text} {
    string map {& &amp; < &lt; > &gt; \" &quot; ' &#39;} $text
}

# A table of rows (dicts) in the given columns; text columns align left.
proc ::orvale::report::table {id columns rows {textColumns {}}} {
    set out "<div class=\"scroll\"><table id=\"[html $id]\"><thead><tr>"
    foreach {column heading} $columns {
        set class [expr {$column in $textColumns ? " class=\"text\"" : ""}]
        append out "<th$class>[html $heading]</th>"
    }
    append out "</tr></thead><tbody>\n"
    foreach row $rows {
        append out "<tr>"
        foreach {column heading} $columns {
            set class [expr {$column in $textColumns ? " class=\"text\"" : ""}]
            set value ""
            if {[dict exists $row $column]} {
                set value [dict get $row $column]
            }
            append out "<td$class>[html $value]</td>"
        }
        append out "</tr>\n"
    }
    append out "</tbody></table></div>\n"
    return $out
}

# A PNG as an <img> with the picture inside the page.
proc ::orvale::report::image {path alt} {
    if {![file exists $path]} {
        return "<p class=\"note\">[html "No plot [file tail $path]."]</p>\n"
    }
    set f [open $path rb]
    try {
        set data [binary encode base64 [read $f]]
    } finally {
        close $f
    }
    return "<img alt=\"[html $alt]\" src=\"data:image/png;base64,$data\">\n"
}

# True when some plot of the tree is missing.
proc ::orvale::report::plotsMissing {resultsDir sounds} {
    foreach sound $sounds {
        if {![::orvale::plots::ownPictures $sounds $sound]} continue
        set paths [::orvale::plots::files $resultsDir [dict get $sound sndBase]]
        if {[dict exists $sound adi]} {
            lappend paths [::orvale::plots::alphaFile $resultsDir [dict get $sound sndBase]]
        }
        foreach path $paths {
            if {![file exists $path]} {
                return 1
            }
        }
    }
    return [expr {[llength $sounds] > 1
        && ![file exists [file join $resultsDir plots batch.png]]}]
}

# Writes resultsDir/report.html and returns its path. Plots that are
# missing are drawn first when gnuplot is there. label names the directory
# on the page, as the user gave it.
proc ::orvale::report::write {resultsDir {label {}}} {
    variable indexColumns
    variable intervalColumns
    variable glossary
    variable alphaColumns
    variable alphaGlossary
    set sounds [::orvale::tables::readCsv [file join $resultsDir summary.csv]]
    # Runs with --alpha off have no such columns.
    set alpha [expr {[llength $sounds] && [dict exists [lindex $sounds 0] adi]}]
    set columns [dict create alpha $alpha index $indexColumns interval $intervalColumns \
        glossary $glossary]
    if {$alpha} {
        dict set columns index [concat $indexColumns $alphaColumns]
        dict set columns interval [concat $intervalColumns $alphaColumns]
        dict set columns glossary [concat $glossary $alphaGlossary]
    }
    ::orvale::plots::checkSummary $resultsDir $sounds
    set intervals [::orvale::tables::readCsv [file join $resultsDir intervals.csv]]
    set note ""
    if {[plotsMissing $resultsDir $sounds]} {
        if {[catch {::orvale::plots::draw $resultsDir} message]} {
            set note "<p class=\"note\">[html "Plots not drawn: $message"]</p>\n"
        }
    }
    set byKey {}
    foreach row $intervals {
        dict lappend byKey [list [dict get $row file] [dict get $row sndBase]] $row
    }
    if {$label eq ""} {
        set label $resultsDir
    }
    # Pages of an earlier batch report go: nothing would link to them.
    set pagesDir [file join $resultsDir report-pages]
    foreach old [glob -nocomplain -directory $pagesDir -- day-*.html recording-*.html trace.html] {
        file delete $old
    }
    if {[llength $sounds] <= 1} {
        set page [singlePage $resultsDir $label $sounds $byKey $note $columns]
    } else {
        set page [indexPage $resultsDir $label $sounds $byKey $note $columns]
    }
    set path [file join $resultsDir report.html]
    ::orvale::tables::replaceFile f $path {
        puts -nonewline $f $page
    }
    return $path
}

proc ::orvale::report::head {title {extra {}}} {
    variable style
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>[html $title]</title>\n<style>$style</style>\n$extra</head>\n<body>\n<h1>[html $title]</h1>\n"
}

# A recording's file, length, rate, channels and start, as the report's meta line.
proc ::orvale::report::recordingFacts {sound} {
    set facts [list [dict get $sound file] "[dict get $sound duration_s] s" \
        "[dict get $sound rate_hz] Hz" "[dict get $sound channels] channel(s)"]
    if {[dict get $sound start_time] ne ""} {
        lappend facts "started [dict get $sound start_time]"
    }
    return "<p class=\"meta\">[html [join $facts { · }]]</p>\n"
}

# The whole report of one recording in one page.
proc ::orvale::report::singlePage {resultsDir label sounds byKey note columns} {
    variable settingColumns
    set indexColumns [dict get $columns index]
    set intervalColumns [dict get $columns interval]
    set alpha [dict get $columns alpha]
    set count [llength $sounds]
    set title "Soundscape indices: $count [expr {$count == 1 ? "recording" : "recordings"}]"
    set page [head $title]
    append page "<p class=\"meta\">[html "Results: $label. Page written\
        [clock format [clock seconds] -format {%Y-%m-%d %H:%M:%S}]."]</p>\n"
    append page "<nav><a href=\"#indices\">Per-file indices</a><a href=\"#settings\">Settings</a>\
        <a href=\"#recordings\">Recordings</a><a href=\"#reading\">Reading the numbers</a>\
        <a href=\"#trace\">Run trace</a></nav>\n"
    append page $note

    append page "<h2 id=\"indices\">Per-file indices</h2>\n"
    append page [table summary-table $indexColumns $sounds {sndBase start_time}]
    if {$count > 1} {
        append page [image [file join $resultsDir plots batch.png] "per-file indices of every recording"]
    }

    append page "<h2 id=\"settings\">Settings</h2>\n"
    append page [table settings-table $settingColumns $sounds {sndBase file window mode}]

    foreach s [::orvale::season::pictures $resultsDir $sounds] {
        append page "<h2 id=\"season\">Season</h2>\n"
        dict for {day path} [dict get $s days] {
            append page [image $path "false-colour spectrogram of $day"]
        }
        append page [image [dict get $s strip] "season strip"]
        append page [image [dict get $s map] "indices by day and time of day"]
    }

    append page "<h2 id=\"recordings\">Recordings</h2>\n"
    set index 0
    foreach sound $sounds {
        incr index
        set base [dict get $sound sndBase]
        set rows {}
        set key [list [dict get $sound file] $base]
        if {[dict exists $byKey $key]} {
            set rows [dict get $byKey $key]
        }
        append page "<section id=\"recording-$index\">\n<h3>[html $base]</h3>\n"
        append page [recordingFacts $sound]
        lassign [::orvale::plots::files $resultsDir $base] aci series
        append page [image $aci "ACI per interval and frequency of $base"]
        append page [image $series "Shannon index and ACI-If total per interval of $base"]
        if {$alpha} {
            append page [image [::orvale::plots::alphaFile $resultsDir $base] \
                "standard indices per interval of $base"]
        }
        append page "<details><summary>[html "[llength $rows] analysed intervals"]</summary>\n"
        append page [table "intervals-$index" $intervalColumns $rows]
        append page "</details>\n</section>\n"
    }

    append page [glossaryHtml [dict get $columns glossary]]

    append page "<h2 id=\"trace\">Run trace</h2>\n"
    append page [traceHtml $resultsDir]
    append page "</body>\n</html>\n"
    return $page
}


proc ::orvale::report::glossaryHtml {glossary} {
    set out "<h2 id=\"reading\">Reading the numbers</h2>\n<dl>\n"
    foreach {term text} $glossary {
        # The texts are written here as HTML already.
        append out "<dt>[html $term]</dt><dd>$text</dd>\n"
    }
    append out "</dl>\n<p>[html "Sums in summary.csv are formed from the six-decimal cells\
        of the per-file tables and can differ from the command's Summary.txt in the\
        last decimals. The plots: in the ACI picture each column is one analysis\
        interval and each row one FFT bin; bright cells are bins whose level changes\
        a lot from frame to frame (song, calls), dark ones steady sound or silence.\
        In a season picture each column is an interval at its clock time and each row\
        an FFT bin; red is the ACI, green the fraction of frames above filtro, blue the\
        mean magnitude in dB, each scaled between the 2nd and 98th percentile of the\
        site, so that days compare; white is time without a recording. The series and\
        batch plots start their y axes at 0."]</p>\n"
    return $out
}

# Sorts the per-file table by the column in the address (#sort-N, or
# #sort-N-desc), numbers as numbers; the headings link there.
namespace eval ::orvale::report {
    variable sortScript {<script>
function orvaleSort() {
  var m = location.hash.match(/^#sort-(\d+)(-desc)?$/);
  var t = document.getElementById('summary-table');
  if (!m || !t) return;
  var body = t.tBodies[0], c = +m[1], d = m[2] ? -1 : 1;
  var rows = Array.prototype.slice.call(body.rows);
  var num = function (s) { return /^[-+]?(\d+\.?\d*|\.\d+)(e[-+]?\d+)?$/i.test(s) ? parseFloat(s) : NaN; };
  rows.sort(function (x, y) {
    var a = x.cells[c].textContent, b = y.cells[c].textContent, p = num(a), q = num(b);
    if (!isNaN(p) && !isNaN(q)) return d * (p - q);
    if (!isNaN(p) || !isNaN(q)) return isNaN(p) ? 1 : -1;
    return d * a.localeCompare(b);
  });
  rows.forEach(function (r) { body.appendChild(r); });
}
window.addEventListener('hashchange', orvaleSort);
window.addEventListener('DOMContentLoaded', orvaleSort);
</script>
}
}

# The per-file table of the index: the recording links to its page, each
# heading sorts.
proc ::orvale::report::summaryTable {sounds indexColumns} {
    set out "<div class=\"scroll\"><table id=\"summary-table\"><thead><tr>"
    set i 0
    foreach {column heading} $indexColumns {
        set class [expr {$column in {sndBase start_time} ? " class=\"text\"" : ""}]
        append out "<th$class><a href=\"#sort-$i\">[html $heading]</a>\
            <a href=\"#sort-$i-desc\" title=\"descending\">&#9660;</a></th>"
        incr i
    }
    append out "</tr></thead><tbody>\n"
    set index 0
    foreach row $sounds {
        incr index
        append out "<tr>"
        foreach {column heading} $indexColumns {
            set class [expr {$column in {sndBase start_time} ? " class=\"text\"" : ""}]
            set value [::orvale::season::cell $row $column]
            if {$column eq "sndBase"} {
                append out "<td$class><a href=\"report-pages/recording-$index.html\">[html $value]</a></td>"
            } else {
                append out "<td$class>[html $value]</td>"
            }
        }
        append out "</tr>\n"
    }
    append out "</tbody></table></div>\n"
}

# A picture of plots/ by its relative address from a page in pagesPrefix.
proc ::orvale::report::linked {path alt prefix} {
    if {![file exists $path]} {
        return "<p class=\"note\">[html "No plot [file tail $path]."]</p>\n"
    }
    # Season picture names hold only letters, digits, - _ and .
    return "<img alt=\"[html $alt]\" src=\"${prefix}plots/[html [file tail $path]]\" loading=\"lazy\">\n"
}

proc ::orvale::report::writePage {path page} {
    ::orvale::tables::replaceFile f $path {
        puts -nonewline $f $page
    }
}

# The index of a batch and its pages; returns the index page.
proc ::orvale::report::indexPage {resultsDir label sounds byKey note columns} {
    variable settingColumns
    variable sortScript
    set intervalColumns [dict get $columns interval]
    set count [llength $sounds]
    set pagesDir [file join $resultsDir report-pages]
    if {[file exists $pagesDir] && ![file isdirectory $pagesDir]} {
        return -code error -errorcode {ORVALE FAIL} "cannot write $pagesDir: it is not a directory"
    }
    file mkdir $pagesDir
    set title "Soundscape indices: $count recordings"
    set page [head $title $sortScript]
    append page "<p class=\"meta\">[html "Results: $label. Page written\
        [clock format [clock seconds] -format {%Y-%m-%d %H:%M:%S}]."]</p>\n"
    append page "<nav><a href=\"#season\">Season</a><a href=\"#problems\">Problems</a>\
        <a href=\"#indices\">Per-file indices</a><a href=\"#settings\">Settings</a>\
        <a href=\"#reading\">Reading the numbers</a>\
        <a href=\"report-pages/trace.html\">Run trace</a></nav>\n"

    # Days, by date, with the sites that recorded on them.
    set seasons [::orvale::season::pictures $resultsDir $sounds]
    set dates {}
    foreach s $seasons {
        dict for {day path} [dict get $s days] {
            dict lappend dates $day [list [dict get $s site] $path]
        }
    }
    set dayOf {}
    foreach sound $sounds {
        set t [::orvale::season::wallClock [dict get $sound start_time]]
        lappend dayOf [expr {$t eq "" ? "" : [clock format $t -format %Y-%m-%d -gmt 1]}]
    }

    append page "<h2 id=\"season\">Season</h2>\n"
    if {![llength $seasons]} {
        append page "<p>[html "No recording has a start time: there are no season pictures."]</p>\n"
    }
    foreach s $seasons {
        set site [dict get $s site]
        set shown [expr {$site eq "" ? "All recordings" : "Site $site"}]
        append page "<h3>[html $shown]</h3>\n"
        append page [linked [dict get $s strip] "season strip of $shown" ""]
        append page [linked [dict get $s map] "indices by day and time of day, $shown" ""]
    }
    if {[dict size $dates]} {
        append page "<p>Days: [join [lmap day [lsort [dict keys $dates]] {
            string cat "<a href=\"report-pages/day-$day.html\">" $day "</a>"
        }] { · }]</p>\n"
    }

    append page "<h2 id=\"problems\">Problems found</h2>\n$note"
    set problems {}
    foreach sound $sounds day $dayOf {
        if {$day eq ""} {
            lappend problems "[dict get $sound file]: no start time in its name, left out of the season pictures"
        }
    }
    if {[llength $problems]} {
        append page "<ul>\n[join [lmap p $problems {string cat <li> [html $p] </li>}] \n]\n</ul>\n"
    } elseif {$note eq ""} {
        append page "<p>None.</p>\n"
    }

    append page "<h2 id=\"indices\">Per-file indices</h2>\n"
    append page "<p class=\"meta\">Click a heading to sort by it.</p>\n"
    append page [summaryTable $sounds [dict get $columns index]]
    append page [linked [file join $resultsDir plots batch.png] "per-file indices of every recording" ""]
    append page "<h2 id=\"settings\">Settings</h2>\n"
    append page [table settings-table $settingColumns $sounds {sndBase file window mode}]
    append page [glossaryHtml [dict get $columns glossary]]
    append page "</body>\n</html>\n"

    # One page per recording.
    set index 0
    foreach sound $sounds day $dayOf {
        incr index
        set base [dict get $sound sndBase]
        set key [list [dict get $sound file] $base]
        set rows [::orvale::season::cell $byKey $key]
        set p [head $base]
        append p "<nav><a href=\"../report.html\">Index</a>"
        if {$day ne "" && [dict exists $dates $day]} {
            append p "<a href=\"day-$day.html\">[html $day]</a>"
        }
        append p "</nav>\n"
        append p [recordingFacts $sound]
        if {[::orvale::plots::ownPictures $sounds $sound]} {
            lassign [::orvale::plots::files $resultsDir $base] aci series
            append p [image $aci "ACI per interval and frequency of $base"]
            append p [image $series "Shannon index, ACI and ACI-If total per interval of $base"]
            if {[dict get $columns alpha]} {
                append p [image [::orvale::plots::alphaFile $resultsDir $base] \
                    "standard indices per interval of $base"]
            }
        }
        append p "<h2>[html "[llength $rows] analysed intervals"]</h2>\n"
        append p [table intervals $intervalColumns $rows]
        append p "</body>\n</html>\n"
        writePage [file join $pagesDir recording-$index.html] $p
    }

    # One page per day: each site's picture of it and its recordings.
    foreach day [lsort [dict keys $dates]] {
        set p [head "Day $day"]
        append p "<nav><a href=\"../report.html\">Index</a></nav>\n"
        foreach entry [dict get $dates $day] {
            lassign $entry site path
            set shown [expr {$site eq "" ? "All recordings" : "Site $site"}]
            append p "<h2>[html $shown]</h2>\n" [linked $path "$shown on $day" ../]
            set links {}
            set index 0
            foreach sound $sounds d $dayOf {
                incr index
                set s [::orvale::season::cell $sound site]
                if {$d eq $day && $s eq $site} {
                    lappend links "<a href=\"recording-$index.html\">[html [dict get $sound sndBase]]</a>"
                }
            }
            append p "<p>Recordings: [join $links { · }]</p>\n"
        }
        append p "</body>\n</html>\n"
        writePage [file join $pagesDir day-$day.html] $p
    }

    set p [head "Run trace"]
    append p "<nav><a href=\"../report.html\">Index</a></nav>\n"
    append p [traceHtml $resultsDir]
    append p "</body>\n</html>\n"
    writePage [file join $pagesDir trace.html] $p
    return $page
}
