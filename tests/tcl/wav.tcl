# Small test sounds, synthesised and written by Snack itself.
namespace eval wav {}

# wav::write PATH ?-rate R? ?-samples N? ?-freq F? ?-amp A? ?-channels C? ?-kind sine|noise|silence?
proc wav::write {path args} {
    array set o {-rate 16000 -samples 4096 -freq 1000 -amp 4000 -channels 1 -kind sine}
    foreach {k val} $args {
        if {![info exists o($k)]} { error "wav::write: unknown option $k" }
        set o($k) $val
    }
    set snd [snack::sound -rate $o(-rate) -channels $o(-channels)]
    try {
        switch -- $o(-kind) {
            silence { $snd length $o(-samples) }
            sine - noise {
                # The generator fills the sound in place: without -continuedrain 0 it stops
                # at 100000 samples or runs on past the end.
                $snd length $o(-samples)
                set gen [snack::filter generator $o(-freq) $o(-amp) 0.0 $o(-kind) -1]
                $snd filter $gen -continuedrain 0
                $gen destroy
            }
            default { error "wav::write: unknown kind $o(-kind)" }
        }
        $snd write $path
    } finally {
        $snd destroy
    }
    return $path
}

# A stereo sound whose left channel carries one tone and whose right another.
proc wav::stereo {path rate samples leftFreq rightFreq amp} {
    set l [snack::sound -rate $rate]
    set r [snack::sound -rate $rate]
    foreach {snd freq} [list $l $leftFreq $r $rightFreq] {
        $snd length $samples
        set gen [snack::filter generator $freq $amp 0.0 sine -1]
        $snd filter $gen -continuedrain 0
        $gen destroy
    }
    set s [snack::sound -rate $rate -channels 2]
    $s length $samples
    for {set i 0} {$i < $samples} {incr i} {
        $s sample $i [$l sample $i] [$r sample $i]
    }
    $s write $path
    foreach x [list $l $r $s] { $x destroy }
    return $path
}

# A sound file written byte by byte, with header fields as given, so that a header can say
# what no writer would: wav::header PATH FORMAT ?FIELD VALUE ...?
#   wav:  -code -channels -rate -bits (little-endian RIFF, a 16-byte format chunk)
#   au:   -encoding -channels -rate -offset
#   aiff: -channels -bits -rate (the rate's 80-bit exponent and mantissa as -exponent -mantissa)
# The samples are -samples values of a sine, stored as the header says for the sizes and
# encodings Snack reads, and as 16-bit words for any other.
proc wav::header {path format args} {
    array set o {-code 1 -channels 1 -rate 16000 -bits 16 -encoding 3 -offset 24 -samples 4000
                 -exponent {} -mantissa {}}
    foreach {k val} $args {
        if {![info exists o($k)]} { error "wav::header: unknown option $k" }
        set o($k) $val
    }
    set le ""; set be ""
    set width $o(-bits)
    if {$format eq "au"} {
        set width [expr {[dict exists {1 8 2 8 27 8 4 24 5 32} $o(-encoding)] ?
                         [dict get {1 8 2 8 27 8 4 24 5 32} $o(-encoding)] : 16}]
    }
    if {$format eq "wav" && $o(-code) == 3} { set width float }
    if {$format eq "wav" && $o(-code) in {6 7}} { set width 8 }
    for {set i 0} {$i < $o(-samples)} {incr i} {
        set v [expr {int(8000 * sin($i * 0.3))}]
        switch -- $width {
            8     { append le [binary format c [expr {$v / 64 + 128}]]; append be [binary format c [expr {$v / 64}]] }
            24    { append le [string range [binary format i [expr {$v << 8}]] 0 2]
                    append be [string range [binary format I [expr {$v << 16}]] 0 2] }
            32    { append le [binary format i [expr {$v << 16}]]; append be [binary format I [expr {$v << 16}]] }
            float { append le [binary format r [expr {$v / 32768.0}]] }
            default { append le [binary format s $v]; append be [binary format S $v] }
        }
    }
    switch -- $format {
        wav {
            set align [expr {max($o(-channels) * $o(-bits) / 8, 0) & 0xFFFF}]
            set fmt [binary format ssiiss $o(-code) $o(-channels) $o(-rate) \
                [expr {($o(-rate) * $align) & 0xFFFFFFFF}] $align $o(-bits)]
            set body "WAVEfmt [binary format i 16]${fmt}data[binary format i [string length $le]]$le"
            set bytes "RIFF[binary format i [string length $body]]$body"
        }
        au {
            set bytes ".snd[binary format IIIII $o(-offset) [string length $be] $o(-encoding) $o(-rate) $o(-channels)]$be"
        }
        aiff {
            if {$o(-exponent) eq ""} {
                # The rate as 1.m * 2^e.
                set e [expr {$o(-rate) > 0 ? int(floor(log($o(-rate)) / log(2))) : -16383}]
                set o(-exponent) [expr {16383 + $e}]
                set o(-mantissa) [expr {$o(-rate) > 0 ? wide($o(-rate) * 2.0 ** (63 - $e)) : 0}]
            }
            set comm [binary format SISSW $o(-channels) $o(-samples) $o(-bits) $o(-exponent) $o(-mantissa)]
            set body "AIFFCOMM[binary format I 18]${comm}SSND[binary format III [expr {8 + [string length $be]}] 0 0]$be"
            set bytes "FORM[binary format I [string length $body]]$body"
        }
        default { error "wav::header: unknown format $format" }
    }
    set f [open $path wb]
    puts -nonewline $f $bytes
    close $f
    return $path
}
