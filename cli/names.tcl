# names.tcl: what a recording's name and place say about it: its start time,
# its site, and a base name of its own within the batch.

namespace eval ::orvale::names {
    # Date and time as recorders write them into file names: YYYYMMDD_HHMMSS,
    # YYYYMMDD-HHMMSS, YYYYMMDDTHHMMSS and YYYY-MM-DD_HH-MM-SS, each with an
    # optional zone (Z or +-HHMM), set off from other digits.
    variable stampPatterns {
        {(\d{4})(\d{2})(\d{2})[_T-](\d{2})(\d{2})(\d{2})(Z(?![A-Za-z])|[-+]\d{4})?}
        {(\d{4})-(\d{2})-(\d{2})_(\d{2})-(\d{2})-(\d{2})(Z(?![A-Za-z])|[-+]\d{4})?}
    }
}

proc ::orvale::names::usageError {message} {
    return -code error -errorcode {ORVALE USAGE} $message
}

# A --tz value as Tcl's clock takes it: UTC, +HHMM, +HH:MM or a zone name
# such as Europe/Rome. Refused when the clock does not know it.
proc ::orvale::names::checkZone {tz} {
    if {$tz in {Z z}} {
        set tz UTC
    }
    if {[catch {clock format 0 -timezone $tz -format %z}]} {
        usageError "--tz wants UTC, an offset such as +0200 or a zone such as Europe/Rome,\
            not \"$tz\""
    }
    return $tz
}

# "+0200" as ISO 8601 writes it: "+02:00".
proc ::orvale::names::isoOffset {z} {
    return "[string range $z 0 2]:[string range $z 3 4]"
}

# Date and time fields to "YYYY-MM-DDTHH:MM:SS" plus the offset, or empty
# when the date does not exist. zone is Z, +-HHMM, or empty for tz (the
# --tz value, or empty: the time is written without an offset).
proc ::orvale::names::iso {y mo d h mi s zone tz} {
    set stamp $y$mo$d$h$mi$s
    # clock scan rolls 32 January over into February; a date that does not
    # come back unchanged does not exist.
    if {[catch {clock scan $stamp -format %Y%m%d%H%M%S -gmt 1} seconds]
            || [clock format $seconds -format %Y%m%d%H%M%S -gmt 1] ne $stamp} {
        return ""
    }
    set local [clock format $seconds -format %Y-%m-%dT%H:%M:%S -gmt 1]
    if {$zone eq "Z"} {
        return ${local}+00:00
    }
    if {$zone ne ""} {
        if {[string range $zone 1 2] > 23 || [string range $zone 3 4] > 59} {
            return ""
        }
        return $local[isoOffset $zone]
    }
    if {$tz eq ""} {
        return $local
    }
    # The offset of that wall-clock time in the zone, summer time included.
    set instant [clock scan $stamp -format %Y%m%d%H%M%S -timezone $tz]
    return $local[isoOffset [clock format $instant -format %z -timezone $tz]]
}

# The start time that a file name carries (its last stamp), ISO 8601;
# empty when it has none.
proc ::orvale::names::fromName {path {tz {}}} {
    variable stampPatterns
    set name [file tail $path]
    set best -1
    foreach pattern $stampPatterns {
        # The greedy head makes the last stamp of this form the one taken.
        if {[regexp -indices "^(?:.*\\D)?(${pattern})(?:\\D.*)?\$" $name -> whole]
                && [lindex $whole 0] > $best} {
            set best [lindex $whole 0]
            regexp "^(?:.*\\D)?${pattern}(?:\\D.*)?\$" $name -> y mo d h mi s zone
        }
    }
    if {$best < 0} {
        return ""
    }
    return [iso $y $mo $d $h $mi $s $zone $tz]
}

