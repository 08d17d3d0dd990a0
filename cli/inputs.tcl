# inputs.tcl: the sound files as Snack will read them.
#
# Snack opens anything: a file whose header it does not know becomes
# headerless 16-bit audio at 16000 Hz, without an error, and the command would
# analyse that noise. Every file is opened here before the run, so such a file
# is refused up front, and its rate, channels and length are kept for the
# tables. Before Snack sees a file, it must be a regular file whose name can
# name its results and whose WAV, AU or AIFF header describes a recording.

namespace eval ::orvale::inputs {
    # Snack's optional format packages and what they add.
    variable formatPackages {snackogg {Ogg Vorbis} snackmpg MP3}
    # Formats whose packages loaded, filled by loadFormats.
    variable extraFormats {}
    variable formatsLoaded 0
}

# Loads the format packages that are installed; a missing one only narrows
# what can be read.
proc ::orvale::inputs::loadFormats {} {
    variable formatPackages
    variable extraFormats
    variable formatsLoaded
    if {$formatsLoaded} {
        return $extraFormats
    }
    package require snack
    foreach {pkg label} $formatPackages {
        if {![catch {package require $pkg}]} {
            lappend extraFormats $label
        }
    }
    set formatsLoaded 1
    return $extraFormats
}

# The formats that can be analysed, for messages.
proc ::orvale::inputs::acceptedFormats {} {
    join [concat {WAV AIFF AU/SND SMP} [loadFormats]] {, }
}

# What the first bytes say, for the formats that Snack misreads or needs a
# package for: flac, ogg, mp3, mp4 or empty when none of these.
proc ::orvale::inputs::head {path size} {
    set f [open $path rb]
    try {
        return [read $f $size]
    } finally {
        close $f
    }
}

proc ::orvale::inputs::sniff {path} {
    set head [head $path 12]
    if {[string range $head 0 3] eq "fLaC"} {
        return flac
    }
    if {[string range $head 0 3] eq "OggS"} {
        return ogg
    }
    if {[string range $head 4 7] eq "ftyp"} {
        return mp4
    }
    if {[string range $head 0 2] eq "ID3"} {
        return mp3
    }
    # An MPEG audio frame starts with eleven set bits.
    if {[binary scan $head Su sync] && ($sync & 0xFFE0) == 0xFFE0} {
        return mp3
    }
    return ""
}

# Why a file that Snack took for headerless audio cannot be analysed.
proc ::orvale::inputs::refusal {path size} {
    variable extraFormats
    set name [file tail $path]
    if {$size == 0} {
        return "$path: empty file"
    }
    switch -- [sniff $path] {
        flac {
            return "$path: FLAC that neither Snack nor sox can decode (damaged or cut short?)"
        }
        ogg {
            return "$path: Ogg, and Snack's snackogg package is not installed\
                (Debian package tcl-snack)"
        }
        mp3 {
            return "$path: MP3 that neither Snack nor sox can decode (damaged, or sox's\
                MP3 support, Debian package libsox-fmt-mp3, missing?)"
        }
        mp4 {
            return "$path: MP4/AAC, which Snack cannot read; convert it to WAV first"
        }
    }
    return "$path: not a sound format that Snack recognises (it would read it as\
        headerless 16-bit audio at 16000 Hz); accepted: [acceptedFormats]"
}

# Limits of a header that describes a recording; beyond them it is crafted
# or broken.
namespace eval ::orvale::inputs {
    variable maxChannels 64
    variable maxRate 10000000
    # WAV format codes Snack decodes: PCM, float, A-law, mu-law.
    variable wavCodes {1 PCM 3 float 6 A-law 7 mu-law}
    variable wavNamed {0 unknown 2 {MS ADPCM} 17 {IMA ADPCM} 49 GSM 80 MPEG 85 MP3}
    # AU encodings Snack decodes.
    variable auCodes {1 2 3 4 5 6 27}
    # Names under results/ that are the front end's own; the command's come from its tree.
    variable reserved {summary.csv intervals.csv run.log report.html report-pages plots}
}

# Why a sound's base name cannot name its results, or empty.
proc ::orvale::inputs::nameProblem {path} {
    variable reserved
    package require orvale::tree 1.0
    # The longest name the command gives a sound's file: BASE_AciEvenness.txt.
    set longestSuffix [tcl::mathfunc::max {*}[lmap suffix [dict values $::orvale::tree::perFile] {
        string length $suffix
    }]]
    set base [::orvale::names::baseName $path]
    if {$base in {. ..}} {
        return "$path: its results would go to results/$base, outside results/; rename the file"
    }
    # Compared without case: on some file systems Summary.TXT is Summary.txt.
    set lower [string tolower $base]
    foreach name [concat $reserved [dict values $::orvale::tree::batchTables]] {
        if {$lower eq [string tolower $name]} {
            return "$path: its results would go to results/$base, where the run writes\
                its own $name; rename the file"
        }
    }
    # The file system gets the name in the system encoding.
    set bytes [string length [encoding convertto [encoding system] $base]]
    if {$bytes + $longestSuffix > 255} {
        return "$path: its name is too long: the result files (results/NAME/NAME_AciEvenness.txt)\
            would have names of [expr {$bytes + $longestSuffix}] bytes, more than the 255 a\
            file system allows; rename the file"
    }
    return ""
}

