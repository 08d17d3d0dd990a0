// Package orvale::alpha: the command orvale::alpha, the standard indices of a sound's
// intervals from the same frames as the Orvale command.
//
//   orvale::alpha FILE -intervals {{START COUNT} ...} ?-fftlen 512? ?-windowtype hamming?
//       ?-preemph 0.0? ?-channel 0? ?-adimax 10000? ?-adistep 1000? ?-adidb -50?
//       ?-biband {2000 8000}? ?-anthroband {1000 2000}? ?-bioband {2000 11000}?
//
// returns the dictionary {rate R native 0|1 shared 0|1 intervals {{adi aei bi ndsi hf ht h}
// ...} means {adi aei bi ndsi hf ht h} interpolated {N ...}}, an index not defined as "".
//
//   orvale::alpha watch FILE ?the same options but -intervals?
//
// asks the Orvale command to hand on the frames it computes from FILE in its next run here;
// the plain form then takes the indices from those (shared 1) where it can.
#include <snack.h>
#include <tcl.h>

#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "driver/alpha_run.h"
#include "driver/run_error.h"

namespace {

using orvale::AlphaIndices;
using orvale::AlphaSettings;

// Sets the message as the command's result and returns TCL_ERROR; the parsers below call it as
// "return fail(...), false", which gives back false with the message already in place.
int fail(Tcl_Interp* interp, const std::string& message)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(message.c_str(), static_cast<int>(message.size())));
    return TCL_ERROR;
}

// An index that is not defined becomes an empty object, so it shows in the result as "".
Tcl_Obj* cell(const std::optional<double>& v) { return v ? Tcl_NewDoubleObj(*v) : Tcl_NewObj(); }

Tcl_Obj* row(const AlphaIndices& v)
{
    // The order of the seven cells must match the documented row {adi aei bi ndsi hf ht h}, for
    // the interval rows and for the means alike.
    Tcl_Obj* cells[] = {cell(v.adi), cell(v.aei), cell(v.bi), cell(v.ndsi), cell(v.hf), cell(v.ht), cell(v.h)};
    return Tcl_NewListObj(7, cells);
}

void put(Tcl_Interp* interp, Tcl_Obj* dict, const char* key, Tcl_Obj* value)
{
    Tcl_DictObjPut(interp, dict, Tcl_NewStringObj(key, -1), value);
}

// Reads `option value` as a finite number; false with the message set.
bool number(Tcl_Interp* interp, const char* option, Tcl_Obj* value, double& out)
{
    // The interpreter is not passed to Tcl's parser, so Tcl's own message is not left behind and
    // this message is the only one; NaN and infinities parse but are refused by isfinite.
    if (Tcl_GetDoubleFromObj(nullptr, value, &out) == TCL_OK && std::isfinite(out)) return true;
    fail(interp, std::string(option) + " \"" + Tcl_GetString(value) + "\": expected a finite number");
    return false;
}

bool band(Tcl_Interp* interp, const char* option, Tcl_Obj* value, double& lo, double& hi)
{
    int count = 0;
    Tcl_Obj** ends = nullptr;
    // Exactly two finite numbers with LOW strictly below HIGH: {2000 8000} passes, while {8000
    // 2000}, {2000 2000} and {2000} all fail with the same message.
    if (Tcl_ListObjGetElements(nullptr, value, &count, &ends) != TCL_OK || count != 2 ||
        Tcl_GetDoubleFromObj(nullptr, ends[0], &lo) != TCL_OK || Tcl_GetDoubleFromObj(nullptr, ends[1], &hi) != TCL_OK ||
        !std::isfinite(lo) || !std::isfinite(hi) || !(lo < hi)) {
        fail(interp, std::string(option) + " \"" + Tcl_GetString(value) + "\": expected {LOW HIGH} in Hz, LOW below HIGH");
        return false;
    }
    return true;
}

bool intervalList(Tcl_Interp* interp, Tcl_Obj* value, std::vector<orvale::AlphaInterval>& out)
{
    int count = 0;
    Tcl_Obj** items = nullptr;
    // A value that is not a list at all fails before any pair is read.
    if (Tcl_ListObjGetElements(nullptr, value, &count, &items) != TCL_OK)
        return fail(interp, "-intervals: expected a list of {START COUNT} in frames"), false;
    for (int i = 0; i < count; ++i) {
        int n = 0;
        Tcl_Obj** pair = nullptr;
        Tcl_WideInt start = 0, frames = 0;
        // START and COUNT must both be whole numbers of at least 0, so an empty interval such as
        // {100 0} is accepted here.
        if (Tcl_ListObjGetElements(nullptr, items[i], &n, &pair) != TCL_OK || n != 2 ||
            Tcl_GetWideIntFromObj(nullptr, pair[0], &start) != TCL_OK ||
            Tcl_GetWideIntFromObj(nullptr, pair[1], &frames) != TCL_OK || start < 0 || frames < 0)
            return fail(interp, "-intervals: element " + std::to_string(i) + " \"" + Tcl_GetString(items[i]) +
                                    "\" is not {START COUNT}, two whole numbers of frames from 0"),
                   false;
        // Pairs are appended in the given order, which is the order of the result's rows; a second
        // -intervals option adds its pairs after those of the first.
        out.push_back({start, frames});
    }
    return true;
}

