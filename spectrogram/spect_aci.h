#pragma once
#include <cstdint>
#include <span>

#include "indices/aci.h"
#include "spectrogram/frame_source.h"

namespace orvale {

// One analysis interval and its band: frames t0 .. t1 - 1 of the sound, its end frame t1,
// and the bins [frStart, frEnd) that count.
struct IntervalBand {
    IntervalGeometry geometry;  // t0, t1, the sound's whole frames, the FFT length
    int frStart = 0;            // the band, [frStart, frEnd)
    int frEnd = 0;
    std::int32_t filtro = 0;    // only values strictly above it count
};

// What one interval contributes to its sound.
struct IntervalResult {
    double shannon = 0.0;
    IntervalAci aci;  // band sums, ACI over time and across frequency
};

// Receives the _spect.txt lines: one per frame of the interval, the end frame excluded.
class SpectSink {
public:
    virtual ~SpectSink() = default;
    virtual void line(std::span<const std::int32_t> values) = 0;
};

// Reads every frame of the interval, the end frame too, hands each line to spect and returns
// the interval's indices. A frame the source refuses throws FrameRefused after its line; a
// frame of another width than the first, or a band the spectrum does not hold, throws
// std::runtime_error; whatever the source throws passes through.
IntervalResult spectAci(FrameSource& frames, const IntervalBand& band, SpectSink& spect);

}  // namespace orvale
