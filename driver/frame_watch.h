#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "driver/native_frames.h"

namespace orvale {

// The frames of one sound as the command computes them, handed on (before truncation) to a
// companion package that asked to see them, so that nothing computes them twice. Nothing
// here may throw or touch the interpreter: the command's run must go on exactly as it would
// without it. A sink that cannot use what it is given simply stops using it.
class FrameSink {
public:
    // What the frame script hands to powerSpectrum for this sound; comes before any frame.
    virtual void settings(const FrameSettings& settings) noexcept = 0;
    // The frames read from now on are those of the interval of `count` frames from frame
    // `startFrame`, in order, and then its end frame, which is not part of it.
    virtual void interval(std::int64_t startFrame, std::int64_t count) noexcept = 0;
    // The values of the frame that starts at sample `startSample`. A frame read without being
    // handed on leaves a gap, and the interval it belongs to is then not whole.
    virtual void frame(std::int64_t startSample, std::span<const float> values) noexcept = 0;
    virtual void frame(std::int64_t startSample, std::span<const double> values) noexcept = 0;

protected:
    ~FrameSink() = default;
};

class FrameWatch {
public:
    // The sink for the sound the command has just opened from `path`, or null when nobody
    // watches that file. It stays valid until end() is called with it.
    virtual FrameSink* begin(const std::string& path) noexcept = 0;
    virtual void end(FrameSink* sink) noexcept = 0;

protected:
    ~FrameWatch() = default;
};

// The interpreter's associated data under this key, when set, is a FrameWatch*. Both shared
// objects come from one build; the number changes with these classes, so that objects of
// different builds never meet.
inline constexpr char kFrameWatchKey[] = "orvale::frameWatch 1";

}  // namespace orvale
