# Batches across processes and machines: each sound of the batch is analysed by a worker
# process of its own, run by GNU parallel, and the workers' trees are merged, in list order,
# into the tree that one serial run would have written in the current directory.
#
# A worker analyses its sound as the first of a two-sound batch whose second sound fails to
# open, so that it writes the sound's rows of the cross-file tables and Summary.txt exactly as
# a serial batch would. Only the profile row at the end of results/AciTotAll.txt is formed
# from the printed rows, so it may differ from a serial run's in the last digit.
#
# Nothing of a path, a file name or a setting is ever part of the command that parallel hands
# to a shell (or to ssh, and the remote shell): the command is four replacement strings, whose
# values parallel reads from NUL-separated files and quotes itself (-q), and the worker reads
# the batch from a data file in the work directory. Replacement strings such as {} or {= =}
# in a template word would be expanded by parallel, so no path is ever a template word.

namespace eval ::orvale::jobs {
    variable here [file dirname [file normalize [info script]]]
    # The result tree's names, from treeNames.
    variable crossFile
    variable header
    variable results
    variable summary
    variable aciTotAll
    # Set by the channel handlers of run.
    variable event {}
}

# The result tree's names, from result_tree.tcl beside the library: a worker or the analysis
# process finds it only once requirePackages has put the library's directory on auto_path.
proc ::orvale::jobs::treeNames {} {
    package require orvale::tree 1.0
    variable crossFile $::orvale::tree::crossFile
    variable header "[join $::orvale::tree::summaryColumns \t]\n"
    variable results $::orvale::tree::results
    variable summary [dict get $::orvale::tree::batchTables summary]
    variable aciTotAll [dict get $::orvale::tree::batchTables aciTotAll]
}

proc ::orvale::jobs::readFile {path} {
    if {![file exists $path]} { return "" }
    set f [open $path rb]
    try { return [read $f] } finally { close $f }
}

proc ::orvale::jobs::appendFile {path text} {
    if {$text eq ""} return
    set f [open $path ab]
    try { puts -nonewline $f $text } finally { close $f }
}

proc ::orvale::jobs::writeFile {path text} {
    set f [open $path wb]
    try { puts -nonewline $f $text } finally { close $f }
}

# Snack's format packages that this process loaded, for the workers to load.
proc ::orvale::jobs::formatPackages {} {
    lmap pkg {snackogg snackmpg} {
        if {[catch {package present $pkg}]} continue
        set pkg
    }
}

# Loads what the analysis of `job` needs, in a worker or the analysis process: the library
# from the front end's directory first, Snack and the format packages it loaded.
proc ::orvale::jobs::requirePackages {job} {
    if {[dict get $job libdir] ne ""} {
        set ::auto_path [linsert $::auto_path 0 [dict get $job libdir]]
    }
    package require snack
    package require Orvale
    package require orvale::host
    foreach pkg [dict get $job packages] {
        package require $pkg
    }
}

# One input source of parallel: the values NUL-terminated, so that a line feed is data.
proc ::orvale::jobs::argumentFile {path values} {
    writeFile $path [join [lmap value $values {encoding convertto utf-8 $value}] \0]\0
    return $path
}

# The sound files named in a message: the first few, then how many more.
proc ::orvale::jobs::nameSounds {indices} {
    set names [lmap i [lrange $indices 0 4] {lindex $::host::listaFile $i}]
    if {[llength $indices] > 5} {
        lappend names "and [expr {[llength $indices] - 5}] more"
    }
    return [join $names ", "]
}

