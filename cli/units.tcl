# Batches that can stop and go on. Each recording is analysed as a unit of its own, by the
# --jobs worker (one at a time, or N under GNU parallel), into a private work directory; a
# finished unit is moved whole into the store under --out, and results/ is assembled from the
# stored units in batch order. A run into an --out that holds units analyses only the
# recordings that have none, and a unit is taken only once it was moved into place, so what
# a killed run left half written is never used.
#
#   .orvale/lock        held (flock) by a child of the run while it lasts; owner: who holds it
#   .orvale/settings    the batch's settings (the host's arrays, --alpha), one a line; a run
#                       with others is refused
#   .orvale/batch       the recordings in batch order, one a line
#   .orvale/units/KEY/  results/ as the worker wrote it, its share of the trace files, its
#                       engine word, unit (the recording, its inspection and the unit's files
#                       with their sizes), traced once its trace blocks are in --out's trace
#                       files, and alpha, its standard indices once computed

package require sha1

namespace eval ::orvale::units {
    variable here [file dirname [file normalize [info script]]]
    variable store .orvale
    # The result tree's names, from treeNames.
    variable traceFiles
    variable crossFile
    variable header
    variable results
    variable summary
    variable aciTotAll
    # The lock holder's channel, while this process holds the lock.
    variable lock {}
    # The signal that asked the run to stop, once one did.
    variable stop {}
    # Set by signals and channel handlers; the run waits on it.
    variable event {}
}

# The result tree's names, from result_tree.tcl beside the library.
proc ::orvale::units::treeNames {} {
    package require orvale::tree 1.0
    variable traceFiles $::orvale::tree::traceFiles
    variable crossFile $::orvale::tree::crossFile
    variable header "[join $::orvale::tree::summaryColumns \t]\n"
    variable results $::orvale::tree::results
    variable summary [dict get $::orvale::tree::batchTables summary]
    variable aciTotAll [dict get $::orvale::tree::batchTables aciTotAll]
}

proc ::orvale::units::fail {message} {
    return -code error -errorcode {ORVALE FAIL} $message
}

proc ::orvale::units::readFile {path} {
    if {![file exists $path]} { return "" }
    set f [open $path rb]
    try { return [read $f] } finally { close $f }
}

# Replaces path whole: a run killed while it writes leaves the earlier file.
proc ::orvale::units::writeFile {path data} {
    set tmp $path.[pid].part
    set f [open $tmp wb]
    try {
        puts -nonewline $f $data
    } on error {message options} {
        catch {close $f}
        file delete $tmp
        return -options $options $message
    }
    close $f
    file rename -force $tmp $path
}

proc ::orvale::units::appendFile {path data} {
    if {$data eq ""} return
    set f [open $path ab]
    try { puts -nonewline $f $data } finally { close $f }
}

# Data to disk before the rename that publishes it; a power cut then leaves the unit whole
# or absent. One syncfs of the file system that holds them (sync -f): a unit's dozen files
# each synced on their own cost several times more. Without sync (not coreutils) the rename
# still orders most file systems.
proc ::orvale::units::syncFs {path} {
    if {[auto_execok sync] ne ""} {
        catch {exec sync -f $path}
    }
}

# --- Lock --------------------------------------------------------------------

# Takes the lock of the store in the current directory, or refuses the run naming the run
# that holds it. The lock is an flock held by a child that lives until this process closes
# its end of the child's standard input, which the kernel does for a process that dies in any
# way: no stale lock outlives its run. The child ignores the signals that stop the run, so
# that the lock lasts until the tables are written.
proc ::orvale::units::lock {argv} {
    variable store
    variable lock
    variable here
    if {$lock ne ""} return
    file mkdir $store
    set path [file join [pwd] $store lock]
    set cmd [list flock -w 2 -E 75 $path [info nameofexecutable] [file join $here lock_holder.tcl] \
        [file join [pwd] $store]]
    if {[auto_execok env] ne ""} {
        set cmd [list env --ignore-signal=INT --ignore-signal=TERM --ignore-signal=HUP {*}$cmd]
    }
    set chan [open |[concat $cmd [list 2>@ stderr]] r+]
    if {[gets $chan line] < 0 || $line ne "locked"} {
        catch {close $chan}
        set owner [readFile [file join $store owner]]
        set who ""
        if {[string is list $owner] && [llength $owner] % 2 == 0 && [dict exists $owner pid]} {
            set who " (pid [dict get $owner pid], since [dict get $owner since]:\
                orvale [::orvale::tables::shellQuote [dict get $owner argv]])"
        }
        fail "another orvale run is analysing into [pwd]$who; wait for it to end, or use\
            another --out"
    }
    set lock $chan
    writeFile [file join $store owner] [dict create pid [pid] argv $argv \
        since [clock format [clock seconds] -format "%Y-%m-%d %H:%M:%S"]]
}

