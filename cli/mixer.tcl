# mixer.tcl: Snack loaded without its complaint about the mixer.
#
# Snack opens /dev/mixer as it loads and, on a machine without one (a server,
# a container), prints "Unable to open mixer /dev/mixer" on the process's
# standard error from C, where Tcl cannot catch it. The front end and its
# workers load Snack through requireSnack: file descriptor 2 points at a
# temporary file while Snack loads, and everything written there except that
# one line goes on to the real standard error. Moving a descriptor needs
# TclX's dup, loaded in an interpreter of its own so that its commands stay
# out of the front end's; without TclX Snack loads as it is, line and all.

namespace eval ::orvale::mixer {
    variable complaint "Unable to open mixer /dev/mixer"
}

proc ::orvale::mixer::requireSnack {} {
    variable complaint
    if {![catch {package present snack} version]} {
        return $version
    }
    if {[catch {
        interp create orvaleMixer
        orvaleMixer eval {
            package require Tclx
            flush stderr
            # Without a name: no file is left behind, however this process ends.
            set capture [file tempfile]
            set saved [dup stderr]
            dup $capture stderr
        }
    }]} {
        catch {interp delete orvaleMixer}
        return [package require snack]
    }
    # The interpreter stays: deleting it would close the channel that dup made of the
    # restored descriptor 2. TclX runs a signal trap that comes while no interpreter is busy
    # in the first one that loaded it, this one: what it does not know runs in the front end.
    interp alias orvaleMixer unknown {} ::orvale::mixer::inFrontEnd
    catch {package require snack} result options
    set text [orvaleMixer eval {
        flush stderr
        dup $saved stderr
        close $saved
        seek $capture 0
        set text [read $capture]
        close $capture
        set text
    }]
    set lines [split $text \n]
    if {[lindex $lines end] eq ""} {
        set lines [lrange $lines 0 end-1]
    }
    foreach line $lines {
        if {$line ne $complaint} {
            puts stderr $line
        }
    }
    return -options $options $result
}

proc ::orvale::mixer::inFrontEnd {args} {
    uplevel #0 $args
}
