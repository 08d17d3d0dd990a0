#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "indices/spectrogram_view.h"

namespace orvale {

// Mean over the interval's frames (the end frame excluded) of -sum(p ln p), where p is a
// bin's share of its frame's power in [frStart, frEnd); only values above filtro count.
// The caller guarantees 0 <= frStart and frEnd <= width; frEnd <= frStart is the empty band.
double shannonIndex(const SpectrogramView& s, int frStart, int frEnd, std::int32_t filtro);

// The lanes the logarithms are taken in: 8 or 4 where the processor has them and they give
// the C library's bits, else 1; never more than shannonLaneLimit (tests lower it).
int shannonLanes();
extern int shannonLaneLimit;

// The same mean taken one frame at a time.
class ShannonAccumulator {
public:
    ShannonAccumulator(int frStart, int frEnd, std::int32_t filtro);
    void addFrame(std::span<const std::int32_t> row);  // the whole spectrum of a frame
    double finish() const;

    // Frames whose terms wait to be summed together: each frame's sum is a chain of
    // additions in bin order, and eight chains side by side keep the adder busy.
    static constexpr int kGroup = 8;

private:
    void sumGroup();
    // The frames' sums waiting in terms_, each in bin order.
    void groupSums(double* sums) const;

    int frStart_;
    int bins_;
    std::int32_t filtro_;
    int frames_ = 0;
    double sum_ = 0.0;
    int lanes_;                  // shannonLanes(), chosen once
    int waiting_ = 0;            // frames in terms_
    std::vector<double> terms_;  // kGroup rows of p ln p per bin, +0.0 where a bin has none
};

}  // namespace orvale
