# convert.tcl: every recording at the 16-bit scale.
#
# Snack stores what it reads at the file's own scale: 24-bit samples 256 times
# the 16-bit values, float samples within +-1, 8-bit ones as raw bytes. The
# spectra, the indices and --threshold would then depend on how a recorder
# stored the sound. Whatever Snack does not read as 16-bit PCM is decoded by
# sox into a 16-bit WAV of the same base name in a private temporary
# directory, analysed from there and deleted after the run.

namespace eval ::orvale::convert {
    # Snack encodings that hold 16-bit values: mu-law and A-law are expanded
    # to the 16-bit range as they are read.
    variable sixteenBit {Lin16 Mulaw Alaw}
    # Snack's encodings as bit depth and kind, for summary.csv.
    variable snackEncodings {
        Lin16 {16 pcm} Mulaw {8 mulaw} Alaw {8 alaw} Lin8 {8 pcm} Lin8offset {8 pcm}
        Lin24 {24 pcm} Lin24packed {24 pcm} Lin32 {32 pcm} Float {32 float} Double {64 float}
    }
    variable here [file dirname [file normalize [info script]]]
    # The janitor of each scratch directory (janitor.tcl), by directory.
    variable janitors {}
}

proc ::orvale::convert::fail {message} {
    return -code error -errorcode {ORVALE FAIL} $message
}

# The sox type of a file whose extension may not say it (a FLAC file named
# .wav), from its first bytes; empty lets sox go by the extension.
proc ::orvale::convert::soxType {path} {
    switch -- [::orvale::inputs::sniff $path] {
        flac { return flac }
        ogg  { return ogg }
        mp3  { return mp3 }
    }
    return ""
}

# Runs sox with an argument list, never through a shell. Paths are absolute,
# so exec never takes one for a redirection. sox ends with the front end,
# however that ends. Returns {ok output}.
proc ::orvale::convert::sox {args} {
    set cmd [list sox {*}$args]
    if {[auto_execok setpriv] ne ""} {
        set cmd [list setpriv --pdeathsig TERM {*}$cmd]
    }
    set ok [expr {![catch {exec -ignorestderr -- {*}$cmd 2>@1} output]}]
    return [list $ok $output]
}

# What sox reads in path: dict format, bits, encoding and type (for sox's
# -t); empty when sox cannot decode it. sox --i goes by the extension, so a
# file whose first bytes say otherwise is taken for what they say.
proc ::orvale::convert::soxInfo {path} {
    if {[auto_execok sox] eq ""} {
        return {}
    }
    set type [soxType $path]
    if {$type ne "" && [string tolower [string trimleft [file extension $path] .]] ne $type} {
        return [dict create format [string toupper $type] bits "" encoding $type type $type]
    }
    set info [dict create type $type]
    foreach {key flag} {format -t bits -b encoding -e} {
        lassign [sox --i $flag $path] ok output
        if {!$ok} {
            return {}
        }
        dict set info $key [string trim $output]
    }
    if {[dict get $info bits] in {0 ""}} {
        dict set info bits ""
    }
    set encoding [string tolower [dict get $info encoding]]
    dict set info encoding [switch -glob -- $encoding {
        *float* {string cat float}
        *signed* {string cat pcm}
        *u-law* {string cat mulaw}
        *a-law* {string cat alaw}
        *mpeg* {string cat mp3}
        *vorbis* {string cat vorbis}
        default {lindex $encoding 0}
    }]
    dict set info format [string toupper [dict get $info format]]
    return $info
}

# The private directory that converted and renamed copies go to: made by
# mktemp (mode 0700, a name nobody else holds) under TMPDIR or /tmp. A
# janitor process removes it should the front end die before removeScratch.
proc ::orvale::convert::makeScratch {} {
    variable here
    variable janitors
    if {[catch {exec mktemp -d -t orvale.XXXXXXXX} dir]} {
        fail "cannot create a temporary directory for converted recordings: $dir"
    }
    set cmd [list [info nameofexecutable] [file join $here janitor.tcl] $dir]
    if {[auto_execok env] ne ""} {
        set cmd [list env --ignore-signal=INT --ignore-signal=TERM --ignore-signal=HUP {*}$cmd]
    }
    if {[catch {open |[concat $cmd [list >@ stdout 2>@ stderr]] w} chan]} {
        removeScratch $dir
        fail "cannot start the cleaner of $dir: $chan"
    }
    dict set janitors $dir $chan
    return $dir
}

proc ::orvale::convert::removeScratch {dir} {
    variable janitors
    if {$dir ne "" && [file isdirectory $dir]} {
        catch {file delete -force -- $dir}
    }
    # The janitor finds nothing left to do, and ends.
    if {[dict exists $janitors $dir]} {
        catch {close [dict get $janitors $dir]}
        dict unset janitors $dir
    }
}

# Decides, for each file, whether Snack reads it at the 16-bit scale.
# Returns one dict per file: path, convert (0 or 1), format, bits, encoding
# and, for a file to convert, its sox type. A file that neither Snack nor
# sox can read is kept as it is, for inputs::inspect to refuse by name.
proc ::orvale::convert::plan {files} {
    variable sixteenBit
    variable snackEncodings
    ::orvale::inputs::loadFormats
    set plan {}
    foreach path $files {
        set entry [dict create path $path convert 0 format "" bits "" encoding ""]
        # What inputs::inspect refuses is never opened here either.
        if {[::orvale::inputs::fileProblem $path] ne ""} {
            lappend plan $entry
            continue
        }
        set snd [snack::sound -file $path]
        try {
            set format [$snd cget -fileformat]
            set encoding [$snd cget -encoding]
        } finally {
            $snd destroy
        }
        dict set entry format $format
        if {[dict exists $snackEncodings $encoding]} {
            lassign [dict get $snackEncodings $encoding] bits kind
            dict set entry bits $bits
            dict set entry encoding $kind
        }
        set sniffed [::orvale::inputs::sniff $path]
        if {$format in {MPG OGG} && $encoding in $sixteenBit} {
            # Snack's own decoders give 16-bit values; no bit depth to speak of.
            dict set entry format [expr {$format eq "MPG" ? "MP3" : "OGG"}]
            dict set entry bits ""
            dict set entry encoding [expr {$format eq "MPG" ? "mp3" : "vorbis"}]
        } elseif {$format ne "RAW" && $sniffed ne "flac" && $encoding in $sixteenBit} {
            # Read as it is.
        } elseif {[file size $path] > 0 && [dict size [set info [soxInfo $path]]]} {
            set entry [dict merge $entry $info]
            dict set entry convert 1
        }
        lappend plan $entry
    }
    return $plan
}

# Decodes path into a 16-bit WAV at target. -D: no dither, so that a 24-bit
# or float copy of a 16-bit recording comes back sample for sample; sox
# rounds to the nearest 16-bit value and clips what lies beyond full scale.
proc ::orvale::convert::toWav16 {entry target} {
    set path [dict get $entry path]
    set typeArgs {}
    if {[dict get $entry type] ne ""} {
        set typeArgs [list -t [dict get $entry type]]
    }
    lassign [sox -D -V1 {*}$typeArgs $path -t wav -e signed-integer -b 16 $target] ok output
    if {!$ok || ![file isfile $target]} {
        fail "$path: sox could not decode it: [string trim $output]"
    }
}
