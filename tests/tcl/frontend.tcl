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