proc ::orvale::units::unlock {} {
    variable lock
    if {$lock eq ""} return
    catch {close $lock}
    set lock {}
}

# --- Settings and batch ------------------------------------------------------

# The settings of a batch: every element of the host arrays, as the workers get them.
proc ::orvale::units::currentSettings {} {
    set settings {}
    foreach name [lsort [array names ::host::a]] {
        lappend settings a($name) $::host::a($name)
    }
    foreach name [lsort [array names ::host::v]] {
        lappend settings v($name) $::host::v($name)
    }
    return $settings
}

# A store file of width items a line (a path, or a setting and its value), as a flat list.
proc ::orvale::units::readLines {path {width 1}} {
    set items {}
    foreach line [split [encoding convertfrom utf-8 [readFile $path]] \n] {
        if {$line eq ""} continue
        if {![string is list $line] || [llength $line] != $width} {
            fail "$path is damaged (line \"$line\"); --fresh starts the batch over"
        }
        lappend items {*}$line
    }
    return $items
}

proc ::orvale::units::writeLines {path items {width 1}} {
    set lines {}
    for {set i 0} {$i < [llength $items]} {incr i $width} {
        lappend lines [list {*}[lrange $items $i [expr {$i + $width - 1}]]]
    }
    writeFile $path [encoding convertto utf-8 [join $lines \n]\n]
}

# Differences between the stored settings and the current ones, one line each, the options
# named as on the command line.
proc ::orvale::units::differences {stored current optionNames} {
    set lines {}
    foreach key [lsort -unique [concat [dict keys $stored] [dict keys $current]]] {
        set was [expr {[dict exists $stored $key] ? [dict get $stored $key] : "(none)"}]
        set now [expr {[dict exists $current $key] ? [dict get $current $key] : "(none)"}]
        if {$was eq $now} continue
        set name $key
        if {[dict exists $optionNames $key]} {
            set name "[dict get $optionNames $key] ($key)"
        }
        lappend lines "$name: $now now, $was in the stored batch"
    }
    return $lines
}

# Opens the store of the --out in the current directory for a run: takes the lock, starts the
# batch over with fresh, refuses settings that differ from the stored ones, and removes what
# a killed run left half done. optionNames maps host settings to options, for the message;
# extra holds the front end's own settings that shape the tables.
proc ::orvale::units::openStore {argv fresh optionNames {extra {}}} {
    variable store
    treeNames
    lock $argv
    set current [concat [currentSettings] $extra]
    set path [file join $store settings]
    if {$fresh} {
        file delete -force [file join $store units] [file join $store batch] $path
    }
    if {[file exists $path]} {
        set stored {}
        foreach {key value} [readLines $path 2] { dict set stored $key $value }
        set lines [differences $stored $current $optionNames]
        if {[llength $lines]} {
            unlock
            return -code error -errorcode {ORVALE REFUSED} \
                "[pwd] holds a batch analysed with other settings; rerun with them, add --fresh\
                to start the batch over, or use another --out:\n  [join $lines "\n  "]"
        }
    } else {
        writeLines $path $current 2
    }
    file mkdir [file join $store units]
    cleanWork
}

# What runs that died left half written: work directories, and the temporary files that
# replace a table, a plot or the store's own files whole. This run holds the lock, so none is
# in use.
proc ::orvale::units::cleanWork {} {
    variable store
    variable results
    foreach dir [glob -nocomplain -type d .orvale-jobs.*] {
        catch {file delete -force $dir}
    }
    foreach path [concat [glob -nocomplain -type f -directory $store *.part] \
            [glob -nocomplain -type f -directory $results *.part] \
            [glob -nocomplain -type f -directory [file join $results plots] *.part .*.part] \
            [glob -nocomplain -type f -directory $results {*/.[0-9]*.link}]] {
        catch {file delete $path}
    }
}

