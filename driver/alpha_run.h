#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <tcl.h>

#include "driver/native_frames.h"
#include "indices/alpha.h"

namespace orvale {

// Frames [start, start + count) of the sound, in FFT frames.
struct AlphaInterval {
    std::int64_t start = 0;
    std::int64_t count = 0;
};

struct AlphaResult {
    std::vector<AlphaIndices> intervals;  // in the order given
    AlphaIndices means;                   // over the intervals
    double rate = 0.0;
    bool native = true;  // false: Snack's native routines could not be used, powerSpectrum gave every frame
};

// Opens the sound file, reads every frame of the intervals once, in order, and feeds each
// to the intervals it belongs to; memory does not grow with the sound's length. The frames
// are powerSpectrum's values for these settings, as doubles. Throws RunError naming the file
// or the interval, or TclFailure with Snack's own message.
AlphaResult alphaRun(Tcl_Interp* interp, const std::string& path, const FrameSettings& frames,
                     std::span<const AlphaInterval> intervals, const AlphaSettings& settings);

}  // namespace orvale
