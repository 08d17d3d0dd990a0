# Removes a run's temporary directory however the run ends: tclsh janitor.tcl DIR
#
# Started by the run with its standard input a pipe from the run, and deaf to the signals that
# stop a run. The run removes DIR itself when it ends in order; when it is killed (a signal
# without TclX, SIGKILL), the kernel closes the pipe and this removes DIR instead.

fconfigure stdin -translation binary
while {[read stdin 4096] ne "" || ![eof stdin]} {}

set dir [lindex $argv 0]
# A sox still decoding into DIR may create a file there for a moment.
for {set waited 0} {$waited < 3000 && [file exists $dir]} {incr waited 100} {
    catch {file delete -force -- $dir}
    if {[file exists $dir]} {
        after 100
    }
}
