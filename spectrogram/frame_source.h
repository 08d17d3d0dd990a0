#pragma once
#include <cstdint>
#include <span>

namespace orvale {

// One frame as read: its spectrum stored as 32-bit integers, or a refusal.
struct FrameRead {
    // The frame's power spectrum, one value per bin from bin 0, each truncated toward zero
    // and saturated to 32 bits (NaN as 0). Valid until the source's next read.
    std::span<const std::int32_t> values;
    // The frame guard refused the frame: it does not start before the sound's length less
    // one frame. values is then empty.
    bool refused = false;
};

// Where spectAci gets its frames. The command's own frame script is one source; any other
// must give, for every start sample, the very values that script gives, and fail where it
// fails, with the same message:
//  - a frame the guard refuses is a refusal, and leaves the interpreter's result as the
//    script does (Tcl's "can't unset" message for `lista`): the command ends with it;
//  - a frame Snack cannot compute throws, leaving Snack's own message as the result;
//  - every frame of a sound has the same number of values (fftlen / 2).
class FrameSource {
public:
    virtual ~FrameSource() = default;
    // The frame that starts at sample startSample (a multiple of the FFT length).
    virtual FrameRead read(std::int64_t startSample) = 0;
};

// Thrown by spectAci when a source refuses a frame; the source has left the message.
struct FrameRefused {
    std::int64_t startSample = 0;
};

}  // namespace orvale