# --- Units -------------------------------------------------------------------

proc ::orvale::units::key {path} {
    sha1::sha1 -hex [encoding convertto utf-8 $path]
}

proc ::orvale::units::unitDir {key} {
    variable store
    file join $store units $key
}

# Size and modification time of a recording, or empty when it is gone.
proc ::orvale::units::identity {path} {
    if {[catch {file stat $path st}]} {
        return {}
    }
    list $st(size) $st(mtime)
}

# The unit of a recording when it can be used: stored whole, of this recording as it is now
# on disk (a recording no longer there keeps its unit) and with the base name it gets now.
# Returns its description, or empty.
proc ::orvale::units::usable {path base} {
    set dir [unitDir [key $path]]
    set file [file join $dir unit]
    if {![file exists $file]} {
        return {}
    }
    if {[catch {encoding convertfrom utf-8 [readFile $file]} unit] || ![string is list $unit]
            || [llength $unit] % 2 || ![dict exists $unit path] || [dict get $unit path] ne $path} {
        return {}
    }
    set now [identity $path]
    if {[llength $now] && $now ne [dict get $unit identity]} {
        return {}
    }
    if {$base ne "" && [dict get $unit base] ne $base} {
        return {}
    }
    dict for {rel size} [dict get $unit files] {
        if {[catch {file size [file join $dir $rel]} have] || $have != $size} {
            return {}
        }
    }
    return $unit
}

# Paths of the files under dir, relative to it, joined as text (a name may be ~dawn).
proc ::orvale::units::filesUnder {dir {prefix {}}} {
    set files {}
    foreach name [lsort [glob -nocomplain -tails -directory $dir$prefix -types {f d} *]] {
        if {[file isdirectory $dir$prefix/$name]} {
            lappend files {*}[filesUnder $dir $prefix/$name]
        } else {
            lappend files [string range $prefix/$name 1 end]
        }
    }
    return $files
}

# Moves the worker's directory for a recording into the store, once its files are on disk.
# drop removes its spectra first.
proc ::orvale::units::publish {workDir sound base drop} {
    variable results
    set path [dict get $sound path]
    if {$drop} {
        file delete "$workDir/$results/$base/$base[dict get $::orvale::tree::perFile spect]"
    }
    file delete [file join $workDir error.txt]
    set files {}
    foreach rel [filesUnder $workDir] {
        # The standard indices are checked by their own key when read (tables::alphaCells).
        if {$rel eq "alpha"} continue
        dict set files $rel [file size $workDir/$rel]
    }
    set info [dict remove $sound params settings]
    writeFile [file join $workDir unit] [encoding convertto utf-8 [dict create path $path \
        identity [identity [dict get $sound path]] base $base sound $info files $files]]
    syncFs $workDir
    set key [key $path]
    set target [unitDir $key]
    file delete -force $target
    file rename $workDir $target
    syncFs $target
}

# Appends the trace blocks of the units of keys, in that order, up to the first that is not
# stored: the trace files get the blocks in batch order, as one serial run appends them.
proc ::orvale::units::traceInOrder {keysVar} {
    upvar 1 $keysVar keys
    while {[llength $keys] && [file exists [file join [unitDir [lindex $keys 0]] unit]]} {
        appendTraces [lindex $keys 0]
        set keys [lrange $keys 1 end]
    }
}

# Appends a unit's share of the trace files to those of --out, exactly once: the sizes they
# had are noted first, so that after a kill in between only what is missing is appended.
proc ::orvale::units::appendTraces {key} {
    variable traceFiles
    set dir [unitDir $key]
    if {[file exists [file join $dir traced]]} return
    set noted [file join $dir tracing]
    if {[file exists $noted]} {
        set sizes [readFile $noted]
    } else {
        set sizes {}
        foreach name $traceFiles {
            dict set sizes $name [expr {[file exists $name] ? [file size $name] : 0}]
        }
        writeFile $noted $sizes
        syncFs $noted
    }
    foreach name $traceFiles {
        set text [readFile [file join $dir $name]]
        set at [dict get $sizes $name]
        set there ""
        if {[file exists $name] && [file size $name] > $at} {
            set f [::open $name rb]
            try {
                seek $f $at
                set there [read $f [string length $text]]
            } finally {
                close $f
            }
        }
        # What was appended before the kill is a beginning of the text.
        if {[string equal -length [string length $there] $there $text]} {
            appendFile $name [string range $text [string length $there] end]
        } else {
            appendFile $name $text
        }
    }
    syncFs $dir
    writeFile [file join $dir traced] ""
    file delete $noted
}

