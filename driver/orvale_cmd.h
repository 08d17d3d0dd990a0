#pragma once

struct Tcl_Interp;

namespace orvale {

// The Orvale command, as Tcl_CreateCommand takes it.
int OrvaleCmd(void* clientData, Tcl_Interp* interp, int argc, const char** argv);

}  // namespace orvale
