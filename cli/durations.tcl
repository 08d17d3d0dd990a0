# durations.tcl: time options with units.
#
# A duration is a number with a unit (500ms, 60s, 1.5s, 1m, 1min, 2h) or a
# clock form M:SS or H:MM:SS with an optional fraction (1:00, 0:01:30.250).
# A bare number keeps the unit the option always had: milliseconds for
# --interval and --step, seconds for --start and --end. Values are carried as
# exact decimals (digits shifted, never multiplied in floating point), so
# 1.005s is exactly 1005 ms.

namespace eval ::orvale::durations {
    variable unitMs {ms 1 s 1000 sec 1000 m 60000 min 60000 h 3600000}
}

# An exact decimal string for the integer n divided by 10^places.
proc ::orvale::durations::decimal {n places} {
    set sign [expr {$n < 0 ? "-" : ""}]
    set digits [format %0*s [expr {$places + 1}] [expr {abs($n)}]]
    if {$places == 0} {
        return $sign$digits
    }
    set whole [string range $digits 0 end-$places]
    set frac [string trimright [string range $digits end-[expr {$places - 1}] end] 0]
    if {$frac eq ""} {
        return $sign$whole
    }
    return $sign$whole.$frac
}

# Parses text; bare is the unit of a bare number (ms or s). Returns
# {n places unit}: the duration is n / 10^places milliseconds, and unit is
# the unit written (empty for a bare number, "clock" for M:SS). Errors with
# an empty message when the text is not a duration.
proc ::orvale::durations::parse {text bare} {
    variable unitMs
    if {[regexp {^(\d*)(?:\.(\d*))?(ms|s|sec|m|min|h)?$} $text -> whole frac unit]
            && "$whole$frac" ne ""} {
        set ms [dict get $unitMs [expr {$unit eq "" ? $bare : $unit}]]
        set digits [string trimleft $whole$frac 0]
        if {$digits eq ""} {
            set digits 0
        }
        return [list [expr {$digits * $ms}] [string length $frac] $unit]
    }
    if {[regexp {^(\d+):([0-5]\d)(?::([0-5]\d))?(?:\.(\d*))?$} $text -> a b c frac]} {
        if {$c eq ""} {
            lassign [list 0 $a $b] h m s
        } else {
            lassign [list $a $b $c] h m s
        }
        foreach var {h m s} {
            set $var [scan [set $var] %lld]
        }
        set seconds [expr {($h * 60 + $m) * 60 + $s}]
        set fracDigits [string trimleft $frac 0]
        if {$fracDigits eq ""} {
            set fracDigits 0
        }
        set places [string length $frac]
        set n [expr {($seconds * 10**$places + $fracDigits) * 1000}]
        return [list $n $places clock]
    }
    error ""
}

# Milliseconds as an exact decimal string.
proc ::orvale::durations::ms {parsed} {
    lassign $parsed n places
    decimal $n $places
}

# Seconds as an exact decimal string.
proc ::orvale::durations::seconds {parsed} {
    lassign $parsed n places
    decimal $n [expr {$places + 3}]
}