# The first bytes of the chunk named id in a RIFF or IFF file, walking the
# chunks from offset; sizes are read with the binary format sizeFormat (i
# little-endian, I big-endian). Empty when there is none.
proc ::orvale::inputs::chunk {path offset id sizeFormat} {
    set f [open $path rb]
    try {
        set end [file size $path]
        # A file of empty chunks must not keep the check busy: recordings
        # put their format within the first few.
        for {set n 0} {$offset + 8 <= $end && $n < 1000} {incr n} {
            seek $f $offset
            if {![binary scan [read $f 8] a4${sizeFormat}u name size]} break
            if {$name eq $id} {
                return [read $f [expr {min($size, 64)}]]
            }
            # Bodies are padded to an even length.
            set offset [expr {$offset + 8 + $size + ($size & 1)}]
        }
    } finally {
        close $f
    }
    return ""
}

# What is wrong with a WAV, AU or AIFF header, or empty. Snack divides by
# some of these fields: a header with no channels or no bits ends the whole
# process, and nonsense ones give a negative length or a row of zeros.
proc ::orvale::inputs::headerProblem {path head} {
    variable maxChannels
    variable maxRate
    variable wavCodes
    variable wavNamed
    variable auCodes
    set convert "convert it to 16-bit PCM WAV first, for example with sox"
    if {[string range $head 0 3] eq "RIFF" && [string range $head 8 11] eq "WAVE"} {
        set fmt [chunk $path 12 "fmt " i]
        if {![binary scan $fmt susuiuiusus code channels rate byteRate align bits]} {
            return "$path: a WAV file without a readable format chunk"
        }
        if {$code == 0xFFFE && [binary scan $fmt @24su sub]} {
            set code $sub
        }
        if {![dict exists $wavCodes $code]} {
            set name [expr {[dict exists $wavNamed $code] ? " ([dict get $wavNamed $code])" : ""}]
            return "$path: WAV format code $code$name, which Snack cannot decode; $convert"
        }
        if {$channels < 1 || $channels > $maxChannels} {
            return "$path: its WAV header gives $channels channels"
        }
        if {$bits ni {8 16 24 32} || $align != $channels * ($bits / 8)} {
            return "$path: its WAV header gives $bits bits per sample and a block of $align bytes\
                for $channels channels"
        }
        if {$rate < 1 || $rate > $maxRate} {
            return "$path: its WAV header gives a sample rate of $rate Hz"
        }
        return ""
    }
    if {[string range $head 0 3] eq ".snd"} {
        if {![binary scan $head @12IuIuIu encoding rate channels]} {
            return "$path: an AU file with a short header"
        }
        if {$encoding ni $auCodes} {
            return "$path: AU encoding $encoding, which Snack cannot decode; $convert"
        }
        if {$channels < 1 || $channels > $maxChannels} {
            return "$path: its AU header gives $channels channels"
        }
        if {$rate < 1 || $rate > $maxRate} {
            return "$path: its AU header gives a sample rate of $rate Hz"
        }
        return ""
    }
    if {[string range $head 0 3] eq "FORM" && [string range $head 8 11] in {AIFF AIFC}} {
        set comm [chunk $path 12 COMM I]
        if {![binary scan $comm SIuSSuWu channels frames bits exponent mantissa]} {
            return "$path: an AIFF file without a readable COMM chunk"
        }
        if {$channels < 1 || $channels > $maxChannels} {
            return "$path: its AIFF header gives $channels channels"
        }
        if {$bits < 1 || $bits > 32} {
            return "$path: its AIFF header gives $bits bits per sample"
        }
        # An 80-bit extended real: sign and 15-bit exponent, 64-bit mantissa.
        set rate 0
        if {$exponent < 0x8000 && $mantissa != 0 && $exponent - 16383 - 63 < 64} {
            set rate [expr {$mantissa * 2.0 ** ($exponent - 16383 - 63)}]
        }
        if {$rate < 1 || $rate > $maxRate} {
            return "$path: its AIFF header gives a sample rate of [expr {$rate > 0 ? $rate : 0}] Hz"
        }
        return ""
    }
    return ""
}

# Why Snack must not open path, or empty: Snack would wait forever on a FIFO,
# read a device, or crash on a crafted header, so only regular files whose
# name and header pass are opened at all.
proc ::orvale::inputs::fileProblem {path} {
    if {[catch {file stat $path st}]} {
        return "$path: [lindex $::errorCode end]"
    }
    if {$st(type) ne "file"} {
        return "$path: not a regular file but a $st(type)"
    }
    set problem [nameProblem $path]
    if {$problem eq ""} {
        set problem [headerProblem $path [head $path 24]]
    }
    return $problem
}

# Opens each file with Snack and returns one dict per file, in order:
# path, format, rate, channels, samples, duration (seconds). A file that
# Snack would misread is an error; the message lists every such file.
proc ::orvale::inputs::inspect {files} {
    loadFormats
    set sounds {}
    set problems {}
    foreach path $files {
        set problem [fileProblem $path]
        if {$problem ne ""} {
            lappend problems $problem
            continue
        }
        set snd [snack::sound -file $path]
        try {
            set format [$snd cget -fileformat]
            set rate [$snd cget -rate]
            set channels [$snd cget -channels]
            set samples [$snd length]
        } finally {
            $snd destroy
        }
        # A FLAC file can carry a header that Snack half-recognises; its
        # content decides, not what Snack made of it.
        if {$format eq "RAW" || [sniff $path] eq "flac"} {
            lappend problems [refusal $path [file size $path]]
            continue
        }
        lappend sounds [dict create path $path format $format rate $rate \
            channels $channels samples $samples \
            duration [expr {$rate > 0 ? double($samples) / $rate : 0.0}]]
    }
    # Refused before anything is written: exit status 2, like a bad option.
    if {[llength $problems] == 1} {
        return -code error -errorcode {ORVALE REFUSED} "cannot analyse [lindex $problems 0]"
    }
    if {[llength $problems]} {
        return -code error -errorcode {ORVALE REFUSED} \
            "cannot analyse [llength $problems] files:\n  [join $problems "\n  "]"
    }
    return $sounds
}
