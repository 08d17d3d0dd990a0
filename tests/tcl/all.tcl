# Runs the tcltest files of this folder (all, or those named by -file) against the built library.
package require tcltest 2.5
namespace import ::tcltest::*

set dir [file dirname [file normalize [info script]]]
configure -testdir $dir -singleproc 1 {*}$argv
file mkdir [configure -tmpdir]
# The tools the front end runs (GNU parallel) warn on stderr without a home; a login has one.
if {![info exists ::env(HOME)]} {
    set ::env(HOME) [configure -tmpdir]
}

# tcltest reports failures but exits 0: count them ourselves, and a file that cannot be
# sourced counts as a failure too.
proc tcltest::cleanupTestsHook {} {
    variable numTests
    set ::orvale_failed [expr {$numTests(Failed) + [llength $::tcltest::failFiles]}]
}
set ::orvale_failed 0
# runAllTests reports a test file that stops with an error of its own but counts it nowhere:
# count the outermost sources that fail.
set ::orvale_sourceDepth 0
set ::orvale_fileErrors 0
rename ::source ::orvale_source
proc ::source {args} {
    incr ::orvale_sourceDepth
    set code [catch {uplevel 1 [list ::orvale_source {*}$args]} result options]
    incr ::orvale_sourceDepth -1
    if {$code == 1 && $::orvale_sourceDepth == 0} { incr ::orvale_fileErrors }
    return -options $options $result
}
runAllTests
# On the native source, how many sounds it gave and which were left to the script, and why.
if {[info exists ::host::engineUsed]} {
    set tally [dict create native 0 script 0]
    foreach used $::host::engineUsed {
        dict incr tally [lindex $used 1]
        if {[lindex $used 1] eq "script"} { puts "script: [lindex $used 0]: [lindex $used 2]" }
    }
    puts "engines: [dict get $tally native] sounds native, [dict get $tally script] script"
}
exit [expr {$::orvale_failed > 0 || [llength $::tcltest::failFiles] > 0 || $::orvale_fileErrors > 0}]