# --- Assembly ----------------------------------------------------------------

# Puts the file src at dst, sharing it (a hard link) where the file system allows; a
# copy elsewhere. dst is replaced whole.
proc ::orvale::units::place {src dst} {
    if {![catch {file stat $src a}] && ![catch {file stat $dst b}]
            && $a(ino) == $b(ino) && $a(dev) == $b(dev)} {
        return
    }
    set tmp [file dirname $dst]/.[pid].link
    file delete $tmp
    if {[catch {file link -hard $tmp $src}]} {
        file copy -force $src $tmp
    }
    file rename -force $tmp $dst
}

# results/ from the units of keys, in that order: each unit's own directories, and for two or
# more the cross-file tables and Summary.txt with their rows in order and the profile row.
proc ::orvale::units::assemble {keys} {
    variable crossFile
    variable header
    variable results
    variable summary
    variable aciTotAll
    file mkdir $results
    foreach key $keys {
        set dir [file join [unitDir $key] $results]
        foreach sub [glob -nocomplain -tails -type d -directory $dir *] {
            # Joined as text: file join would take ~dawn for a home directory.
            set target $results/$sub
            file mkdir $target
            foreach file [glob -nocomplain -tails -type f -directory $dir/$sub *] {
                place $dir/$sub/$file $target/$file
            }
        }
    }
    if {[llength $keys] < 2} return
    foreach table $crossFile {
        set text ""
        foreach key $keys {
            append text [readFile [file join [unitDir $key] $results $table]]
        }
        if {$table eq $aciTotAll} {
            append text [profileRow $keys]
        }
        writeFile [file join $results $table] $text
    }
    set text $header
    foreach key $keys {
        set rows [readFile [file join [unitDir $key] $results $summary]]
        append text [string range $rows [string first \n $rows]+1 end]
    }
    writeFile [file join $results $summary] $text
}

# The batch's ACI profile from the units' printed rows: the first unit's bins, as many cells
# as the last one has.
proc ::orvale::units::profileRow {keys} {
    variable results
    variable aciTotAll
    set rows {}
    foreach key $keys {
        set text [readFile [file join [unitDir $key] $results $aciTotAll]]
        lappend rows [split [string trimright [lindex [split $text \n] 0] \t] \t]
    }
    set profile [lmap cell [lindex $rows 0] {expr {0.0}}]
    foreach row $rows {
        set j 0
        foreach cell $row {
            if {$j >= [llength $profile]} break
            lset profile $j [expr {[lindex $profile $j] + $cell}]
            incr j
        }
    }
    set cells [expr {min([llength [lindex $rows end]], [llength $profile])}]
    set text \n
    foreach cell [lrange $profile 0 $cells-1] { append text [format %f $cell] \t }
    return $text
}

# --- Stopping ----------------------------------------------------------------

# SIGINT, SIGTERM and SIGHUP ask the run to stop after the unit under way is dropped. Tcl has
# no signals of its own: TclX's trap does it, loaded in an interpreter of its own so that its
# commands stay out of the front end's. Without TclX a signal ends the run as before (the
# units stay, so the next run goes on from them).
proc ::orvale::units::trapSignals {} {
    if {[interp exists orvaleSignals]} {
        return 1
    }
    interp create orvaleSignals
    # TclX runs the trap in whichever interpreter is busy when the signal comes: the command
    # has one name in both.
    orvaleSignals eval {namespace eval ::orvale::units {}}
    interp alias orvaleSignals ::orvale::units::stopRequested {} ::orvale::units::stopRequested
    if {[catch {orvaleSignals eval {
        package require Tclx
        signal -restart trap {SIGINT SIGTERM SIGHUP} {::orvale::units::stopRequested %S}
    }}]} {
        interp delete orvaleSignals
        return 0
    }
    return 1
}