# The text of a WAV file's LIST INFO comment (ICMT) and creation date
# (ICRD) chunks, joined; empty for any other file. At most 64 chunks are
# looked at, and no more than 4 KiB of each text.
proc ::orvale::names::wavComments {path} {
    if {[catch {open $path rb} f]} {
        return ""
    }
    set texts {}
    try {
        set head [read $f 12]
        if {[string length $head] < 12 || [string range $head 0 3] ne "RIFF"
                || [string range $head 8 11] ne "WAVE"} {
            return ""
        }
        for {set n 0} {$n < 64} {incr n} {
            set chunk [read $f 8]
            if {[string length $chunk] < 8} break
            binary scan $chunk a4iu id size
            set next [expr {[tell $f] + $size + ($size & 1)}]
            if {$id eq "LIST" && $size >= 4 && [read $f 4] eq "INFO"} {
                set end $next
                while {[tell $f] + 8 <= $end} {
                    binary scan [read $f 8] a4iu sub subSize
                    set subNext [expr {[tell $f] + $subSize + ($subSize & 1)}]
                    if {$sub in {ICMT ICRD}} {
                        lappend texts [string trimright \
                            [read $f [expr {min($subSize, 4096)}]] "\0"]
                    }
                    seek $f $subNext
                }
            }
            seek $f $next
            if {[eof $f]} break
        }
    } on error {} {
        # A damaged chunk list holds no date worth reading.
    } finally {
        close $f
    }
    return [join $texts "\n"]
}

# The date and time a recorder wrote into a WAV's comment: "2024-05-01
# 05:30:00" or "2024-05-01T05:30:00" with an optional zone, or "05:30:00
# 01/05/2024" (day first) with an optional "(UTC)", "(UTC+2)" or
# "(UTC-0530)". ISO 8601 or empty.
proc ::orvale::names::fromComment {path {tz {}}} {
    set text [wavComments $path]
    if {$text eq ""} {
        return ""
    }
    if {[regexp {(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2}):(\d{2})(Z|[-+]\d{2}:?\d{2})?} \
            $text -> y mo d h mi s zone]} {
        return [iso $y $mo $d $h $mi $s [string map {: ""} $zone] $tz]
    }
    if {[regexp {(\d{2}):(\d{2}):(\d{2}) (\d{2})/(\d{2})/(\d{4})(?: \(UTC(?:([-+])(\d{1,2})(?::?(\d{2}))?)?\))?} \
            $text -> h mi s d mo y sign hours minutes] } {
        set zone ""
        if {[regexp {\(UTC} $text]} {
            set zone Z
            if {$sign ne ""} {
                set zone [format %s%02d%02d $sign [scan $hours %d] \
                    [expr {$minutes eq "" ? 0 : [scan $minutes %d]}]]
            }
        }
        return [iso $y $mo $d $h $mi $s $zone $tz]
    }
    return ""
}

# The start time of a recording: from its name, else from its WAV comment.
proc ::orvale::names::startTime {path {tz {}}} {
    set t [fromName $path $tz]
    if {$t eq ""} {
        set t [fromComment $path $tz]
    }
    return $t
}

# The folder that holds a recording, or the --site name.
proc ::orvale::names::site {path {given {}}} {
    if {$given ne ""} {
        return $given
    }
    return [file tail [file dirname $path]]
}

# The base name the command derives from a file name: after the last "/",
# before the last ".".
proc ::orvale::names::baseName {path} {
    set name [lindex [split $path /] end]
    set dot [string last . $name]
    if {$dot < 0} {
        return $name
    }
    return [string range $name 0 $dot-1]
}

# Base names for the batch, one per file, none shared: a name that two or
# more files have becomes SITE_NAME for each of them, and SITE_NAME_2,
# SITE_NAME_3... in list order when that is shared too. Other files keep
# their own.
proc ::orvale::names::uniqueBases {files sites} {
    set count {}
    foreach file $files {
        dict incr count [baseName $file]
    }
    set taken {}
    foreach file $files {
        set base [baseName $file]
        if {[dict get $count $base] == 1} {
            dict set taken $base 1
        }
    }
    set bases {}
    foreach file $files site $sites {
        set base [baseName $file]
        if {[dict get $count $base] > 1} {
            set wanted [regsub -all {[/\\.]} ${site}_$base _]
            set base $wanted
            for {set n 2} {[dict exists $taken $base]} {incr n} {
                set base ${wanted}_$n
            }
        }
        dict set taken $base 1
        lappend bases $base
    }
    return $bases
}
