// A test-only Tcl command over NativeFrames, so that its values can be set against
// powerSpectrum's for any sound, in memory too, which the command itself never opens:
//
//   nativeFrames SOUND FFTLEN WINDOW PREEMPH CHANNEL START ?START ...?
//
// returns one list of values per start (empty where only powerSpectrum gives the frame), or
// an error with the reason the sound or the settings are not taken.
#include <string>

#include "driver/native_frames.h"

// Last: jkSound.h defines min and max as macros.
#include <snack.h>
#include <tcl.h>

namespace {

int nativeFramesCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
    if (objc < 7) {
        Tcl_WrongNumArgs(interp, 1, objv, "sound fftlen window preemph channel start ?start ...?");
        return TCL_ERROR;
    }
    orvale::FrameSettings settings;
    if (Tcl_GetIntFromObj(interp, objv[2], &settings.fftlen) != TCL_OK) return TCL_ERROR;
    settings.windowType = objv[3];
    settings.preemph = objv[4];
    settings.channel = objv[5];
    std::string why;
    auto frames = orvale::NativeFrames::open(interp, Tcl_GetString(objv[1]), settings, why);
    if (!frames) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(why.c_str(), -1));
        return TCL_ERROR;
    }
    Tcl_Obj* result = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(result);
    for (int k = 6; k < objc; ++k) {
        Tcl_WideInt start = 0;
        if (Tcl_GetWideIntFromObj(interp, objv[k], &start) != TCL_OK) {
            Tcl_DecrRefCount(result);
            return TCL_ERROR;
        }
        Tcl_Obj* values = Tcl_NewListObj(0, nullptr);
        // As powerSpectrum hands them over: each float widened to a double.
        for (float v : frames->frame(start))
            Tcl_ListObjAppendElement(nullptr, values, Tcl_NewDoubleObj(static_cast<double>(v)));
        Tcl_ListObjAppendElement(nullptr, result, values);
    }
    Tcl_SetObjResult(interp, result);
    Tcl_DecrRefCount(result);
    return TCL_OK;
}

}  // namespace

extern "C" DLLEXPORT int Orvale_native_probe_Init(Tcl_Interp* interp)
{
    if (Tcl_InitStubs(interp, "8", 0) == nullptr) return TCL_ERROR;
    static char snackVersion[] = "2";
    if (Snack_InitStubs(interp, snackVersion, 0) == nullptr) return TCL_ERROR;
    Tcl_CreateObjCommand(interp, "nativeFrames", nativeFramesCmd, nullptr, nullptr);
    return TCL_OK;
}