proc ::orvale::units::stopRequested {signal} {
    variable stop
    variable event
    if {$stop eq ""} {
        set stop $signal
        puts stderr "orvale: $signal: stopping; the recordings finished so far are kept"
    }
    set event stop
}

# --- The run -----------------------------------------------------------------

# The sound files named in a message: the first few, then how many more.
proc ::orvale::units::nameSounds {paths} {
    set names [lrange $paths 0 4]
    if {[llength $paths] > 5} {
        lappend names "and [expr {[llength $paths] - 5}] more"
    }
    return [join $names ", "]
}

# A worker's command line: the front end's end ends it (a TERM from the kernel), and a
# file-size limit makes the library's write fail with "File too large" instead of a signal.
proc ::orvale::units::guarded {cmd} {
    if {[auto_execok env] ne ""} {
        set cmd [list env --ignore-signal=XFSZ {*}$cmd]
    }
    if {[auto_execok setpriv] ne ""} {
        set cmd [list setpriv --pdeathsig TERM {*}$cmd]
    }
    return $cmd
}

# Runs the batch in the current directory (an --out opened with openStore). sounds are this run's
# recordings (inputs::inspect dicts, with sndBase when the caller sets one); jobs and loginFile
# as for --jobs; progress is called with index, count and path as each recording starts; alpha
# as for tables::write: the workers compute the standard indices from their command's frames.
# Returns a dict: failed (with message and options), stopped (the signal), finished (the sound
# dicts of the batch's finished recordings in batch order, each with params), randLines,
# summaryRows, engines, count (recordings in the batch), analysed, reused, pending (not
# analysed).
proc ::orvale::units::run {sounds jobs loginFile drop progress {alpha {}}} {
    variable store
    variable stop
    variable results
    set stop {}

    # The batch: the recordings it held, then this run's new ones.
    set batchFile [file join $store batch]
    set batch [readLines $batchFile]
    set known {}
    foreach path $batch { dict set known $path 1 }
    set given {}
    foreach sound $sounds {
        set path [dict get $sound path]
        dict set given $path $sound
        if {![dict exists $known $path]} {
            dict set known $path 1
            lappend batch $path
        }
    }
    writeLines $batchFile $batch

    set pending {}
    set reused 0
    set left {}
    foreach path $batch {
        set base [givenBase $given $path]
        if {[llength [usable $path $base]]} {
            if {[dict exists $given $path]} { incr reused }
        } elseif {[dict exists $given $path]} {
            lappend pending [dict get $given $path]
        } else {
            lappend left $path
        }
    }
    if {$reused} {
        puts stderr "orvale: $reused of [dict size $given] [expr {[dict size $given] == 1
            ? "recording was" : "recordings were"}] analysed in an earlier run: reused"
    }
    if {[llength $left]} {
        puts stderr "orvale: warning: [llength $left] [expr {[llength $left] == 1
            ? "recording" : "recordings"}] of the batch never finished and not given now:\
            [nameSounds $left]"
    }

    # Blocks that a killed run did not append, and after this run's units those of units
    # stored out of order.
    set keys [lmap path $batch {key $path}]
    traceInOrder keys
    set failure {}
    set analysed 0
    if {[llength $pending]} {
        trapSignals
        set work [exec mktemp -d -p [pwd] .orvale-jobs.XXXXXXXXXX]
        try {
            set job [dict create files [lmap s $pending {analysedPath $s}] \
                bases [lmap s $pending {baseOf $s}] alpha $alpha \
                a [array get ::host::a] v [array get ::host::v] \
                packages [::orvale::jobs::formatPackages] \
                libdir [expr {[info exists ::env(ORVALE_LIBDIR)] && $::env(ORVALE_LIBDIR) ne ""
                    ? [file normalize $::env(ORVALE_LIBDIR)] : ""}]]
            ::orvale::jobs::writeFile [file join $work job] [encoding convertto utf-8 $job]
            variable traceKeys $keys
            set onDone [list apply {{work pending drop index} {
                set sound [lindex $pending $index]
                ::orvale::units::publish [file join $work $index] $sound \
                    [::orvale::units::baseOf $sound] $drop
                ::orvale::units::traceInOrder ::orvale::units::traceKeys
            }} $work $pending $drop]
            set onStart [list apply {{pending batch progress index} {
                set path [dict get [lindex $pending $index] path]
                {*}$progress [expr {[lsearch -exact $batch $path] + 1}] [llength $batch] $path
            }} $pending $batch $progress]
            if {$jobs > 1 && [llength $pending] > 1} {
                set failure [runParallel $work $pending $jobs $loginFile $onStart $onDone]
            } else {
                set failure [runSerial $work $pending $onStart $onDone]
            }
            set analysed [dict get $failure done]
        } finally {
            file delete -force $work
        }
    }
    foreach path $batch {
        set keys [list [key $path]]
        traceInOrder keys
    }

    # Every finished unit of the batch, in batch order.
    set finished {}
    set keys {}
    set randLines {}
    set engines {}
    set notDone {}
    foreach path $batch {
        set base [givenBase $given $path]
        set unit [usable $path $base]
        if {![llength $unit]} {
            lappend notDone $path
            continue
        }
        set key [key $path]
        lappend keys $key
        # What this run was told of a recording (its site, say) over what an earlier run was.
        set sound [expr {[dict exists $given $path] ? [dict get $given $path] : [dict get $unit sound]}]
        set trace [encoding convertfrom utf-8 [readFile [file join [unitDir $key] parametri.txt]]]
        set block [lindex [::orvale::tables::parseTrace $trace [list [dict get $unit base]]] 0]
        if {$block eq ""} {
            fail "the stored unit of $path has no parameter block; --fresh starts the batch over"
        }
        dict set sound params $block
        dict set sound settings [::orvale::tables::frameSettings]
        dict set sound alphaCache [file join [unitDir $key] alpha]
        lappend finished $sound
        # Which frame source gave the spectra, as the worker's command said.
        lappend engines {*}[readFile [file join [unitDir $key] engine.txt]]
        lappend randLines {*}[::orvale::tables::lines \
            [encoding convertfrom utf-8 [readFile [file join [unitDir $key] rand.txt]]]]
    }
    if {[llength $keys]} {
        assemble $keys
    }
    set summaryRows {}
    if {[llength $keys] > 1} {
        set summaryRows [::orvale::tables::commandSummary $results]
    }
    set result [dict create finished $finished randLines $randLines summaryRows $summaryRows \
        engines $engines \
        count [llength $batch] analysed $analysed reused $reused pending $notDone \
        stopped $stop failed 0]
    if {[dict exists $failure message]} {
        dict set result failed 1
        dict set result message [dict get $failure message]
        dict set result options [list -code error -errorcode {ORVALE WORKER}]
    }
    return $result
}

