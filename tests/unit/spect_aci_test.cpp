#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "indices/shannon.h"
#include "spectrogram/spect_aci.h"

namespace {

using orvale::FrameRead;
using orvale::FrameRefused;
using orvale::IntervalBand;
using Row = std::vector<std::int32_t>;

// Frames from a table, keyed by start sample; a start listed in `refuse` is refused.
class FakeFrames final : public orvale::FrameSource {
public:
    std::map<std::int64_t, Row> frames;
    std::int64_t refuse = -1;
    std::vector<std::int64_t> asked;

    FrameRead read(std::int64_t start) override
    {
        asked.push_back(start);
        if (start == refuse) return {{}, true};
        current_ = frames.at(start);
        return {current_, false};
    }

private:
    Row current_;  // a copy, so a caller that keeps the span past the next read reads garbage
};

struct Lines final : orvale::SpectSink {
    std::vector<Row> lines;
    void line(std::span<const std::int32_t> values) override { lines.emplace_back(values.begin(), values.end()); }
};

// A noisy spectrum of `width` bins for frame j, values around `level`.
Row frameValues(int j, int width, std::int32_t level)
{
    Row row(static_cast<std::size_t>(width));
    std::uint32_t x = 2654435761u * static_cast<std::uint32_t>(j + 1);
    for (auto& v : row) {
        x = x * 1664525u + 1013904223u;
        v = level + static_cast<std::int32_t>(x >> 20) - 2048;
    }
    return row;
}

constexpr int kFftlen = 16;

// Frames t0 .. t1 of a sound, the end frame included.
FakeFrames sound(int t0, int t1, int width, std::int32_t level)
{
    FakeFrames f;
    for (int j = t0; j <= t1; ++j) f.frames[std::int64_t{j} * kFftlen] = frameValues(j, width, level);
    return f;
}

IntervalBand bandOf(int t0, int n, int frStart, int frEnd, std::int32_t filtro, int nFrames = 1000)
{
    return {{t0, t0 + n, nFrames, kFftlen}, frStart, frEnd, filtro};
}

}  // namespace

TEST(SpectAci, ReadsEveryFrameAndReturnsTheIndicesOfTheWholeInterval)
{
    const struct {
        int t0, n, width, frStart, frEnd;
        std::int32_t level, filtro;
        int nFrames;
    } cases[] = {
        {5, 4, 8, 0, 8, 5000, 0, 1000},      // the whole spectrum
        {0, 1, 8, 2, 6, 5000, 4000, 1000},   // one frame, a band, a threshold that cuts some values
        {3, 6, 8, 3, 4, 5000, 0, 1000},      // one bin: no ACI-If pair
        {3, 6, 8, 4, 4, 5000, 0, 1000},      // the empty band
        {7, 5, 8, 0, 8, 5000, 0, 10},        // the interval reaches past the sound's whole frames
    };
    for (const auto& c : cases) {
        const std::string what = "t0 " + std::to_string(c.t0) + " n " + std::to_string(c.n) + " band " +
                                 std::to_string(c.frStart) + "-" + std::to_string(c.frEnd);
        FakeFrames frames = sound(c.t0, c.t0 + c.n, c.width, c.level);
        Lines lines;
        const IntervalBand s = bandOf(c.t0, c.n, c.frStart, c.frEnd, c.filtro, c.nFrames);
        const orvale::IntervalResult got = orvale::spectAci(frames, s, lines);

        std::vector<std::int64_t> wantAsked;
        Row all;
        for (int j = c.t0; j <= c.t0 + c.n; ++j) {
            wantAsked.push_back(std::int64_t{j} * kFftlen);
            const Row& row = frames.frames.at(std::int64_t{j} * kFftlen);
            all.insert(all.end(), row.begin(), row.end());
        }
        EXPECT_EQ(frames.asked, wantAsked) << what;
        // One line per frame, the end frame excluded, each the frame's whole spectrum.
        ASSERT_EQ(lines.lines.size(), static_cast<std::size_t>(c.n)) << what;
        for (int j = 0; j < c.n; ++j)
            EXPECT_EQ(lines.lines[static_cast<std::size_t>(j)], frames.frames.at(std::int64_t{c.t0 + j} * kFftlen)) << what;

        // The same numbers as the definitions over the interval held whole.
        const orvale::SpectrogramView view{all, c.n, c.width};
        const orvale::IntervalAci want = orvale::intervalAci(view, c.frStart, c.frEnd, c.filtro, s.geometry);
        EXPECT_EQ(got.shannon, orvale::shannonIndex(view, c.frStart, c.frEnd, c.filtro)) << what;
        EXPECT_EQ(got.aci.powSum, want.powSum) << what;
        EXPECT_EQ(got.aci.freqCount, want.freqCount) << what;
        EXPECT_EQ(got.aci.aci, want.aci) << what;
        EXPECT_EQ(got.aci.aciIf, want.aciIf) << what;
        EXPECT_EQ(got.aci.aciIfTot, want.aciIfTot) << what;
    }
}

TEST(SpectAci, ARefusedFrameLeavesItsEmptyLineAndEndsTheInterval)
{
    const struct {
        int refusedFrame;
        std::size_t wantLines;  // the frames before it, and an empty line unless it is the end frame
    } cases[] = {{10, 1}, {12, 3}, {13, 3}};
    for (const auto& c : cases) {
        FakeFrames frames = sound(10, 13, 8, 5000);
        frames.refuse = std::int64_t{c.refusedFrame} * kFftlen;
        Lines lines;
        try {
            orvale::spectAci(frames, bandOf(10, 3, 0, 8, 0), lines);
            ADD_FAILURE() << "frame " << c.refusedFrame << " refused, yet the interval completed";
        } catch (const FrameRefused& e) {
            EXPECT_EQ(e.startSample, frames.refuse);
        }
        ASSERT_EQ(lines.lines.size(), c.wantLines) << c.refusedFrame;
        if (c.refusedFrame < 13) {
            EXPECT_TRUE(lines.lines.back().empty()) << c.refusedFrame;
        }
        EXPECT_EQ(frames.asked.back(), frames.refuse) << "no frame is read after a refusal";
    }
}

TEST(SpectAci, FramesThatDoNotMatchTheBandOrEachOtherAreRefusedWithTheirCounts)
{
    const struct {
        int frEnd;
        int shortFrame;  // a frame of 4 values among frames of 8; -1 none
        const char* want;
        std::size_t wantLines;
    } cases[] = {
        {9, -1, "band frStart 0 to frEnd 9 does not fit the spectrum of 8 values", 0},
        {8, 2, "powerSpectrum gave 4 values for the frame at sample 32 and 8 for the first frame", 3},
        {8, 3, "powerSpectrum gave 4 values for the frame at sample 48 and 8 for the first frame", 3},
    };
    for (const auto& c : cases) {
        FakeFrames frames = sound(0, 3, 8, 5000);
        if (c.shortFrame >= 0) frames.frames[std::int64_t{c.shortFrame} * kFftlen].resize(4);
        Lines lines;
        try {
            orvale::spectAci(frames, bandOf(0, 3, 0, c.frEnd, 0), lines);
            ADD_FAILURE() << c.want;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.want);
        }
        EXPECT_EQ(lines.lines.size(), c.wantLines) << c.want;
    }
}
