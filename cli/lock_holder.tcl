# Holds the lock of an --out for one run: flock -n LOCK tclsh lock_holder.tcl STORE
#
# flock holds the lock while this process lives. It says "locked", then waits for the end of
# its standard input, which comes when the run ends in any way, a SIGKILL included. Then it
# removes the work directories that a run killed mid-unit left beside STORE (its workers are
# ended by their parent-death signal), and the lock goes with it.

puts locked
flush stdout
fconfigure stdin -translation binary
while {[read stdin 4096] ne "" || ![eof stdin]} {}

set out [file dirname [lindex $argv 0]]
# Killed workers may still be writing for a moment.
for {set waited 0} {$waited < 3000} {incr waited 100} {
    set left [glob -nocomplain -type d -directory $out .orvale-jobs.*]
    if {![llength $left]} break
    foreach dir $left {
        catch {file delete -force $dir}
    }
    after 100
}