# The base name this run gives a recording of the batch, empty for one it was not given. Not
# through expr, which would make a number of a name such as "nan", "inf" or "010".
proc ::orvale::units::givenBase {given path} {
    if {[dict exists $given $path]} {
        return [baseOf [dict get $given $path]]
    }
    return ""
}

proc ::orvale::units::baseOf {sound} {
    if {[dict exists $sound sndBase]} {
        return [dict get $sound sndBase]
    }
    ::orvale::names::baseName [dict get $sound path]
}

proc ::orvale::units::analysedPath {sound} {
    if {[dict exists $sound analysed]} {
        return [dict get $sound analysed]
    }
    dict get $sound path
}

# One worker at a time, in order. Returns a dict: done (units published), and message when a
# worker failed.
proc ::orvale::units::runSerial {work pending onStart onDone} {
    variable here
    variable stop
    variable event
    set done 0
    set index 0
    foreach sound $pending {
        if {$stop ne ""} break
        {*}$onStart $index
        set cmd [guarded [list [info nameofexecutable] [file join $here jobs_worker.tcl] $work $index]]
        set chan [::open |[concat $cmd [list </dev/null 2>@ stderr]] r]
        fconfigure $chan -blocking 0
        fileevent $chan readable [list set [namespace current]::event output]
        set code ""
        while {$stop eq ""} {
            vwait [namespace current]::event
            while {[gets $chan line] >= 0} {
                regexp {^done \d+ (\d+)$} $line -> code
            }
            if {[eof $chan]} break
        }
        if {$stop ne ""} {
            catch {exec kill -TERM {*}[pid $chan]}
        }
        fileevent $chan readable {}
        fconfigure $chan -blocking 1
        catch {close $chan}
        if {$stop ne ""} break
        if {$code eq "0"} {
            {*}$onDone $index
            incr done
        } else {
            set message [readFile [file join $work $index error.txt]]
            if {$message eq ""} {
                set message "the analysis of [dict get $sound path] ended without a result (killed?)"
            }
            return [dict create done $done message $message]
        }
        incr index
    }
    return [dict create done $done]
}

