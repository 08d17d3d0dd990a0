# Helpers of the front-end tests: reading what the front end and the command
# wrote.
package require csv

namespace eval fe {}

# A CSV file as a list of dicts keyed by its header line.
proc fe::csv {path} {
    set records {}
    set pending ""
    set first 1
    foreach line [split [string trimright [slurp $path] \n] \n] {
        if {!$first} {
            append pending \n
        }
        append pending $line
        set first 0
        if {[csv::iscomplete $pending]} {
            lappend records [csv::split $pending]
            set pending ""
            set first 1
        }
    }
    set header [lindex $records 0]
    lmap r [lrange $records 1 end] {
        set d {}
        foreach name $header value $r {
            dict set d $name $value
        }
        set d
    }
}

# A number cell of the command's tables as the CSV files carry it: what is not a finite
# number ("inf", "-nan") an empty cell.
proc fe::csvNumber {cell} {
    if {[regexp -nocase {^[-+]?(inf|infinity|nan)$} $cell]} {
        return ""
    }
    return $cell
}

proc fe::header {path} {
    csv::split [lindex [split [slurp $path] \n] 0]
}

# Cells of a tab-separated command table, the blank after an undefined
# ACI cell dropped.
proc fe::cells {path} {
    lmap c [split [slurp $path] "\t\n"] {
        set c [string trim $c " "]
        if {$c eq ""} continue
        set c
    }
}

# Lines of a command table that ends each line with a line feed.
proc fe::lines {path} {
    lrange [split [slurp $path] \n] 0 end-1
}

proc fe::table {dir base suffix} {
    return "$dir/$base/$base$suffix"
}

proc fe::near {a b tolerance} {
    expr {abs($a - $b) <= $tolerance}
}

# Width and height of a PNG file, or {} when it is none.
proc fe::pngSize {path} {
    set f [open $path rb]
    set head [read $f 24]
    close $f
    if {[string range $head 0 7] ne "\x89PNG\r\n\x1a\n"} {
        return {}
    }
    binary scan [string range $head 16 23] II w h
    list $w $h
}

# Pids of the processes whose command line holds `text`, each with its arguments.
proc fe::processes {text} {
    set found {}
    foreach dir [glob -nocomplain -directory /proc {[0-9]*}] {
        if {[catch {slurp $dir/cmdline} cmdline] || [string first $text $cmdline] < 0} continue
        dict set found [file tail $dir] [split [string trimright $cmdline \0] \0]
    }
    return $found
}

# Pid and its descendants that are alive now.
proc fe::descendants {root} {
    set children {}
    foreach dir [glob -nocomplain -directory /proc {[0-9]*}] {
        if {[catch {slurp $dir/stat} stat]} continue
        # The name in brackets may hold blanks; the parent is the second field after it.
        dict lappend children [lindex [string range $stat [string last ) $stat]+2 end] 1] \
            [file tail $dir]
    }
    set all [list $root]
    for {set i 0} {$i < [llength $all]} {incr i} {
        if {[dict exists $children [lindex $all $i]]} {
            lappend all {*}[dict get $children [lindex $all $i]]
        }
    }
    return $all
}

proc fe::alive {pids} {
    lmap pid $pids {
        if {![file exists /proc/$pid]} continue
        if {![catch {slurp /proc/$pid/stat} stat] && [lindex [string range $stat [string last ) $stat]+2 end] 0] eq "Z"} continue
        set pid
    }
}

# Waits up to `ms` for the script to give a true value; returns that value or 0.
proc fe::waitFor {ms script} {
    for {set t 0} {$t < $ms} {incr t 20} {
        set value [uplevel 1 $script]
        if {$value ne "" && $value ne "0"} { return $value }
        after 20
    }
    return 0
}

# Starts the front end in the background; its stderr goes to err.txt.
proc fe::start {args} {
    open |[list [info nameofexecutable] $support::script {*}$args 2> [file join [pwd] err.txt]] r
}
