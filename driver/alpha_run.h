#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <tcl.h>

#include "driver/alpha_watch.h"
#include "driver/native_frames.h"
#include "indices/alpha.h"

namespace orvale {

struct AlphaResult {
    std::vector<AlphaIndices> intervals;  // in the order given
    AlphaIndices means;                   // over the intervals
    double rate = 0.0;
    bool native = true;  // false: Snack's native routines could not be used, powerSpectrum gave every frame
    bool shared = false;  // the Orvale command's own frames gave them: no pass of our own
};

// Opens the sound file, takes the indices from the Orvale command's frames where the file
// was watched (alphaWatch) and the command handed on every frame of every interval with these
// very settings; otherwise reads every frame of the intervals once, in order, and feeds each
// to the intervals it belongs to; memory does not grow with the sound's length. The frames
// are powerSpectrum's values for these settings, as doubles. Throws RunError naming the file
// or the interval, or TclFailure with Snack's own message.
AlphaResult alphaRun(Tcl_Interp* interp, const std::string& path, const FrameSettings& frames,
                     std::span<const AlphaInterval> intervals, const AlphaSettings& settings);

// Watches the file for the Orvale command's next run over it in this interpreter: alphaRun
// then takes the indices of the intervals the command read from the command's own frames.
// Checks the file as alphaRun does; throws RunError or TclFailure in the same way.
void alphaWatch(Tcl_Interp* interp, const std::string& path, const FrameSettings& frames,
                const AlphaSettings& settings);

// Makes the interpreter's AlphaWatch, once, as the one the Orvale command hands frames to.
void installAlphaWatch(Tcl_Interp* interp);

}  // namespace orvale