# Workers under GNU parallel, N at a time; each unit is published as its worker ends. Nothing
# of a path or setting is part of parallel's command (see jobs.tcl).
proc ::orvale::units::runParallel {work pending jobs loginFile onStart onDone} {
    variable here
    variable stop
    variable event
    set count [llength $pending]
    set indices [::orvale::tables::range $count]
    set sources [list \
        [::orvale::jobs::argumentFile [file join $work tclsh.args] [list [info nameofexecutable]]] \
        [::orvale::jobs::argumentFile [file join $work worker.args] [list [file join $here jobs_worker.tcl]]] \
        [::orvale::jobs::argumentFile [file join $work work.args] [list $work]] \
        [::orvale::jobs::argumentFile [file join $work index.args] $indices]]
    # A stopped run ends its workers at once: TERM, then KILL 25 ms later.
    set cmd [list parallel --will-cite --jobs $jobs --halt soon,fail=1 \
        --termseq TERM,200,KILL,25 --joblog [file join $work joblog] -0 -q]
    if {$loginFile ne ""} {
        lappend cmd --sshloginfile $loginFile
        if {[info exists ::env(ORVALE_LIBDIR)]} { lappend cmd --env ORVALE_LIBDIR }
    }
    lappend cmd {{1}} {{2}} {{3}} {{4}} :::: {*}$sources
    set chan [::open |[concat [guarded $cmd] [list </dev/null 2>@ stderr]] r]
    fconfigure $chan -blocking 0
    fileevent $chan readable [list set [namespace current]::event output]
    set done 0
    set begun {}
    set ended {}
    set failed -1
    set broken 0
    try {
        while {$stop eq ""} {
            vwait [namespace current]::event
            while {[gets $chan line] >= 0} {
                if {[regexp {^start (\d+)$} $line -> index] && ![dict exists $begun $index]} {
                    dict set begun $index 1
                    {*}$onStart $index
                } elseif {[regexp {^done (\d+) (\d+)$} $line -> index code]} {
                    dict set ended $index $code
                    if {$code == 0} {
                        {*}$onDone $index
                        incr done
                    } elseif {$failed < 0} {
                        set failed $index
                    }
                }
            }
            if {[eof $chan]} break
        }
    } on error {message options} {
        set broken 1
        return -options $options $message
    } finally {
        if {$stop ne "" || $broken} {
            ::orvale::jobs::stop $chan
        } else {
            fileevent $chan readable {}
            fconfigure $chan -blocking 1
            # parallel ends with the number of failed jobs as its status.
            catch {close $chan}
        }
    }
    if {$stop ne ""} {
        return [dict create done $done]
    }
    if {$failed >= 0} {
        return [dict create done $done message [readFile [file join $work $failed error.txt]]]
    }
    if {$done < $count} {
        # A worker killed before it could say so began all the same: parallel's log has it.
        foreach line [lrange [split [readFile [file join $work joblog]] \n] 1 end] {
            if {[regexp {^(\d+)\t} $line -> seq]} {
                dict set begun [expr {$seq - 1}] 1
            }
        }
        set missing {}
        set cut {}
        for {set i 0} {$i < $count} {incr i} {
            if {[dict exists $ended $i]} continue
            lappend missing [dict get [lindex $pending $i] path]
            if {[dict exists $begun $i]} {
                lappend cut [dict get [lindex $pending $i] path]
            }
        }
        set message "the workers stopped after $done of $count sounds"
        if {[llength $cut]} {
            append message "; the worker of [nameSounds $cut] ended without a result\
                (killed, or its machine lost)"
        }
        append message "; not analysed: [nameSounds $missing]"
        return [dict create done $done message $message]
    }
    return [dict create done $done]
}