# Runs the batch that ::host is configured with, in `jobs` worker processes (on the machines
# of `sshloginfile` when given). Returns like the command; fails like it, after merging every
# sound up to and including the one that failed; the error's -merged option counts the sounds
# merged. When `watch` (a channel) reaches its end, the front end has gone: parallel and its
# workers are stopped and the run fails.
proc ::orvale::jobs::run {jobs {sshloginfile {}} {watch {}}} {
    variable here
    variable crossFile
    variable header
    variable results
    variable summary
    variable event
    treeNames
    set files $::host::listaFile
    set count [llength $files]
    if {$count <= 1} {
        return [::host::run]
    }
    if {[auto_execok parallel] eq ""} {
        error "--jobs needs GNU parallel (Debian package parallel)"
    }

    # Beside the results, which every worker's machine sees; private to this run (mode 0700,
    # a name no other run picks).
    set work [exec mktemp -d -p [pwd] .orvale-jobs.XXXXXXXXXX]
    set chan {}
    try {
        set job [dict create files $files a [array get ::host::a] v [array get ::host::v] \
            packages [formatPackages] \
            libdir [expr {[info exists ::env(ORVALE_LIBDIR)] ? [file normalize $::env(ORVALE_LIBDIR)] : ""}]]
        writeFile [file join $work job] [encoding convertto utf-8 $job]
        set indices {}
        for {set i 0} {$i < $count} {incr i} { lappend indices $i }
        set sources [list \
            [argumentFile [file join $work tclsh.args] [list [info nameofexecutable]]] \
            [argumentFile [file join $work worker.args] [list [file join $here jobs_worker.tcl]]] \
            [argumentFile [file join $work work.args] [list $work]] \
            [argumentFile [file join $work index.args] $indices]]

        # The frame of a batch, laid down as the command lays it down.
        file mkdir $results
        foreach table $crossFile { close [open [file join $results $table] w] }
        writeFile [file join $results $summary] $header

        # A stopped run ends its workers at once: TERM, then KILL 25 ms later.
        set cmd [list parallel --will-cite --jobs $jobs --halt soon,fail=1 \
            --termseq TERM,200,KILL,25 -0 -q]
        if {$sshloginfile ne ""} {
            lappend cmd --sshloginfile $sshloginfile
            if {[info exists ::env(ORVALE_LIBDIR)]} { lappend cmd --env ORVALE_LIBDIR }
        }
        lappend cmd {{1}} {{2}} {{3}} {{4}} :::: {*}$sources
        set chan [open |[concat $cmd [list </dev/null 2>@ stderr]] r]
        fconfigure $chan -blocking 0
        fileevent $chan readable [list set [namespace current]::event output]
        if {$watch ne ""} {
            fconfigure $watch -blocking 0
            fileevent $watch readable [list set [namespace current]::event watch]
        }

        # Sounds are merged in list order as soon as every earlier one is done; after a
        # failure parallel only lets the running workers end.
        set finished {}
        set begun {}
        set next 0
        set failed -1
        set gone 0
        while {1} {
            vwait [namespace current]::event
            if {$event eq "watch"} {
                read $watch
                if {[eof $watch]} {
                    set gone 1
                    break
                }
                continue
            }
            while {[gets $chan line] >= 0} {
                if {[regexp {^done (\d+) (\d+)$} $line -> index code]} {
                    dict set finished $index $code
                } elseif {[regexp {^start (\d+)$} $line -> index]} {
                    dict set begun $index 1
                }
            }
            while {$failed < 0 && [dict exists $finished $next]} {
                merge $work $next $count
                if {[dict get $finished $next] != 0} {
                    set failed $next
                } else {
                    incr next
                }
            }
            if {[eof $chan]} break
        }
        if {$gone} {
            stop $chan
            set chan {}
            return -code error -errorcode {ORVALE GONE} -merged $next \
                "the front end has gone: the workers were stopped"
        }
        fconfigure $chan -blocking 1
        # parallel ends with the number of failed jobs as its status.
        catch {close $chan}
        set chan {}

        # The workers' trees hold nothing that a serial run would have left.
        if {$failed >= 0} {
            return -code error -errorcode {ORVALE WORKER} -merged $failed \
                [readFile [file join $work $failed error.txt]]
        }
        if {$next < $count} {
            set missing {}
            set cut {}
            for {set i $next} {$i < $count} {incr i} {
                lappend missing $i
                if {![dict exists $finished $i] && [dict exists $begun $i]} {
                    lappend cut $i
                }
            }
            set message "the workers stopped after $next of $count sounds"
            if {[llength $cut]} {
                append message "; the worker of [nameSounds $cut] ended without a result\
                    (killed, or its machine lost)"
            }
            append message "; not analysed: [nameSounds $missing]"
            return -code error -errorcode {ORVALE WORKER} -merged $next $message
        }
        profile $work $count
    } finally {
        if {$watch ne ""} { fileevent $watch readable {} }
        if {$chan ne ""} {
            stop $chan
        }
        file delete -force $work
    }
    return
}

# Ends parallel, which ends its workers (--termseq), and waits for it. TERM is sent again
# until it goes, since parallel ignores it before its first worker starts; KILL after 5 s.
proc ::orvale::jobs::stop {chan} {
    fileevent $chan readable {}
    fconfigure $chan -blocking 0
    set pids [pid $chan]
    for {set waited 0} {$waited < 5000} {incr waited 100} {
        catch {exec kill -TERM {*}$pids}
        after 100
        read $chan
        if {[eof $chan]} break
    }
    if {![eof $chan]} {
        catch {exec kill -KILL {*}$pids}
    }
    fconfigure $chan -blocking 1
    catch {close $chan}
}

# Adds the worker's output for sound `index` to the tree in the current directory.
proc ::orvale::jobs::merge {work index count} {
    variable crossFile
    variable results
    variable summary
    set dir [file join $work $index]
    set file [lindex $::host::listaFile $index]
    if {[llength $::host::progress]} {
        uplevel #0 [list {*}$::host::progress [expr {$index + 1}] $count $file]
    }
    foreach trace $::orvale::tree::traceFiles {
        appendFile $trace [readFile [file join $dir $trace]]
    }
    if {[info exists ::host::engineUsed]} {
        lappend ::host::engineUsed {*}[readFile [file join $dir engine.txt]]
    }
    # Per-file directories, file by file: the files of the sound replace those of an earlier
    # sound of the same name, anything else in the directory stays. Joined as text, since
    # file join would take a name such as ~dawn for a home directory.
    foreach sub [glob -nocomplain -type d -directory [file join $dir $results] *] {
        set target $results/[file tail $sub]
        file mkdir $target
        foreach path [glob -nocomplain -type f -directory $sub *] {
            file copy -force $path $target/[file tail $path]
        }
    }
    foreach table $crossFile {
        appendFile [file join $results $table] [readFile [file join $dir $results $table]]
    }
    set rows [readFile [file join $dir $results $summary]]
    appendFile [file join $results $summary] [string range $rows [string first \n $rows]+1 end]
}

# The run's ACI profile from the sounds' printed rows: bins of the first sound, as many cells
# as the last sound has bins.
proc ::orvale::jobs::profile {work count} {
    variable results
    variable aciTotAll
    set rows {}
    for {set i 0} {$i < $count} {incr i} {
        set text [readFile [file join $work $i $results $aciTotAll]]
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
    appendFile [file join $results $aciTotAll] $text
}
