/*
 * Tests the level classes and the edit distance behind the lev indices. levelClass turns a value
 * into an integer class by dividing by a class width. levenshtein counts unit-cost edits between
 * integer sequences. levIndices classes each interval's row against the whole table's maximum and
 * reports the distance between consecutive rows. Fixed cases pin exact numbers, and seeded random
 * runs compare against model::tableDistance, so any failure reproduces from its seed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "indices/lev.h"
#include "tests/support/lev_model.h"

namespace {

// The expected values show the rules: x / classWidth is truncated toward zero, and a value equal
// to the maximum lands one below its truncated quotient (1.0 / 0.25 = 4 gives 3). Any quotient
// that is not a finite number inside int range gives INT32_MIN, including 0 / 0 and 1 / 0. For
// 0.45 with width 0.9 / 7 the quotient is 3.5, truncated to 3.
TEST(LevelClass, TruncatesTheQuotientAndKeepsTheMaximumBelowClassiLev)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct { const char* name; double x, maximum, classWidth; int want; } cases[] = {
        // 0.9 / (0.9 / 7) is 6.999999999999999, so the maximum falls to class 5.
        {"maximum of 0.9 with 7 classes", 0.9, 0.9, 0.9 / 7, 5},
        {"0.45 with 7 classes", 0.45, 0.9, 0.9 / 7, 3},
        {"exact maximum", 1.0, 1.0, 0.25, 3},
        {"value just below the maximum", 0.75, 1.0, 0.25, 3},
        {"class boundary", 0.5, 1.0, 0.25, 2},
        {"toward zero, not down", -0.3, 1.0, 0.25, -1},
        {"truncation still in range", 2147483647.5, 4e9, 1.0, INT32_MAX},
        {"negative truncation in range", -2147483647.9, 4e9, 1.0, -2147483647},
        {"past 2^31", 3e9, 4e9, 1.0, INT32_MIN},
        {"zero class width, zero value", 0.0, 0.0, 0.0, INT32_MIN},
        {"zero class width, positive value", 1.0, 2.0, 0.0, INT32_MIN},
        {"zero class width, negative value", -1.0, 2.0, 0.0, INT32_MIN},
        {"not a number", nan, 1.0, 0.25, INT32_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(orvale::levelClass(c.x, c.maximum, c.classWidth), c.want) << c.name;
}

// Each character becomes one element holding its char code, so distances count character edits.
std::vector<int> seq(const std::string& s) { return {s.begin(), s.end()}; }

// Each pair is checked both ways, since the distance must not depend on argument order; kitten to
// sitting is 3: two substitutions and one insertion.
TEST(Levenshtein, UnitCostEditDistance)
{
    const struct { const char* a; const char* b; int want; } cases[] = {
        {"123", "234", 2}, {"123", "123", 0}, {"", "", 0}, {"", "12", 2}, {"123", "", 3},
        {"kitten", "sitting", 3}, {"flaw", "lawn", 2}, {"saturday", "sunday", 3}, {"ab", "ba", 2},
        {"abcdef", "azced", 3},
    };
    for (const auto& c : cases) {
        const auto a = seq(c.a), b = seq(c.b);
        EXPECT_EQ(orvale::levenshtein(a, b), c.want) << c.a << " / " << c.b;
        EXPECT_EQ(orvale::levenshtein(b, a), c.want) << c.b << " / " << c.a;
    }
}

TEST(Levenshtein, MatchesTheFullTableAcrossWordBoundaries)
{
    // Lengths around multiples of 64 and alphabets from two classes to nearly all distinct,
    // with or without the INT32_MIN class of out-of-range quotients among them (without it,
    // classes in a narrow range, negative ones too, and b's reaching past a's); 520 elements
    // drawn from 1000 classes hold a few hundred distinct ones.
    std::mt19937 gen(20240601);
    // Lengths put the ends just before, on and after 64 and 128, and lb also takes la itself so
    // equal lengths are covered.
    const int lengths[] = {1, 2, 63, 64, 65, 127, 128, 129, 200, 520};
    const int alphabets[] = {2, 3, 8, 1000};
    for (const bool outOfRange : {true, false})
        for (const int alphabet : alphabets)
            for (const int la : lengths)
                for (const int lb : {1, 64, 65, 130, la}) {
                    std::uniform_int_distribution<int> pick(0, alphabet - 1);
                    const auto draw = [&](int n, int offset) {
                        std::vector<int> v(static_cast<std::size_t>(n));
                        // pick(gen) == 0 comes about once in alphabet draws, so with alphabet 2
                        // about half the elements become INT32_MIN and with 1000 very few.
                        for (auto& x : v) x = outOfRange && pick(gen) == 0 ? INT32_MIN : pick(gen) + offset;
                        return v;
                    };
                    // The offsets make the ranges overlap only in part: with alphabet 8, a takes
                    // -4..3 and b takes -2..5.
                    const auto a = draw(la, outOfRange ? 0 : -alphabet / 2), b = draw(lb, outOfRange ? 0 : -alphabet / 3);
                    // ASSERT stops at the first mismatch, whose message names the alphabet and
                    // lengths.
                    ASSERT_EQ(orvale::levenshtein(a, b), orvale::model::tableDistance(a, b))
                        << "alphabet " << alphabet << ", lengths " << la << " / " << lb
                        << (outOfRange ? ", with INT32_MIN" : "");
                }
}

// One expected outcome of levIndices: aciRows holds nIntervals rows of nBins values, one row after
// another. lev has one distance per consecutive pair, and levDiff the absolute change between
// consecutive lev values.
struct LevCase {
    const char* name;
    std::vector<double> aciRows;
    int nIntervals, nBins, classiLev;
    std::vector<int> lev, levDiff;
    // In the first case levSum is 2 + 0 + 3 + 0 = 5, levDiffSum is 2 + 3 + 3 = 8 and levRapp is 8
    // / 5 = 1.6; where levSum is 0, levRapp is expected as 0.
    double levSum, levDiffSum, levRapp;
};

TEST(LevIndices, DistancesBetweenConsecutiveIntervals)
{
    // Rows 1 2 3 and 2 3 4 are two edits apart (drop 1, add 4), and 2 3 4 to 7 0 0 is three
    // substitutions.
    const LevCase cases[] = {
        // classiLev 8 and maximum 1.0: width 0.125, classes 1 2 3 / 2 3 4 / 2 3 4 / 7 0 0 / 7 0 0.
        {"shifts, repeats and a jump",
         {0.125, 0.25, 0.375, 0.25, 0.375, 0.5, 0.25, 0.375, 0.5, 1.0, 0.0, 0.0, 1.0, 0.0, 0.0}, 5, 3,
         8, {2, 0, 3, 0}, {2, 3, 3}, 5.0, 8.0, 1.6},
        // The maximum 0.9 lands in class 5 with 0.7; 0.6 is in class 4.
        {"maximum shares a class below classiLev", {0.9, 0.7, 0.6}, 3, 1, 7, {0, 1}, {1}, 1.0, 1.0, 1.0},
        // Scaled by the first value instead of the largest, 0.1 and 0.2 would part.
        {"maximum found past the first value", {0.1, 0.2, 0.8}, 3, 1, 2, {0, 1}, {1}, 1.0, 1.0, 1.0},
        {"two identical rows", {0.3, 0.1, 0.3, 0.1}, 2, 2, 4, {0}, {}, 0.0, 0.0, 0.0},
        {"two intervals: no levDiff", {0.1, 1.0}, 2, 1, 4, {1}, {}, 1.0, 0.0, 0.0},
        {"silent sound: one class for all", {0, 0, 0, 0, 0, 0}, 3, 2, 7, {0, 0}, {0}, 0.0, 0.0, 0.0},
        {"no bins", {}, 3, 0, 7, {0, 0}, {0}, 0.0, 0.0, 0.0},
        {"negative bins count as none", {}, 3, -2, 7, {0, 0}, {0}, 0.0, 0.0, 0.0},
        {"one interval: no pair", {0.4, 0.8}, 1, 2, 7, {}, {}, 0.0, 0.0, 0.0},
        {"no interval: no maximum read", {}, 0, 4, 7, {}, {}, 0.0, 0.0, 0.0},
        {"negative interval count", {}, -1, 4, 7, {}, {}, 0.0, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        const auto r = orvale::levIndices(c.aciRows, c.nIntervals, c.nBins, c.classiLev);
        EXPECT_EQ(r.lev, c.lev) << c.name;
        EXPECT_EQ(r.levDiff, c.levDiff) << c.name;
        // Sums of integer distances are exact in double, so plain equality holds; only the ratio
        // comes from a division.
        EXPECT_EQ(r.levSum, c.levSum) << c.name;
        EXPECT_EQ(r.levDiffSum, c.levDiffSum) << c.name;
        EXPECT_DOUBLE_EQ(r.levRapp, c.levRapp) << c.name;
    }
}

TEST(LevIndices, EveryPairAgainstTheFullTable)
{
    // Runs of intervals long and short (pairs come four at a time where they can), rows
    // across word boundaries, classes few and many, with or without a NaN among them.
    std::mt19937 gen(77);
    for (const int nIntervals : {2, 4, 5, 6, 9, 13})
        for (const int nBins : {1, 63, 65, 130})
            for (const int classiLev : {3, 400})
                for (const bool nan : {false, true}) {
                    std::uniform_real_distribution<double> value(0.0, 1.0);
                    std::vector<double> table(static_cast<std::size_t>(nIntervals * nBins));
                    for (auto& v : table) v = value(gen);
                    // The NaN never lands on element 0, so the maximum below never starts as NaN.
                    if (nan) table[table.size() / 2] = std::nan("");
                    const auto r = orvale::levIndices(table, nIntervals, nBins, classiLev);
                    // Scanning from the first value and taking only larger ones skips a NaN, since
                    // no comparison with it is true.
                    double maximum = table[0];
                    for (double v : table)
                        if (v > maximum) maximum = v;
                    std::vector<std::vector<int>> classes(static_cast<std::size_t>(nIntervals));
                    for (int k = 0; k < nIntervals; ++k)
                        for (int b = 0; b < nBins; ++b)
                            classes[static_cast<std::size_t>(k)].push_back(orvale::levelClass(
                                table[static_cast<std::size_t>(k * nBins + b)], maximum, maximum / classiLev));
                    ASSERT_EQ(r.lev.size(), static_cast<std::size_t>(nIntervals - 1));
                    for (int k = 0; k + 1 < nIntervals; ++k)
                        EXPECT_EQ(r.lev[static_cast<std::size_t>(k)],
                                  orvale::model::tableDistance(classes[static_cast<std::size_t>(k)],
                                                               classes[static_cast<std::size_t>(k + 1)]))
                            << nIntervals << " intervals of " << nBins << " bins, classiLev " << classiLev
                            << (nan ? ", a NaN" : "") << ": pair " << k;
                }
}

}  // namespace
