#include "spectrogram/spect_aci.h"

#include <stdexcept>
#include <string>

#include "indices/shannon.h"

namespace orvale {

namespace {

std::string str(std::int64_t v) { return std::to_string(v); }

}  // namespace

IntervalResult spectAci(FrameSource& frames, const IntervalBand& band, SpectSink& spect)
{
    const IntervalGeometry& g = band.geometry;
    // Each frame is folded into the indices as it arrives: only one row is ever held.
    ShannonAccumulator shannon(band.frStart, band.frEnd, band.filtro);
    AciAccumulator aci(band.frStart, band.frEnd, band.filtro, g, g.t1 - g.t0);
    const std::int64_t last = static_cast<std::int64_t>(g.t1) * g.fftlen;
    std::int64_t width = -1;
    for (std::int64_t i = static_cast<std::int64_t>(g.t0) * g.fftlen; i <= last; i += g.fftlen) {
        const FrameRead frame = frames.read(i);
        const auto count = static_cast<std::int64_t>(frame.values.size());
        if (width < 0 && count > 0) {
            // The band must lie inside the spectrum before any value of it is read.
            if (band.frEnd > count)
                throw std::runtime_error("band frStart " + str(band.frStart) + " to frEnd " + str(band.frEnd) +
                                         " does not fit the spectrum of " + str(count) + " values");
            width = count;
        }
        const bool endFrame = i == last;
        // A refused frame still leaves its (empty) line, as the run always has.
        if (!endFrame) spect.line(frame.values);
        if (frame.refused) throw FrameRefused{i};
        if (count != width || width <= 0)
            throw std::runtime_error("powerSpectrum gave " + str(count) + " values for the frame at sample " +
                                     str(i) + " and " + str(width) + " for the first frame");
        if (!endFrame) shannon.addFrame(frame.values);
        aci.addFrame(frame.values);
    }
    return {shannon.finish(), aci.finish()};
}

}  // namespace orvale
