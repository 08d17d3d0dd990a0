#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "indices/alpha.h"

namespace {

using orvale::AlphaAccumulator;
using orvale::AlphaBands;
using orvale::AlphaIndices;
using orvale::AlphaSettings;
using Frames = std::vector<std::vector<double>>;

// 20 bins 500 Hz apart (0 … 9500 Hz): ADI bands of two bins each, BI bins 4 … 15,
// anthrophony bins 2 and 3, biophony bins 4 … 19.
constexpr double rate = 20000.0;
constexpr int bins = 20;

AlphaIndices run(const Frames& frames, const AlphaSettings& settings = {}, double r = rate, int n = bins)
{
    const AlphaBands bands(settings, r, n);
    AlphaAccumulator acc(bands);
    for (const auto& f : frames) acc.addFrame(f);
    return acc.finish();
}

// A frame with value v in the listed bins and 0 elsewhere.
std::vector<double> frame(std::initializer_list<int> on, double v = 1.0, double rest = 0.0)
{
    std::vector<double> f(bins, rest);
    for (int k : on) f[static_cast<std::size_t>(k)] = v;
    return f;
}

double dB(double level) { return std::pow(10.0, level / 20.0); }

TEST(AlphaAdi, SharesOfBandsWithinTheThreshold)
{
    const double ln = std::log(2.0);
    const struct {
        const char* name;
        Frames frames;
        double adi, aei;
    } cases[] = {
        {"every band full", {frame({}, 1.0, 1.0)}, std::log(10.0), 0.0},
        {"one active band", {frame({6, 7}), frame({6})}, 0.0, 0.9},
        {"four equal bands", {frame({0, 1, 4, 5, 8, 9, 12, 13}, 1.0, dB(-80))}, std::log(4.0), 0.6},
        {"-49 dB counts, -51 dB does not",
         {[] { auto f = frame({0, 1}); f[2] = f[3] = dB(-49); f[4] = f[5] = dB(-51); return f; }()}, ln, 0.8},
        // A half-full band against a full one: shares 1/3 and 2/3.
        {"half a band", {frame({0, 1, 2})}, -(std::log(1.0 / 3) / 3 + 2 * std::log(2.0 / 3) / 3), 25.0 / 30},
        // The cells of the first frame were within 50 dB of the loudest so far; the second
        // frame's cell leaves them 60 dB down.
        {"loudest cell comes late", {frame({0, 1, 2, 3}, dB(-60)), frame({18})}, 0.0, 0.9},
        {"loudest cell comes first", {frame({18}), frame({0, 1, 2, 3}, dB(-60))}, 0.0, 0.9},
        {"silence", {frame({}), frame({})}, 0.0, 0.0},
        {"no frames", {}, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        const auto r = run(c.frames);
        ASSERT_TRUE(r.adi && r.aei) << c.name;
        EXPECT_NEAR(*r.adi, c.adi, 1e-12) << c.name;
        EXPECT_NEAR(*r.aei, c.aei, 1e-12) << c.name;
        EXPECT_FALSE(std::signbit(*r.adi)) << c.name;
        EXPECT_EQ(r.adiInterpolated, 0u) << c.name;
    }
}

TEST(AlphaAdi, GiniOfEqualSharesIsZeroAndOfOneShareIsNMinusOneOverN)
{
    // Bands of 500 Hz: one bin each. n bands with bins, n from 2 to 10.
    for (int n = 2; n <= 10; ++n) {
        AlphaSettings s;
        s.adiStep = 500;
        s.adiMaxFreq = 500.0 * n;
        const auto equal = run({frame({}, 0.5, 0.5)}, s);
        EXPECT_NEAR(*equal.aei, 0.0, 1e-12) << n;
        EXPECT_NEAR(*equal.adi, std::log(double(n)), 1e-12) << n;
        const auto one = run({frame({n - 1})}, s);
        EXPECT_NEAR(*one.aei, (n - 1.0) / n, 1e-12) << n;
        EXPECT_EQ(*one.adi, 0.0) << n;
    }
}

TEST(AlphaAdi, BandsAreWholeStepsUpToTheMaximumThatHaveBins)
{
    const struct {
        const char* name;
        double maxFreq, step;
        double aei;  // one active band (bin 0) among n: (n - 1) / n
    } cases[] = {
        {"10 kHz of 1 kHz", 10000, 1000, 0.9},
        {"a partial last band is left out", 10400, 1000, 0.9},
        {"bands above Nyquist have no bins", 40000, 1000, 0.9},
        {"bands narrower than a bin: only those with a bin", 10000, 100, 0.95},
        {"one band", 1000, 1000, 0.0},
        {"no whole band", 900, 1000, 0.0},
    };
    for (const auto& c : cases) {
        AlphaSettings s;
        s.adiMaxFreq = c.maxFreq;
        s.adiStep = c.step;
        const auto r = run({frame({0})}, s);
        EXPECT_NEAR(*r.aei, c.aei, 1e-12) << c.name;
    }
}

// The definition taken literally: every cell of the interval in memory.
std::pair<double, double> adiModel(const Frames& frames, double step, double maxFreq, double db)
{
    double amax = 0;
    for (const auto& f : frames)
        for (double a : f) amax = std::max(amax, a);
    const int perBand = int(step / 500), nBands = int(maxFreq / step);
    std::vector<double> p(std::size_t(nBands), 0.0);
    for (int b = 0; b < nBands; ++b) {
        int n = 0;
        for (const auto& f : frames)
            for (int k = b * perBand; k < (b + 1) * perBand; ++k)
                n += amax > 0 && 20 * std::log10(f[std::size_t(k)] / amax) > db;
        p[std::size_t(b)] = double(n) / double(frames.size() * std::size_t(perBand));
    }
    double total = 0, adi = 0, weighted = 0;
    for (double x : p) total += x;
    if (total == 0) return {0.0, 0.0};
    for (double x : p)
        if (x > 0) adi -= x / total * std::log(x / total);
    std::sort(p.begin(), p.end());
    for (std::size_t i = 0; i < p.size(); ++i) weighted += double(i + 1) * p[i];
    const double n = double(p.size());
    return {adi, 2 * weighted / (n * total) - (n + 1) / n};
}

TEST(AlphaAdi, AgreesWithAllCellsHeldInMemory)
{
    // Levels over 90 dB with a loudest cell that keeps rising, so that buckets leave the
    // window while the interval is read.
    std::mt19937 gen(17);
    std::uniform_real_distribution<double> level(-90.0, 0.0);
    const struct { double step, maxFreq, db; } settings[] = {
        {1000, 10000, -50}, {500, 8000, -20}, {2000, 10000, -70}, {1000, 6000, -3},
    };
    int exact = 0;
    for (int trial = 0; trial < 40; ++trial) {
        const auto& st = settings[trial % 4];
        Frames frames(std::size_t(30 + trial * 7), std::vector<double>(bins));
        for (std::size_t t = 0; t < frames.size(); ++t)
            for (auto& v : frames[t]) v = dB(level(gen) + 40.0 * double(t) / double(frames.size()));
        if (trial % 5 == 0) frames[3][7] = 0.0;
        AlphaSettings s;
        s.adiStep = st.step;
        s.adiMaxFreq = st.maxFreq;
        s.adiDb = st.db;
        const auto r = run(frames, s);
        const auto [adi, aei] = adiModel(frames, st.step, st.maxFreq, st.db);
        if (r.adiInterpolated == 0) {
            ++exact;
            EXPECT_NEAR(*r.adi, adi, 1e-12) << trial;
            EXPECT_NEAR(*r.aei, aei, 1e-12) << trial;
        } else {
            EXPECT_NEAR(*r.adi, adi, 0.05) << trial;
        }
    }
    EXPECT_GT(exact, 30);
}

TEST(AlphaAdi, CellsAroundTheThresholdInOneBucketAreShared)
{
    // Band 0 holds the loudest cell; band 1 (bins 2, 3) ten cells within 0.001 dB of -50 dB,
    // five on each side: one bucket that the threshold cuts.
    // The loudest cell comes last, so that none of the ten is dropped on the way.
    Frames frames(5, frame({}));
    frames[4][0] = 1.0;
    for (int j = 0; j < 10; ++j) {
        const double level = -50.0 + (j < 5 ? -1e-4 * (j + 1) : 1e-4 * (j - 4));
        frames[std::size_t(j / 2)][std::size_t(2 + j % 2)] = dB(level);
    }
    const auto r = run(frames);
    EXPECT_EQ(r.adiInterpolated, 8u);
    const double q0 = 1.0 / 6, q1 = 5.0 / 6;
    EXPECT_NEAR(*r.adi, -(q0 * std::log(q0) + q1 * std::log(q1)), 1e-12);
}

// Every field, NaN equal to NaN: the same frames must give the same bits whatever the path.
void expectSame(const AlphaIndices& a, const AlphaIndices& b, const char* what)
{
    const std::optional<double>* x[] = {&a.adi, &a.aei, &a.bi, &a.ndsi, &a.hf, &a.ht, &a.h};
    const std::optional<double>* y[] = {&b.adi, &b.aei, &b.bi, &b.ndsi, &b.hf, &b.ht, &b.h};
    for (int i = 0; i < 7; ++i) {
        ASSERT_EQ(x[i]->has_value(), y[i]->has_value()) << what << " index " << i;
        if (*x[i] && !(std::isnan(**x[i]) && std::isnan(**y[i]))) {
            EXPECT_EQ(**x[i], **y[i]) << what << " index " << i;
        }
    }
    EXPECT_EQ(a.adiInterpolated, b.adiInterpolated) << what;
}

TEST(AlphaAccumulatorReuse, FloatFramesAndAResetAccumulatorGiveWhatAFreshOneGives)
{
    // Rising levels (buckets leave the window), cells around the threshold, 0, infinity and
    // NaN, subnormals; the odd bin count leaves a tail after the groups of four.
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const int n = 23;
    for (int trial = 0; trial < 60; ++trial) {
        AlphaSettings s;
        s.adiDb = -double(trial % 7) * 15.0;
        const AlphaBands bands(s, 23000.0, n);
        std::vector<std::vector<float>> frames(std::size_t(1 + trial % 13), std::vector<float>(n));
        for (std::size_t t = 0; t < frames.size(); ++t)
            for (auto& v : frames[t]) {
                const double r = u(gen);
                v = trial % 5 == 0   ? float(1e-40 * r)
                    : trial % 7 == 0 ? float(dB(s.adiDb) * (1 + 0.004 * (r - 0.5)) * (1 + 0.003 * double(t)))
                                     : float(dB(-100.0 * r + 5.0 * double(t)));
            }
        if (trial % 11 == 0) frames[0][3] = std::numeric_limits<float>::infinity();
        if (trial % 13 == 0) frames[0][4] = std::numeric_limits<float>::quiet_NaN();
        if (trial % 3 == 0) frames[0][5] = 0.0f;

        AlphaAccumulator fresh(bands), reused(bands), widened(bands);
        // Another interval first, louder than this one.
        for (int t = 0; t < 3; ++t) reused.addFrame(std::vector<double>(n, 1e9 * (t + 1)));
        reused.reset();
        for (const auto& f : frames) {
            fresh.addFrame(std::span<const float>(f));
            reused.addFrame(std::span<const float>(f));
            widened.addFrame(std::vector<double>(f.begin(), f.end()));
        }
        expectSame(fresh.finish(), widened.finish(), "floats against doubles");
        expectSame(fresh.finish(), reused.finish(), "reset against fresh");
    }
}

TEST(AlphaBi, AreaOfTheMeanLevelAboveItsLowest)
{
    const struct {
        const char* name;
        Frames frames;
        AlphaSettings settings;
        double bi;
    } cases[] = {
        {"flat", {frame({}, 1.0, 1.0)}, {}, 0.0},
        {"one bin 20 dB up", {[] { auto f = frame({}, 1.0, 1.0); f[9] = 10; return f; }()}, {}, 20 * 0.5},
        // Mean power (1 + 9) / 2 against 1 elsewhere.
        {"mean of the squares", {frame({}, 1.0, 1.0), [] { auto f = frame({}, 1.0, 1.0); f[9] = 3; return f; }()},
         {}, 10 * std::log10(5.0) * 0.5},
        // Bin 4 silent: left out, not the lowest.
        {"silent bin left out", {[] { auto f = frame({}, 1.0, 1.0); f[4] = 0; f[9] = 10; return f; }()}, {}, 10.0},
        {"outside the band does not count", {[] { auto f = frame({}, 1.0, 1.0); f[3] = 10; f[16] = 10; return f; }()},
         {}, 0.0},
        {"no bin in the band", {frame({}, 1.0, 1.0)}, [] { AlphaSettings s; s.biLo = 12000; s.biHi = 14000; return s; }(),
         0.0},
        {"silence", {frame({})}, {}, 0.0},
    };
    for (const auto& c : cases) {
        const auto r = run(c.frames, c.settings);
        ASSERT_TRUE(r.bi) << c.name;
        EXPECT_NEAR(*r.bi, c.bi, 1e-12) << c.name;
    }
}

TEST(AlphaBi, AFlatCurveHasNoAreaAtAnyLevel)
{
    // Every bin at one level: each height above the lowest is exactly zero, never a rounding
    // below it, whatever the level and the number of frames averaged.
    for (double v : {0.0347677, 1e-3, 0.1, 3.0, 123.456, 1e4})
        for (int silent = 0; silent < 8; ++silent) {
            Frames frames{frame({}, 1.0, v)};
            frames.resize(std::size_t(1 + silent), frame({}));
            const auto r = run(frames);
            ASSERT_TRUE(r.bi);
            EXPECT_EQ(*r.bi, 0.0) << v << " with " << silent << " silent frames";
        }
}

TEST(AlphaNdsi, BiophonyAgainstAnthrophony)
{
    const struct {
        const char* name;
        Frames frames;
        std::optional<double> ndsi;
    } cases[] = {
        {"anthrophony only", {frame({2, 3}, 5.0)}, -1.0},
        {"biophony only", {frame({4, 19}, 5.0)}, 1.0},
        {"equal power", {frame({3, 10}, 2.0)}, 0.0},
        {"three to one", {frame({2, 5, 6, 7})}, 0.5},
        // Mean power: (4 + 0) / 2 in bin 2 against 1 in bin 8.
        {"means over frames", {frame({2, 8}, 2.0), frame({8})}, (2.5 - 2.0) / 4.5},
        {"below 1 kHz does not count", {frame({0, 1}, 7.0)}, std::nullopt},
        {"silence", {frame({})}, std::nullopt},
        {"no frames", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto r = run(c.frames);
        ASSERT_EQ(r.ndsi.has_value(), c.ndsi.has_value()) << c.name;
        if (c.ndsi) {
            EXPECT_NEAR(*r.ndsi, *c.ndsi, 1e-12) << c.name;
        }
    }
}

TEST(AlphaEntropy, SpectralAndTemporal)
{
    const auto none = std::optional<double>();
    const struct {
        const char* name;
        Frames frames;
        std::optional<double> hf, ht;
    } cases[] = {
        {"uniform in both", {frame({}, 3.0, 3.0), frame({}, 3.0, 3.0), frame({}, 3.0, 3.0)}, 1.0, 1.0},
        {"one bin, one loud frame", {frame({5}, 2.0), frame({}), frame({})}, 0.0, 0.0},
        {"two bins of twenty, two frames equal", {frame({5, 6}), frame({5, 6})}, std::log(2.0) / std::log(20.0), 1.0},
        // Energies 1 and 3: e = 1/4, 3/4.
        {"energies one to three", {frame({5}), frame({5, 6, 7})}, 1.5 * std::log(2.0) / std::log(20.0),
         -(0.25 * std::log(0.25) + 0.75 * std::log(0.75)) / std::log(2.0)},
        {"a silent frame still counts in ln T", {frame({5}), frame({5}), frame({})}, 0.0, std::log(2.0) / std::log(3.0)},
        {"one frame: Ht not defined", {frame({}, 1.0, 1.0)}, 1.0, none},
        {"silence", {frame({}), frame({})}, none, none},
        {"no frames", {}, none, none},
    };
    for (const auto& c : cases) {
        const auto r = run(c.frames);
        ASSERT_EQ(r.hf.has_value(), c.hf.has_value()) << c.name;
        if (c.hf) {
            EXPECT_NEAR(*r.hf, *c.hf, 1e-12) << c.name;
        }
        ASSERT_EQ(r.ht.has_value(), c.ht.has_value()) << c.name;
        if (c.ht) {
            EXPECT_NEAR(*r.ht, *c.ht, 1e-12) << c.name;
        }
        ASSERT_EQ(r.h.has_value(), r.hf && r.ht) << c.name;
        if (r.h) {
            EXPECT_DOUBLE_EQ(*r.h, *r.hf * *r.ht) << c.name;
        }
    }
    // A single bin per frame: ln(1) = 0, Hf not defined.
    EXPECT_FALSE(run({{2.0}, {1.0}}, {}, 2000.0, 1).hf);
}

TEST(AlphaEntropy, RunningSumsAgreeWithTheTwoPassEntropy)
{
    // Energies over 18 decades, and one frame that carries nearly all the energy: the
    // running form against -sum e ln e taken from the stored energies, where the loudest
    // frame's ln(S / E) is taken from the sum of the others (S - E would cancel).
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> decade(-6.0, 12.0);
    for (int trial = 0; trial < 6; ++trial) {
        Frames frames(std::size_t(2000 * (trial + 1)), std::vector<double>(bins, 0.0));
        std::vector<double> energy;
        for (auto& f : frames) {
            f[std::size_t(trial)] = std::pow(10.0, decade(gen) / 2);
            if (trial >= 4) f[std::size_t(trial)] *= 1e-6;
        }
        if (trial >= 4) frames[7][0] = 1e9;
        for (const auto& f : frames) {
            double e = 0;
            for (double a : f) e += a * a;
            energy.push_back(e);
        }
        const auto loudest = std::max_element(energy.begin(), energy.end());
        double others = 0;
        for (auto e = energy.begin(); e != energy.end(); ++e)
            if (e != loudest) others += *e;
        const double total = *loudest + others;
        double entropy = *loudest / total * std::log1p(others / *loudest);
        for (auto e = energy.begin(); e != energy.end(); ++e)
            if (e != loudest && *e > 0) entropy += *e / total * std::log(total / *e);
        const double want = entropy / std::log(double(frames.size()));
        const auto r = run(frames);
        ASSERT_TRUE(r.ht) << trial;
        EXPECT_NEAR(*r.ht / want, 1.0, 1e-9) << trial << ": " << want;
    }
}

TEST(AlphaMeans, MeanOverTheIntervalsWhereDefined)
{
    orvale::AlphaMeans means;
    EXPECT_FALSE(means.mean().adi);
    AlphaIndices a, b, c;
    a.adi = 1.0, a.ndsi = -1.0, a.ht = 0.5;
    b.adi = 2.0, b.ndsi = 0.5;
    c.adi = 4.5;
    for (const auto& v : {a, b, c}) means.add(v);
    const auto m = means.mean();
    EXPECT_DOUBLE_EQ(*m.adi, 2.5);
    EXPECT_DOUBLE_EQ(*m.ndsi, -0.25);
    EXPECT_DOUBLE_EQ(*m.ht, 0.5);
    EXPECT_FALSE(m.hf);
    EXPECT_FALSE(m.h);
}

TEST(AlphaSettings, UnusableSettingsAreNamed)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const struct {
        double AlphaSettings::*field;
        double value;
        const char* name;
    } cases[] = {
        {&AlphaSettings::adiStep, 0.0, "adiStep"},   {&AlphaSettings::adiStep, -5.0, "adiStep"},
        {&AlphaSettings::adiStep, nan, "adiStep"},   {&AlphaSettings::adiMaxFreq, inf, "adiMaxFreq"},
        {&AlphaSettings::adiDb, -1001.0, "adiDb"},   {&AlphaSettings::adiDb, -inf, "adiDb"},
        {&AlphaSettings::biHi, nan, "biHi"},         {&AlphaSettings::bioLo, -inf, "bioLo"},
        {&AlphaSettings::anthroHi, inf, "anthroHi"},
    };
    EXPECT_EQ(orvale::alphaSettingsError(AlphaSettings{}), nullptr);
    for (const auto& c : cases) {
        AlphaSettings s;
        s.*c.field = c.value;
        const char* got = orvale::alphaSettingsError(s);
        ASSERT_NE(got, nullptr) << c.name;
        EXPECT_STREQ(got, c.name);
    }
}

TEST(AlphaSettings, ExtremeButAcceptedSettingsAndValues)
{
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    // A step far below a bin and a threshold as low as accepted: bounded work, no overflow.
    AlphaSettings s;
    s.adiStep = 1e-300;
    s.adiDb = -1000;
    const auto tiny = run({frame({}, 1e-300, 1e-200), frame({3}, 1e300)}, s);
    EXPECT_TRUE(tiny.adi && std::isfinite(*tiny.adi));
    // The loudest cell subnormal: that threshold's window reaches below the lowest bucket.
    const auto subnormal = run({frame({3, 5}, 5e-324), frame({4}, 1e-310)}, s);
    EXPECT_TRUE(subnormal.adi && std::isfinite(*subnormal.adi));
    // Only quiet cells: the threshold's window reaches below the lowest bucket key.
    const auto quiet = run({frame({}, 1e-300), frame({5}, 2e-300)}, s);
    EXPECT_TRUE(quiet.adi && std::isfinite(*quiet.adi));
    // Non-finite magnitudes: whatever they spoil is not defined rather than a NaN cell.
    for (double bad : {inf, nan, 1e300}) {
        const auto r = run({frame({4, 9}, bad), frame({2}, 1.0)});
        for (const auto& v : {r.adi, r.aei, r.bi, r.ndsi, r.hf, r.ht, r.h})
            if (v) {
                EXPECT_TRUE(std::isfinite(*v)) << bad;
            }
    }
}

}  // namespace
