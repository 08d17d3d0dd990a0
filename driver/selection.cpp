#include "driver/selection.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "driver/run_error.h"

namespace orvale {

namespace {

std::string str(int v) { return std::to_string(v); }

// A random draw is 15 bits.
constexpr int kMaxDraws = 32768;

// Every interval reads v(fftlen) as an integer, where the trace reads a number: a value such
// as 512.0 would pass the trace and fail at the first interval, after the sound's earlier
// results were emptied.
void checkWholeFftlen(const FileRun& run)
{
    if (run.fftlenNotWhole)
        throw RunError("v(fftlen) is \"" + *run.fftlenNotWhole +
                       "\": each interval asks Snack for frames of that many samples, a whole number");
}

}  // namespace

SoundFrames framesOf(const FileRun& run) { return {run.p.sndLen, run.p.fftlen, run.nFrames}; }

bool framesFit(std::int64_t s, int tInt, const SoundFrames& sound)
{
    // The end frame starts at (s + tInt) * fftlen; 64-bit, so no product overflows.
    return (s + tInt) * sound.fftlen < sound.sndLen - sound.fftlen;
}

std::vector<int> gridStarts(int tStart, int tEnd, int tInt, int distInt, const SoundFrames& sound)
{
    std::vector<int> starts;
    for (std::int64_t s = tStart; s < tEnd; s += distInt) {
        // s only grows, so once an interval no longer fits none after it does.
        if (s + tInt >= sound.nFrames || !framesFit(s, tInt, sound)) break;
        starts.push_back(static_cast<int>(s));
    }
    return starts;
}

std::optional<int> randomStart(int r, int lenSec, double sampleRate, int fftlen)
{
    const int sec = r % lenSec + 1;
    const double s = std::trunc(static_cast<double>(sec) * sampleRate / static_cast<double>(fftlen));
    if (!(s >= INT32_MIN && s <= INT32_MAX)) return std::nullopt;
    return static_cast<int>(s);
}

bool randomFits(int s, int tInt, const SoundFrames& sound)
{
    return static_cast<std::int64_t>(s) + tInt <= sound.nFrames && framesFit(s, tInt, sound);
}

void checkFrameSettings(const FileRun& run)
{
    const AnalysisParams& p = run.p;
    // Any other length fails at Snack's first frame; with no interval to analyse it would
    // instead size the tables, up to a thousand million bins written as zeros.
    if (!powerSpectrumLength(p.fftlen))
        throw RunError("v(fftlen) is " + str(p.fftlen) + ": Snack's powerSpectrum takes a power of two from " +
                       str(kMinFftLength) + " to " + str(kMaxFftLength));
    if (p.tInt < 1)
        throw RunError("tInt is " + str(p.tInt) + " frames for " + run.sndName +
                       ": an analysis interval must hold at least one frame (a(tInt) too short?)");
    const int spectrumLength = p.fftlen / 2;
    if (p.frStart < 0 || p.frEnd < p.frStart || p.frEnd > spectrumLength)
        throw RunError("band frStart " + str(p.frStart) + " to frEnd " + str(p.frEnd) +
                       " does not fit the spectrum of " + str(spectrumLength) + " values (v(fftlen) " +
                       str(p.fftlen) + ")");
}

std::vector<int> checkSettings(const FileRun& run)
{
    const AnalysisParams& p = run.p;
    if (p.random == 0) {
        if (p.tStart < 0)
            throw RunError("tStart is " + str(p.tStart) + ": the analysed stretch starts before the sound");
        std::vector<int> starts = gridStarts(p.tStart, p.tEnd, p.tInt, p.distInt, framesOf(run));
        if (!starts.empty()) checkWholeFftlen(run);
        return starts;
    }

    // Without this a count typed with a few zeros too many draws for days and fills the disk.
    if (p.nRand > kMaxDraws)
        throw RunError("nRand is " + str(p.nRand) + ": a draw picks one of " + str(kMaxDraws) +
                       " values, so more random intervals per sound than that could only repeat them");
    if (p.nRand <= 0) return {};

    const std::string what = run.sndName + " (" + str(run.lenSec) + " s, " + str(run.nFrames) +
                             " frames) with tInt " + str(p.tInt) + " frames";
    if (run.lenSec < 1) throw RunError("random intervals cannot be drawn from " + what + ": it is shorter than one second");
    if (!(run.sampleRate > 0.0) || !std::isfinite(run.sampleRate))
        throw RunError("random intervals cannot be drawn from " + run.sndName + ": sample rate " +
                       run.sampleRateText + " Hz");
    // Starts grow with the drawn second: when second 1 gives no interval, no second does.
    const auto first = randomStart(0, run.lenSec, run.sampleRate, p.fftlen);
    if (!first || !randomFits(*first, p.tInt, framesOf(run)))
        throw RunError("random intervals cannot be drawn from " + what +
                       ": no drawable second leaves room for a whole interval");
    checkWholeFftlen(run);
    return {};
}

}  // namespace orvale
