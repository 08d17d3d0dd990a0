/*
 * Tests shannonIndex, which averages over a spectrogram's frames the entropy of each frame's bins
 * in [frStart, frEnd), counting only bins above filtro as shares of their frame's total. Frames
 * builds the flat row-major buffer the view points at, with a guard row after the last frame, so
 * reading past the frames changes the result. Hand-worked cases pin values and signs. termByTerm
 * gives the bit-exact reference that every lane width, selected through shannonLaneLimit, must
 * match.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "indices/shannon.h"

namespace {

// The interval's frames, followed by an end frame of huge values: the index must never read it.
struct Frames {
    // Bin b of frame r sits at r * width + b, and one guard row follows the last frame.
    std::vector<std::int32_t> values;
    int frames = 0;
    int width = 0;

    // frames counts only the given rows, so the guard row of INT32_MAX lies outside the view's
    // frames.
    Frames(const std::vector<std::vector<std::int32_t>>& rows, int width)
        : frames(static_cast<int>(rows.size())), width(width)
    {
        for (const auto& row : rows) values.insert(values.end(), row.begin(), row.end());
        values.insert(values.end(), static_cast<std::size_t>(width), INT32_MAX);
    }
    // Takes the width from the first row, so rows must not be empty.
    explicit Frames(const std::vector<std::vector<std::int32_t>>& rows)
        : Frames(rows, static_cast<int>(rows.front().size())) {}
    orvale::SpectrogramView view() const { return {values, frames, width}; }
};

// Four equal shares of 0.25 give -4 * 0.25 * ln 0.25 = ln 4; a silent frame adds nothing but still
// counts in the divisor, giving ln 4 / 2.
TEST(ShannonIndex, MeanEntropyOfTheFrames)
{
    const double ln2 = std::log(2.0), ln4 = std::log(4.0);
    const struct {
        const char* name;
        std::vector<std::vector<std::int32_t>> rows;
        // A bin counts only when strictly above filtro.
        std::int32_t filtro;
        int frStart, frEnd;
        double want;
    } cases[] = {
        {"four equal bins", {{5, 5, 5, 5}}, 0, 0, 4, ln4},
        {"silent frame still counts in the mean", {{5, 5, 5, 5}, {0, 0, 0, 0}}, 0, 0, 4, ln4 / 2},
        {"mean over frames", {{2, 2, 0, 0}, {1, 1, 1, 1}}, 0, 0, 4, (ln2 + ln4) / 2},
        {"value equal to filtro left out", {{5, 5, 3}}, 3, 0, 3, ln2},
        {"unequal shares", {{1, 3}}, 0, 0, 2, -(0.25 * std::log(0.25) + 0.75 * std::log(0.75))},
        {"zero skipped under a negative filtro", {{0, 4, 4}}, -1, 0, 3, ln2},
        {"band inside a wider spectrum", {{100, 3, 3, 100}}, 0, 1, 3, ln2},
    };
    for (const auto& c : cases) {
        const Frames f(c.rows);
        EXPECT_DOUBLE_EQ(orvale::shannonIndex(f.view(), c.frStart, c.frEnd, c.filtro), c.want) << c.name;
    }
}

TEST(ShannonIndex, FourEqualBinsIsLn4ToSixDecimals)
{
    // The fifth bin, 2, equals filtro and drops out, leaving four equal shares.
    const Frames f({{7, 7, 7, 7, 2}});
    EXPECT_NEAR(orvale::shannonIndex(f.view(), 0, 5, 2), 1.386294, 5e-7);
}

// The final multiply by -1.0 turns a zero sum into -0.0; EXPECT_EQ treats -0.0 as equal to 0.0, so
// signbit checks the sign separately.
TEST(ShannonIndex, ZeroEntropyIsANegativeZero)
{
    const struct {
        const char* name;
        std::vector<std::vector<std::int32_t>> rows;
        std::int32_t filtro;
        int frStart, frEnd;
    } cases[] = {
        {"one bin above filtro per frame", {{0, 9, 0}, {4, 0, 0}}, 0, 0, 3},
        {"nothing above filtro", {{3, 3}}, 3, 0, 2},
        {"row sum of zero under a negative filtro", {{-5, 5}}, -10, 0, 2},
        {"empty band", {{5, 5}}, 0, 1, 1},
        {"reversed band", {{5, 5}}, 0, 2, 0},
        {"no frames", {}, 0, 0, 2},
    };
    for (const auto& c : cases) {
        // With no rows there is no first row to take a width from, so width 2 is given.
        const Frames f(c.rows, c.rows.empty() ? 2 : static_cast<int>(c.rows.front().size()));
        const double got = orvale::shannonIndex(f.view(), c.frStart, c.frEnd, c.filtro);
        EXPECT_EQ(got, 0.0) << c.name;
        EXPECT_TRUE(std::signbit(got)) << c.name;
    }
}

TEST(ShannonIndex, NegativeShareUnderNegativeFiltroIsNotANumber)
{
    // Row sum 2: the share of -3 is -1.5, whose logarithm does not exist.
    const Frames f({{-3, 5}, {4, 4}});
    EXPECT_TRUE(std::isnan(orvale::shannonIndex(f.view(), 0, 2, -10)));
}

// The index, term by term in bin order exactly as defined: what any faster way must match
// to the last bit.
double termByTerm(const Frames& f, int frStart, int frEnd, std::int32_t filtro)
{
    double sum = 0.0;
    for (int r = 0; r < f.frames; ++r) {
        // 64-bit total, since 1024 bins of up to 2000000000 sum to about 2e12, past the int32
        // range.
        std::int64_t whole = 0;
        for (int b = frStart; b < frEnd; ++b) whole += f.values[r * f.width + b] > filtro ? f.values[r * f.width + b] : 0;
        // A frame with no power adds nothing to the sum but stays in the divisor below.
        if (whole == 0) continue;
        double entropy = 0.0;
        for (int b = frStart; b < frEnd; ++b) {
            const std::int32_t v = f.values[r * f.width + b];
            // Zeros are skipped too: under a negative filtro a zero passes v > filtro, yet 0 * log
            // 0 would be NaN.
            if (v <= filtro || v == 0) continue;
            const double p = v / double(whole);
            entropy += p * std::log(p);
        }
        sum += entropy;
    }
    // Dividing before negating fixes the rounding order the index must match; with no frames, 0.0
    // times -1.0 gives -0.0.
    return f.frames == 0 ? sum * -1.0 : sum / f.frames * -1.0;
}

TEST(ShannonIndex, SameBitsAsTheTermByTermSum)
{
    // In every width of lanes this processor has, down to none.
    for (const int limit : {8, 4, 1}) {
        // shannonLaneLimit is global, so each limit caps the lanes for every call that follows
        // until it is set back to 8 below.
        orvale::shannonLaneLimit = limit;
        // The trace reports what shannonLanes gives, which can fall below the limit where the
        // processor lacks wider lanes.
        SCOPED_TRACE("lanes " + std::to_string(orvale::shannonLanes()));
        std::mt19937 rng(11);
        // Frames where every bin counts, where a few or most do not (below filtro, zero), loud
        // ones, and negative values under a negative filtro.
        const struct {
            std::int32_t low, high, filtro;
            double zeros;
        } kinds[] = {{1, 60000, 0, 0.0}, {0, 60000, 0, 0.3}, {0, 400, 200, 0.1}, {1, 2000000000, 0, 0.0},
                     {-50, 50, -60, 0.2}, {0, 3, 1, 0.5}};
        for (const auto& k : kinds)
            for (int width : {1, 2, 7, 256, 1024}) {
                std::uniform_int_distribution<std::int32_t> value(k.low, k.high);
                std::bernoulli_distribution zero(k.zeros);
                std::vector<std::vector<std::int32_t>> rows(9, std::vector<std::int32_t>(static_cast<std::size_t>(width)));
                for (auto& row : rows)
                    for (auto& v : row) v = zero(rng) ? 0 : value(rng);
                const Frames f(rows);
                // A whole band and an inner one: width 7 gives [0, 7) and [2, 6), width 1024 gives
                // [0, 1024) and [341, 768).
                for (const auto& [frStart, frEnd] : {std::pair{0, width}, std::pair{width / 3, width - width / 4}}) {
                    const double got = orvale::shannonIndex(f.view(), frStart, frEnd, k.filtro);
                    const double want = termByTerm(f, frStart, frEnd, k.filtro);
                    // Bit patterns are compared, so a difference in the last bit or in the sign of
                    // zero fails.
                    EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want))
                        << "values " << k.low << ".." << k.high << " filtro " << k.filtro << " width " << width << ": "
                        << got << " against " << want;
                }
            }
    }
    orvale::shannonLaneLimit = 8;
}

TEST(ShannonIndex, ABinWithNearlyAllThePowerAsTheTermByTermSum)
{
    // Shares near 1 take the C library's other way to the logarithm, which the lanes leave to
    // it: one loud bin among quiet ones, in every place of a block of lanes.
    for (const int limit : {8, 4, 1}) {
        orvale::shannonLaneLimit = limit;
        for (const int width : {64, 256})
            for (int loud = 0; loud < 16; ++loud) {
                // Shares from about 0.94 to 0.996, a different one in each frame.
                std::vector<std::vector<std::int32_t>> rows(40, std::vector<std::int32_t>(static_cast<std::size_t>(width), 1));
                for (std::size_t r = 0; r < rows.size(); ++r)
                    rows[r][static_cast<std::size_t>(loud)] = (16 + 6 * static_cast<std::int32_t>(r)) * width + loud;
                const Frames f(rows);
                const double got = orvale::shannonIndex(f.view(), 0, width, 0);
                const double want = termByTerm(f, 0, width, 0);
                EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want))
                    << "lanes " << orvale::shannonLanes() << ", width " << width << ", loud bin " << loud;
            }
    }
    orvale::shannonLaneLimit = 8;
}

}  // namespace
