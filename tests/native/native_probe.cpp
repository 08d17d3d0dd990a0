// Tcl commands over NativeFrames alone, for the tests and the benchmark. The first sets its
// values against powerSpectrum's for any sound, in memory too, which the command itself never
// opens:
//
//   nativeFrames SOUND FFTLEN WINDOW PREEMPH CHANNEL START ?START ...?
//
// returns one list of values per start (empty where only powerSpectrum gives the frame), or
// an error with the reason the sound or the settings are not taken. The second is the bare
// frame loop of a run, every frame of each interval and its end frame, values truncated as
// the command stores them and summed so that none of the work can be left out:
//
//   nativeFrameLoop SOUND FFTLEN WINDOW PREEMPH CHANNEL SPAN START ?START ...?
#include <cstdint>
#include <memory>
#include <string>

#include "driver/native_frames.h"

// Last: jkSound.h defines min and max as macros.
#include <snack.h>
#include <tcl.h>

namespace {

// SOUND FFTLEN WINDOW PREEMPH CHANNEL from objv[1..5] into settings, and the sound's native
// frames; null with the error in the interpreter's result.
std::unique_ptr<orvale::NativeFrames> openFrames(Tcl_Interp* interp, Tcl_Obj* const objv[],
                                                 orvale::FrameSettings& settings)
{
    if (Tcl_GetIntFromObj(interp, objv[2], &settings.fftlen) != TCL_OK) return nullptr;
    settings.windowType = objv[3];
    settings.preemph = objv[4];
    settings.channel = objv[5];
    std::string why;
    auto frames = orvale::NativeFrames::open(interp, Tcl_GetString(objv[1]), settings, why);
    if (!frames) Tcl_SetObjResult(interp, Tcl_NewStringObj(why.c_str(), -1));
    return frames;
}

int nativeFramesCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
    if (objc < 7) {
        Tcl_WrongNumArgs(interp, 1, objv, "sound fftlen window preemph channel start ?start ...?");
        return TCL_ERROR;
    }
    orvale::FrameSettings settings;
    auto frames = openFrames(interp, objv, settings);
    if (!frames) return TCL_ERROR;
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

// As the command stores a value: truncated toward zero, saturated, NaN as 0.
inline std::int32_t stored(float v)
{
    if (v >= 2147483647.0f) return INT32_MAX;
    if (!(v == v)) return 0;
    return static_cast<std::int32_t>(v);
}

int nativeFrameLoopCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
    if (objc < 8) {
        Tcl_WrongNumArgs(interp, 1, objv, "sound fftlen window preemph channel span start ?start ...?");
        return TCL_ERROR;
    }
    Tcl_WideInt span = 0;
    if (Tcl_GetWideIntFromObj(interp, objv[6], &span) != TCL_OK) return TCL_ERROR;
    orvale::FrameSettings settings;
    auto frames = openFrames(interp, objv, settings);
    if (!frames) return TCL_ERROR;
    Tcl_WideInt sum = 0;
    for (int k = 7; k < objc; ++k) {
        Tcl_WideInt first = 0;
        if (Tcl_GetWideIntFromObj(interp, objv[k], &first) != TCL_OK) return TCL_ERROR;
        for (Tcl_WideInt start = first; start <= first + span; start += settings.fftlen)
            for (float v : frames->frame(start)) sum += stored(v);
    }
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(sum));
    return TCL_OK;
}

}  // namespace

extern "C" DLLEXPORT int Orvale_native_probe_Init(Tcl_Interp* interp)
{
    if (Tcl_InitStubs(interp, "8", 0) == nullptr) return TCL_ERROR;
    static char snackVersion[] = "2";
    if (Snack_InitStubs(interp, snackVersion, 0) == nullptr) return TCL_ERROR;
    Tcl_CreateObjCommand(interp, "nativeFrames", nativeFramesCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "nativeFrameLoop", nativeFrameLoopCmd, nullptr, nullptr);
    return TCL_OK;
}
