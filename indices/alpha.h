#pragma once
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace orvale {

// The standard indices the other ecoacoustics packages compute, taken from the frames'
// magnitudes (Snack's values before truncation). Frequencies in Hz, levels in dB.
struct AlphaSettings {
    double adiMaxFreq = 10000.0;  // ADI/AEI: whole bands of adiStep from 0 up to this
    double adiStep = 1000.0;
    double adiDb = -50.0;         // a cell counts when its level relative to the loudest is above
    double biLo = 2000.0, biHi = 8000.0;
    double anthroLo = 1000.0, anthroHi = 2000.0;
    double bioLo = 2000.0, bioHi = 11000.0;

    bool operator==(const AlphaSettings&) const = default;
};

// Empty when the index is not defined for the interval (the table cell stays empty).
struct AlphaIndices {
    std::optional<double> adi, aei, bi, ndsi, hf, ht, h;
    // Cells whose side of the ADI threshold was interpolated (see AlphaAccumulator): 0 means
    // ADI and AEI are exact.
    std::uint64_t adiInterpolated = 0;
};

// Which bins each index reads, fixed for a sound's rate and FFT length.
class AlphaBands {
public:
    // bins: values per frame (the FFT length / 2); rate in Hz. Settings must be finite with
    // adiStep > 0 (alphaSettingsError says which is not).
    AlphaBands(const AlphaSettings& settings, double rate, int bins);

    int bins() const { return bins_; }

private:
    friend class AlphaAccumulator;
    int bins_;
    double binKHz_;
    double adiDb_;
    double adiRatio_;          // 10^(adiDb / 20): the level threshold as a magnitude ratio
    bool adiNone_;             // adiDb >= 0: no cell can be above the loudest one
    int adiWindow_;            // histogram buckets kept per ADI band
    // The ADI bands that have bins, each a run of bins from its first.
    std::vector<int> adiBandFirst_, adiBandBins_;
    int biFirst_, biEnd_, anthroFirst_, anthroEnd_, bioFirst_, bioEnd_;
};

// The name of the first setting that is not usable ("adiStep", ...), or nullptr.
const char* alphaSettingsError(const AlphaSettings& settings);

// One interval's indices, fed its frames in order. Memory depends on the number of bins and
// bands, not on the number of frames:
//  - BI, NDSI and Hf need only per-bin sums of A and A^2;
//  - Ht's entropy is taken from running sums relative to the loudest frame so far, K: with
//    R = sum E/K - 1 and V = sum (E/K) ln(K/E), -sum e ln e = ln(1 + R) + V / (1 + R), both
//    terms >= 0. (ln S - (sum E ln E) / S, S = sum E, is the same but cancels badly when one
//    frame carries nearly all of the energy.)
//  - ADI needs each band's count of cells within adiDb of the interval's loudest cell, which
//    is known only at the end. Each band keeps a histogram of its cells on a log scale
//    (256 buckets an octave) reaching adiDb below the loudest cell so far, with each bucket's
//    smallest and largest value. A bucket lies wholly on one side of the final threshold
//    unless the threshold falls between its own smallest and largest value; only then are
//    its cells other than those two shared out in proportion, and counted in adiInterpolated.
class AlphaAccumulator {
public:
    // bands must outlive the accumulator.
    explicit AlphaAccumulator(const AlphaBands& bands);
    // bands.bins() magnitudes, all >= 0; as floats, each is taken as the double it widens to.
    void addFrame(std::span<const double> frame);
    void addFrame(std::span<const float> frame);
    AlphaIndices finish() const;
    // As new, for the next interval, without allocating again.
    void reset();

private:
    struct Bucket {
        std::uint64_t n = 0;
        // So that a cell updates an empty bucket as any other.
        double lo = std::numeric_limits<double>::infinity(), hi = 0.0;
    };
    template <class T>
    void add(const T* in, int n);
    void raiseTop(std::int64_t key);

    const AlphaBands* bands_;
    std::int64_t frames_ = 0;
    std::vector<double> sumA_, sumA2_;
    double loudestE_ = 0.0, restE_ = 0.0, spreadE_ = 0.0;  // K, R and V above
    bool spoiledE_ = false;                                // a frame's energy was not finite
    double amax_ = 0.0;
    std::int64_t top_ = -1;         // the loudest cell's bucket key; -1 before any cell > 0
    std::vector<Bucket> buckets_;  // band after band, adiWindow_ each, a ring by key
    std::vector<std::uint64_t> stored_;  // per band: the cells its ring holds
};

// The recording's values: each index's mean over the intervals where it is defined.
class AlphaMeans {
public:
    void add(const AlphaIndices& interval);
    AlphaIndices mean() const;

private:
    double sum_[7] = {};
    std::int64_t count_[7] = {};
};

}  // namespace orvale