// The options from objv[first] on; false with the message set. intervals null: -intervals
// is not taken.
bool parseOptions(Tcl_Interp* interp, int first, int objc, Tcl_Obj* const objv[], orvale::FrameSettings& frames,
                  AlphaSettings& settings, std::vector<orvale::AlphaInterval>* intervals, bool& haveIntervals)
{
    // Stepping by two and reading objv[i + 1] relies on alphaCmd's count check: after the file
    // name, an even number of words always remains, in the plain form and in the watch form.
    for (int i = first; i < objc; i += 2) {
        const char* option = Tcl_GetString(objv[i]);
        Tcl_Obj* value = objv[i + 1];
        bool ok = true;
        // intervals is null only in the watch form, so there the next branch refuses -intervals.
        if (!std::strcmp(option, "-intervals") && intervals) {
            ok = intervalList(interp, value, *intervals);
            haveIntervals = true;
        } else if (!std::strcmp(option, "-intervals")) {
            return fail(interp, "orvale::alpha watch takes no -intervals: those the Orvale command reads are watched"),
                   false;
        } else if (!std::strcmp(option, "-fftlen")) {
            // Any whole number is taken here; no range is checked in this function.
            if (Tcl_GetIntFromObj(nullptr, value, &frames.fftlen) != TCL_OK)
                return fail(interp, std::string("-fftlen \"") + Tcl_GetString(value) + "\": expected a whole number"),
                       false;
        } else if (!std::strcmp(option, "-windowtype")) {
            // The window type and the channel are kept as the caller's objects, unchecked here.
            frames.windowType = value;
        } else if (!std::strcmp(option, "-preemph")) {
            double p = 0;
            // The number is only checked to be finite: the object itself, not p, is what frames
            // keeps.
            ok = number(interp, option, value, p);
            frames.preemph = value;
        } else if (!std::strcmp(option, "-channel")) {
            frames.channel = value;
        } else if (!std::strcmp(option, "-adimax")) {
            ok = number(interp, option, value, settings.adiMaxFreq);
        } else if (!std::strcmp(option, "-adistep")) {
            ok = number(interp, option, value, settings.adiStep);
            // The step must be above zero: 0 or -5 is refused, while any positive finite value
            // passes.
            if (ok && !(settings.adiStep > 0))
                return fail(interp, std::string("-adistep \"") + Tcl_GetString(value) + "\": must be above 0 Hz"), false;
        } else if (!std::strcmp(option, "-adidb")) {
            ok = number(interp, option, value, settings.adiDb);
            // -1000 dB is the lowest level accepted; -1000.5 is refused.
            if (ok && settings.adiDb < -1000)
                return fail(interp, std::string("-adidb \"") + Tcl_GetString(value) + "\": must be -1000 dB or above"),
                       false;
        } else if (!std::strcmp(option, "-biband")) {
            ok = band(interp, option, value, settings.biLo, settings.biHi);
        } else if (!std::strcmp(option, "-anthroband")) {
            ok = band(interp, option, value, settings.anthroLo, settings.anthroHi);
        } else if (!std::strcmp(option, "-bioband")) {
            ok = band(interp, option, value, settings.bioLo, settings.bioHi);
        } else {
            // -intervals is offered in the list only in the form that takes it.
            return fail(interp, std::string("bad option \"") + option + "\": must be one of " +
                                    (intervals ? "-intervals, " : "") +
                                    "-fftlen, -windowtype, -preemph, -channel, -adimax, -adistep, -adidb, -biband, "
                                    "-anthroband, -bioband"),
                   false;
        }
        if (!ok) return false;
    }
    return true;
}

// Runs body, turning what the runner throws into the command's error.
template <class Body>
int guarded(Tcl_Interp* interp, const std::string& outOfMemory, Body&& body)
{
    // A RunError becomes its message, and running out of memory becomes the caller's message
    // naming the file. A TclFailure returns TCL_ERROR and leaves the interpreter's result as it
    // is. Any other exception passes through.
    try {
        body();
        return TCL_OK;
    } catch (const orvale::RunError& e) {
        return fail(interp, e.what());
    } catch (const orvale::TclFailure&) {
        return TCL_ERROR;
    } catch (const std::bad_alloc&) {
        return fail(interp, outOfMemory);
    }
}

int alphaCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
    const char* usage = "FILE -intervals {{START COUNT} ...} ?-fftlen N? ?-windowtype W? ?-preemph P? ?-channel C? "
                        "?-adimax HZ? ?-adistep HZ? ?-adidb DB? ?-biband {LO HI}? ?-anthroband {LO HI}? "
                        "?-bioband {LO HI}?";
    // An odd count is the watch form: a file named "watch" is still a file in the other.
    const bool watch = objc >= 3 && objc % 2 == 1 && !std::strcmp(Tcl_GetString(objv[1]), "watch");
    // The plain form needs an even count, as in "orvale::alpha a.wav -intervals {{0 10}}" with
    // four words. The watch form needs an odd count, as in "orvale::alpha watch a.wav -fftlen
    // 1024" with five words.
    if (objc < 2 || (objc % 2 != 0 && !watch)) {
        Tcl_WrongNumArgs(interp, 1, objv, usage);
        return TCL_ERROR;
    }
    const int fileAt = watch ? 2 : 1;
    const std::string path = Tcl_GetString(objv[fileAt]);
    orvale::FrameSettings frames;
    frames.fftlen = 512;
    // The defaults are held by reference count because frames points at them until it is replaced
    // by an option; Release drops them on every way out, errors and exceptions included.
    Tcl_Obj* defaults[] = {Tcl_NewStringObj("hamming", -1), Tcl_NewDoubleObj(0.0), Tcl_NewIntObj(0)};
    for (Tcl_Obj* d : defaults) Tcl_IncrRefCount(d);
    struct Release {
        Tcl_Obj** objs;
        ~Release()
        {
            for (int i = 0; i < 3; ++i) Tcl_DecrRefCount(objs[i]);
        }
    } release{defaults};
    frames.windowType = defaults[0];
    frames.preemph = defaults[1];
    frames.channel = defaults[2];
    AlphaSettings settings;
    std::vector<orvale::AlphaInterval> intervals;
    bool haveIntervals = false;
    // Passing null in the watch form makes parseOptions refuse -intervals.
    if (!parseOptions(interp, fileAt + 1, objc, objv, frames, settings, watch ? nullptr : &intervals, haveIntervals))
        return TCL_ERROR;
    if (!watch && !haveIntervals) return fail(interp, "-intervals is required: the list of {START COUNT} in frames");
    // A non-null return names the first setting that cannot be used, and the command's error names
    // it too.
    if (const char* bad = orvale::alphaSettingsError(settings))
        return fail(interp, std::string("setting ") + bad + " is not usable");
    if (watch) {
        return guarded(interp, path + ": not enough memory to watch it", [&] {
            orvale::alphaWatch(interp, path, frames, settings);
            // The watch form succeeds with an empty result.
            Tcl_ResetResult(interp);
        });
    }

    return guarded(interp, path + ": not enough memory for the indices of its intervals", [&] {
        // The interval rows and the interpolated list are filled in the same loop, so the two
        // lists have one entry for each interval, in the same order.
        const orvale::AlphaResult r = orvale::alphaRun(interp, path, frames, intervals, settings);
        Tcl_Obj* dict = Tcl_NewDictObj();
        Tcl_Obj* rows = Tcl_NewListObj(0, nullptr);
        Tcl_Obj* interpolated = Tcl_NewListObj(0, nullptr);
        for (const AlphaIndices& v : r.intervals) {
            Tcl_ListObjAppendElement(interp, rows, row(v));
            Tcl_ListObjAppendElement(interp, interpolated, Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(v.adiInterpolated)));
        }
        put(interp, dict, "rate", Tcl_NewDoubleObj(r.rate));
        put(interp, dict, "native", Tcl_NewBooleanObj(r.native));
        put(interp, dict, "shared", Tcl_NewBooleanObj(r.shared));
        put(interp, dict, "intervals", rows);
        put(interp, dict, "means", row(r.means));
        put(interp, dict, "interpolated", interpolated);
        Tcl_SetObjResult(interp, dict);
    });
}

}  // namespace

extern "C" {

// No safe variant: the command reads any file it is given.
DLLEXPORT int Orvalealpha_Init(Tcl_Interp* interp)
{
    // The command needs the Tcl 8 stubs and the Snack 2 stubs; if either is missing, the package
    // is not provided.
    if (Tcl_InitStubs(interp, "8", 0) == nullptr) return TCL_ERROR;
    static char snackVersion[] = "2";
    if (Snack_InitStubs(interp, snackVersion, 0) == nullptr) return TCL_ERROR;
    if (Tcl_PkgProvide(interp, "orvale::alpha", "1.0") != TCL_OK) return TCL_ERROR;
    orvale::installAlphaWatch(interp);
    // The command keeps no client data: every call carries its own settings in its arguments.
    Tcl_CreateObjCommand(interp, "orvale::alpha", alphaCmd, nullptr, nullptr);
    return TCL_OK;
}

}
