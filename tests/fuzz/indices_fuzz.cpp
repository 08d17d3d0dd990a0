// libFuzzer target over the pure index routines and the sound header reader: arbitrary
// spectrograms, ACI tables, class sequences and settings, within each routine's stated
// preconditions, and crafted header bytes. Besides running them under the sanitizers, each
// index result is compared with a plain model written from the definitions (bin by bin, the
// full distance table), so a fast path that drifts is a crash.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <limits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "driver/sound_header.h"
#include "indices/aci.h"
#include "indices/alpha.h"
#include "indices/evenness.h"
#include "indices/lev.h"
#include "indices/shannon.h"
#include "tests/support/lev_model.h"

namespace {

using orvale::SpectrogramView;

// Aborting rather than returning makes libFuzzer record the input as a crash. The message names
// the routine whose result left the model.
[[noreturn]] void mismatch(const char* what)
{
    std::fprintf(stderr, "index fuzz: %s differs from the model\n", what);
    std::abort();
}

// Equal as values, or both NaN (of any sign): the model computes in the same order.
bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0; }
// Both are empty, or both hold values that compare as the double overload does.
bool same(const std::optional<double>& a, const std::optional<double>& b)
{
    return a.has_value() == b.has_value() && (!a || same(*a, *b));
}

// The caller draws kind once per spectrogram, so every value shares one distribution. Kind 0 gives
// small values with many ties, kind 1 gives plausible powers, and kind 2 gives the 32-bit extremes
// and their neighbours. Any larger kind gives any int32.
std::int32_t spectrumValue(FuzzedDataProvider& in, int kind)
{
    switch (kind) {
    case 0: return in.ConsumeIntegralInRange<std::int32_t>(-3, 12);  // many repeats and ties
    case 1: return in.ConsumeIntegralInRange<std::int32_t>(0, 2000000);
    case 2: return in.PickValueInArray<std::int32_t>({INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1, INT32_MAX});
    default: return in.ConsumeIntegral<std::int32_t>();
    }
}

std::int32_t setting(FuzzedDataProvider& in)
{
    // Half the time a small value near the usual filter and class settings, zero and negatives
    // included. Otherwise any int32.
    return in.ConsumeBool() ? in.ConsumeIntegralInRange<std::int32_t>(-5, 40) : in.ConsumeIntegral<std::int32_t>();
}

double anyDouble(FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange(0, 3)) {
    // Quarter steps from -1.0 to 2.25, all exact in binary.
    case 0: return in.ConsumeIntegralInRange(-4, 9) * 0.25;
    case 1: return in.ConsumeFloatingPointInRange(-1e3, 1e3);
    // Draws of 2 and 3 both land here, so half the values are raw bit patterns.
    default: {
        // Raw bits: infinities, NaNs, subnormals, the largest doubles.
        const auto bits = in.ConsumeIntegral<std::uint64_t>();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    }
}

std::vector<int> classSequence(FuzzedDataProvider& in, std::size_t length, int alphabet)
{
    std::vector<int> s(length);
    // An alphabet of 0 stands for any int, negatives included. Otherwise classes lie in [0,
    // alphabet).
    for (auto& c : s) c = alphabet > 0 ? in.ConsumeIntegralInRange(0, alphabet - 1) : in.ConsumeIntegral<int>();
    return s;
}

void fuzzLevenshtein(FuzzedDataProvider& in)
{
    // Lengths past 64 cross words of the bit-parallel form; more than 256 classes take its
    // other way of building the match masks.
    const int alphabet = in.PickValueInArray({1, 2, 3, 7, 64, 300, 1000, 0});
    const auto la = in.ConsumeIntegralInRange<std::size_t>(0, 320);
    const auto lb = in.ConsumeIntegralInRange<std::size_t>(0, 320);
    const auto a = classSequence(in, la, alphabet);
    // Half the time b is a itself, so the distance must come out 0. lb has then been drawn but
    // goes unused.
    const auto b = in.ConsumeBool() ? a : classSequence(in, lb, alphabet);
    if (orvale::levenshtein(a, b) != orvale::model::tableDistance(a, b)) mismatch("levenshtein");
}

int modelClass(double x, double maximum, double width)
{
    // A value equal to the maximum moves down one class, so the top value lands in the last class
    // rather than one past it. For example, maximum 10 and width 2.5 give x=10 → 4 - 1 = 3, and
    // x=9 → 3.6 → 3.
    const double q = x != maximum ? x / width : x / width - 1.0;
    const double t = std::trunc(q);
    // A truncated quotient outside int's range becomes INT32_MIN. So does NaN, since both
    // comparisons fail for it.
    return t >= -2147483648.0 && t <= 2147483647.0 ? static_cast<int>(t) : INT32_MIN;
}

void fuzzLevelClass(FuzzedDataProvider& in)
{
    const double x = anyDouble(in), maximum = anyDouble(in), width = anyDouble(in);
    if (orvale::levelClass(x, maximum, width) != modelClass(x, maximum, width)) mismatch("levelClass");
}

std::vector<double> aciTable(FuzzedDataProvider& in, std::size_t cells)
{
    std::vector<double> rows(cells);
    // One choice for the whole table: hundredths from 0 to 0.5, or any doubles including NaN and
    // infinities.
    const bool plain = in.ConsumeBool();
    for (auto& v : rows) v = plain ? in.ConsumeIntegralInRange(0, 50) * 0.01 : anyDouble(in);
    return rows;
}

void fuzzLevIndices(FuzzedDataProvider& in)
{
    // Counts of -1 test the routine's handling of negative sizes. The table itself is sized by the
    // counts clamped to zero.
    const int nIntervals = in.ConsumeIntegralInRange(-1, 30);
    const int nBins = in.ConsumeIntegralInRange(-1, 80);
    const int classiLev = setting(in);
    const std::size_t rows = nIntervals > 0 ? nIntervals : 0, bins = nBins > 0 ? nBins : 0;
    const auto table = aciTable(in, rows * bins);
    const orvale::LevResult r = orvale::levIndices(table, nIntervals, nBins, classiLev);

    // One lev per adjacent pair of intervals and one levDiff per adjacent pair of levs. For
    // example, 5 rows give 4 levs and 3 levDiffs.
    const std::size_t pairs = rows > 0 ? rows - 1 : 0;
    if (r.lev.size() != pairs || r.levDiff.size() != (pairs > 0 ? pairs - 1 : 0)) mismatch("levIndices sizes");
    if (rows == 0) return;
    std::vector<std::vector<int>> classes(rows, std::vector<int>(bins));
    // With no bins every class row stays empty, so every lev must be the distance between two
    // empty sequences.
    if (bins > 0) {
        double maximum = table[0];
        for (double v : table)
            if (v > maximum) maximum = v;
        // The model classes every cell against the maximum over the whole table, with classiLev
        // passed through unchecked. Zero and negative class counts therefore reach modelClass too.
        const double width = maximum / classiLev;
        for (std::size_t k = 0; k < rows; ++k)
            for (std::size_t b = 0; b < bins; ++b) classes[k][b] = modelClass(table[k * bins + b], maximum, width);
    }
    double levSum = 0.0, levDiffSum = 0.0;
    for (std::size_t k = 0; k < pairs; ++k) {
        const int lev = orvale::model::tableDistance(classes[k], classes[k + 1]);
        if (r.lev[k] != lev) mismatch("lev");
        levSum += lev;
        if (k > 0) {
            // The difference uses the routine's previous lev, which the previous pass has already
            // checked against the model.
            const int diff = std::abs(lev - r.lev[k - 1]);
            if (r.levDiff[k - 1] != diff) mismatch("levDiff");
            levDiffSum += diff;
        }
    }
    // levRapp is levDiffSum over levSum, or 0 when levSum is 0. The sums are compared bit for bit,
    // so they must be taken in the routine's order.
    if (!same(r.levSum, levSum) || !same(r.levDiffSum, levDiffSum) ||
        !same(r.levRapp, levSum != 0.0 ? levDiffSum / levSum : 0.0))
        mismatch("lev sums");
}

void fuzzEvenness(FuzzedDataProvider& in)
{
    const int nIntervals = in.ConsumeIntegralInRange(-1, 30);
    const int nBins = in.ConsumeIntegralInRange(-1, 80);
    const std::size_t rows = nIntervals > 0 ? nIntervals : 0, bins = nBins > 0 ? nBins : 0;
    const auto table = aciTable(in, rows * bins);
    const orvale::Evenness e = orvale::evennessIndex(table, nIntervals, nBins);

    std::vector<double> binTot(bins, 0.0);
    double total = 0.0;
    // Bins outermost, intervals inside: total is accumulated in this order because the comparison
    // below is bitwise.
    for (std::size_t b = 0; b < bins; ++b)
        for (std::size_t k = 0; k < rows; ++k) {
            binTot[b] += table[k * bins + b];
            total += table[k * bins + b];
        }
    double squares = 0.0;
    // When the total is 0, squares stays 0 and the expected index is 1/0, +infinity, with
    // zeroTotal set. For example, bin totals 1 and 3 give shares 0.25 and 0.75, squares 0.625 and
    // an index of 1.6.
    if (total != 0.0)
        for (double t : binTot) squares += (t / total) * (t / total);
    if (e.zeroTotal != (total == 0.0) || !same(e.index, 1.0 / squares)) mismatch("evennessIndex");
}

// An interval spectrogram: `frames` rows and the end frame, `width` values each.
struct Spectrogram {
    std::vector<std::int32_t> values;
    int frames = 0;
    int width = 0;
    SpectrogramView view() const { return {values, frames, width}; }
    // Values are stored row-major. They are widened to 64 bits so that the models' sums and
    // differences cannot overflow.
    std::int64_t at(int row, int bin) const { return values[static_cast<std::size_t>(row) * width + bin]; }
};

Spectrogram spectrogram(FuzzedDataProvider& in, int minFrames)
{
    Spectrogram s;
    s.width = in.ConsumeIntegralInRange(0, 40);
    s.frames = in.ConsumeIntegralInRange(minFrames, 24);
    const int kind = in.ConsumeIntegralInRange(0, 3);
    // frames + 1 rows, the last being the end frame. With frames -1 the vector is empty.
    s.values.resize(static_cast<std::size_t>(std::max(s.frames + 1, 0)) * s.width);
    for (auto& v : s.values) v = spectrumValue(in, kind);
    return s;
}

void fuzzShannon(FuzzedDataProvider& in)
{
    const Spectrogram s = spectrogram(in, -1);
    // frStart and frEnd are drawn independently, so empty and reversed bands occur.
    const int frStart = in.ConsumeIntegralInRange(0, s.width);
    const int frEnd = in.ConsumeIntegralInRange(0, s.width);
    const std::int32_t filtro = setting(in);
    const double got = orvale::shannonIndex(s.view(), frStart, frEnd, filtro);

    const int rows = std::max(s.frames, 0);
    double sum = 0.0;
    for (int r = 0; r < rows; ++r) {
        double rowSum = 0.0;
        for (int b = frStart; b < frEnd; ++b)
            if (s.at(r, b) > filtro) rowSum += s.at(r, b);
        // A frame with nothing above filtro in the band adds no term but still counts in the
        // divisor rows.
        if (rowSum == 0.0) continue;
        double entropy = 0.0;
        for (int b = frStart; b < frEnd; ++b) {
            const std::int64_t v = s.at(r, b);
            // Zeros are left out, since with a negative filtro they would pass and 0 ln 0 is NaN.
            if (v > filtro && v != 0) entropy += v / rowSum * std::log(v / rowSum);
        }
        sum += entropy;
    }
    // With no rows the expected value is 0.0 * -1.0, that is -0.0. Since same compares bits, the
    // routine must return that sign too.
    if (!same(got, rows == 0 ? sum * -1.0 : sum / rows * -1.0)) mismatch("shannonIndex");
}

void fuzzAci(FuzzedDataProvider& in)
{
    const Spectrogram s = spectrogram(in, -1);
    const int frStart = in.ConsumeIntegralInRange(0, s.width);
    const int frEnd = in.ConsumeIntegralInRange(0, s.width);
    const std::int32_t filtro = setting(in);
    // All four geometry fields are arbitrary, so frames beyond the sound and beyond t1 are
    // covered.
    const orvale::IntervalGeometry g{setting(in), setting(in), setting(in), setting(in)};
    const orvale::IntervalAci r = orvale::intervalAci(s.view(), frStart, frEnd, filtro, g);

    const int nBins = std::max(frEnd - frStart, 0);
    const std::size_t pairs = nBins > 1 ? nBins - 1 : 0;
    if (r.powSum.size() != static_cast<std::size_t>(nBins) || r.freqCount.size() != r.powSum.size() ||
        r.aci.size() != r.powSum.size() || r.aciIf.size() != pairs)
        mismatch("intervalAci sizes");
    const int n = s.frames;
    // The end frame row n joins the denominators only while n is below t1 * fftlen. For example,
    // n=3, t1=1 and fftlen=4 give 3 < 4, so it counts.
    const bool endFrame = n >= 0 && std::int64_t(n) < std::int64_t(g.t1) * g.fftlen;
    // Rows at or beyond nFrames add nothing. A difference to the next row needs t0 + j inside the
    // sound as well.
    const auto counted = [&](int j) { return j < g.nFrames; };           // statistics and sums
    const auto inSound = [&](int j) { return std::int64_t(g.t0) + j < g.nFrames; };  // differences
    double tot = 0.0;
    for (int b = frStart; b < frEnd; ++b) {
        std::int64_t pow = 0, count = 0, num = 0;
        for (int j = 0; j < n; ++j) {
            // At j = n - 1 the next row is the end frame, which exists because the spectrogram
            // holds n + 1 rows.
            const std::int64_t v = s.at(j, b), next = s.at(j + 1, b);
            if (!counted(j) || v <= filtro) continue;
            pow += v;
            ++count;
            // A difference counts only when both its values lie above filtro.
            if (inSound(j) && next > filtro) num += std::abs(v - next);
        }
        std::int64_t den = pow;
        if (endFrame && s.at(n, b) > filtro) den += s.at(n, b);
        const std::size_t k = static_cast<std::size_t>(b - frStart);
        // No ACI without rows or with a zero denominator. powSum and freqCount are checked only
        // where n is not negative.
        const std::optional<double> aci = n >= 0 && den != 0 ? std::optional(double(num) / double(den)) : std::nullopt;
        if ((n >= 0 && (r.powSum[k] != pow || r.freqCount[k] != count)) || !same(r.aci[k], aci)) mismatch("aci");

        // The last bin has no upper neighbour, so it has no across-frequency term.
        if (b + 1 >= frEnd) continue;
        double sumF = 0.0, ifNum = 0.0;
        for (int j = 0; j < n; ++j) {
            const std::int64_t v = s.at(j, b), w = s.at(j, b + 1);
            if (!counted(j) || v <= filtro) continue;
            // The neighbour's value joins the denominator even when it lies at or below filtro.
            // Only the lower bin is filtered.
            sumF += double(v + w);
            if (inSound(j) && w > filtro) ifNum += double(std::abs(v - w));
        }
        if (endFrame && s.at(n, b) > filtro) sumF += double(s.at(n, b) + s.at(n, b + 1));
        const std::optional<double> aciIf = n >= 0 && sumF != 0.0 ? std::optional(ifNum / sumF) : std::nullopt;
        if (!same(r.aciIf[k], aciIf)) mismatch("aciIf");
        // aciIfTot sums only the pairs that have a value.
        if (aciIf) tot += *aciIf;
    }
    if (!same(r.aciIfTot, tot)) mismatch("aciIfTot");
}

}  // namespace

// The header reader over crafted bytes, most of them behind a magic it parses. It reads only
// what it is given; an answer is empty or names a header.
void fuzzSoundHeader(FuzzedDataProvider& in)
{
    // The magics hold NULs, so RIFF and FORM are taken as 12 fixed bytes, their size fields zero.
    // strlen would stop at the first NUL. The empty magic leaves the bytes wholly fuzzer-made.
    static const char* const magics[] = {"RIFF\0\0\0\0WAVE", ".snd", "FORM\0\0\0\0AIFF", ""};
    const char* magic = in.PickValueInArray(magics);
    const auto fileSize = in.ConsumeIntegral<std::uint64_t>();
    const std::vector<std::uint8_t> rest = in.ConsumeRemainingBytes<std::uint8_t>();
    const std::size_t magicSize = magic[0] == 'R' || magic[0] == 'F' ? 12 : std::strlen(magic);
    std::vector<unsigned char> head(magic, magic + magicSize);
    head.insert(head.end(), rest.begin(), rest.end());
    // The reader is given at most kSoundHeaderBytes, as a file's head would be.
    if (head.size() > orvale::kSoundHeaderBytes) head.resize(orvale::kSoundHeaderBytes);
    // A copy of exactly its size, so that ASan sees any read past the end.
    auto* exact = new unsigned char[head.size() + 1];
    if (!head.empty()) std::memcpy(exact, head.data(), head.size());
    const std::string problem = orvale::soundHeaderProblem({exact, head.size()}, fileSize);
    delete[] exact;
    // Every message the reader gives must start with "the ".
    if (!problem.empty() && problem.rfind("the ", 0) != 0) mismatch("sound header message");
}

// The standard indices on any magnitudes and settings the command accepts: every defined
// value finite and in its range, and ADI and AEI, where no cell was shared out, those of every
// cell held in memory.
void fuzzAlpha(FuzzedDataProvider& in)
{
    orvale::AlphaSettings s;
    // Steps, limits and thresholds come from fixed lists that include zero, negative, tiny and
    // huge values.
    s.adiStep = in.PickValueInArray<double>({1000.0, 250.0, 1e-3, 7e5, 333.3});
    s.adiMaxFreq = in.PickValueInArray<double>({10000.0, 0.0, 1000.0, 1e9, -5.0});
    s.adiDb = in.PickValueInArray<double>({-50.0, -1000.0, 0.0, -0.5, -120.0, 3.0});
    s.biLo = in.ConsumeFloatingPointInRange(-1e4, 3e4);
    s.biHi = in.ConsumeFloatingPointInRange(-1e4, 3e4);
    const double rate = in.PickValueInArray<double>({8000.0, 44100.0, 1.0, 2147483647.0, 0.5});
    const int bins = in.ConsumeIntegralInRange(1, 48);
    const int frames = in.ConsumeIntegralInRange(0, 24);
    // Zero, subnormals, a huge value, infinity and NaN.
    const double special[] = {0.0, 1e-310, 1e300, std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN(), 5e-324};
    std::vector<std::vector<double>> cells(static_cast<std::size_t>(frames), std::vector<double>(static_cast<std::size_t>(bins)));
    // Mostly magnitudes such as a spectrum holds, now and then the extremes.
    const bool wild = in.ConsumeIntegralInRange(0, 3) == 0;
    bool plain = true;
    for (auto& f : cells)
        for (auto& v : f) {
            const int kind = in.ConsumeIntegralInRange(0, 9);
            // Magnitudes lie in 1e-4 .. 1e4, and kind 0 multiplies by false, so about one cell in
            // ten is zero. Only kind 9, in a wild run, takes a special value.
            v = kind < 9 || !wild ? std::pow(10.0, in.ConsumeFloatingPointInRange(-4.0, 4.0)) * (kind > 0)
                                  : special[in.ConsumeIntegralInRange(0, 5)];
            // plain stays true only while every cell is below 1e100 and no positive cell is below
            // 1e-100. NaN fails the first test.
            plain = plain && v < 1e100 && !(v > 0 && v < 1e-100);
        }
    const orvale::AlphaBands bands(s, rate, bins);
    orvale::AlphaAccumulator acc(bands);
    // Now and then an accumulator that held another interval first, emptied for this one.
    if (in.ConsumeBool()) {
        // Filling and then resetting must leave the accumulator giving exactly what a fresh one
        // gives.
        for (const auto& f : cells) acc.addFrame(f);
        acc.reset();
    }
    for (const auto& f : cells) acc.addFrame(f);
    const orvale::AlphaIndices r = acc.finish();
    // The same cells as floats, where they are floats already, give the same bits.
    if (std::all_of(cells.begin(), cells.end(), [](const auto& f) {
            // A cell is float-exact when narrowing it changes nothing. NaN passes, since v == v
            // fails for it.
            return std::all_of(f.begin(), f.end(), [](double v) { return !(v == v) || double(float(v)) == v; });
        })) {
        orvale::AlphaAccumulator narrow(bands);
        for (const auto& f : cells) {
            const std::vector<float> g(f.begin(), f.end());
            narrow.addFrame(std::span<const float>(g));
        }
        const orvale::AlphaIndices q = narrow.finish();
        const std::optional<double>* x[] = {&r.adi, &r.aei, &r.bi, &r.ndsi, &r.hf, &r.ht, &r.h};
        const std::optional<double>* y[] = {&q.adi, &q.aei, &q.bi, &q.ndsi, &q.hf, &q.ht, &q.h};
        for (int i = 0; i < 7; ++i)
            if (x[i]->has_value() != y[i]->has_value() ||
                (*x[i] && **x[i] != **y[i] && !(std::isnan(**x[i]) && std::isnan(**y[i]))))
                mismatch("standard indices of float frames");
        if (r.adiInterpolated != q.adiInterpolated) mismatch("cells shared out, float frames");
    }
    auto within = [](const std::optional<double>& v, double lo, double hi) {
        return !v || (std::isfinite(*v) && *v >= lo && *v <= hi);
    };
    // ADI and AEI must always have values. ADI may reach ln(bins), and every bound allows 1e-9 of
    // rounding.
    if (!r.adi || !r.aei || !within(r.adi, 0.0, std::log(bins) + 1e-9) || !within(r.aei, -1e-9, 1.0) ||
        !within(r.bi, 0.0, 1e300) || !within(r.ndsi, -1.0, 1.0) || !within(r.hf, 0.0, 1.0 + 1e-9) ||
        !within(r.ht, 0.0, 1.0 + 1e-9) || !within(r.h, 0.0, 1.0 + 1e-9))
        mismatch("a standard index out of its range");
    // The model runs only on plain cells, with no interpolated cells and a negative dB threshold.
    if (!plain || r.adiInterpolated != 0 || s.adiDb >= 0) return;

    // The model: every cell, the definition's level and band rule.
    double amax = 0;
    for (const auto& f : cells)
        for (double v : f) amax = std::max(amax, v);
    std::vector<double> band(static_cast<std::size_t>(bins), -1.0);
    std::vector<double> starts;
    for (int k = 0; k < bins; ++k) {
        // Bin k sits at k * rate / (2 * bins). For example, rate 8000 and 4 bins give 0, 1000,
        // 2000 and 3000.
        const double f = k * rate / (2.0 * bins);
        // The floor is corrected by one either way so that j * step <= f < (j + 1) * step holds
        // despite rounding.
        double j = std::floor(f / s.adiStep);
        if (j * s.adiStep > f) j -= 1;
        if ((j + 1) * s.adiStep <= f) j += 1;
        // A bin keeps its band only if the whole band ends at or below adiMaxFreq; otherwise it is
        // marked -1.
        if (j >= 0 && (j + 1) * s.adiStep <= s.adiMaxFreq) band[static_cast<std::size_t>(k)] = j;
    }
    std::vector<double> p;
    // Runs of adjacent bins in one band are merged. Each band's share is the fraction of its cells
    // whose level relative to the loudest cell exceeds adiDb. For example, with adiDb -50 and amax
    // 1, a cell of 0.01 (-40 dB) counts and 0.001 (-60 dB) does not.
    for (std::size_t k = 0; k < band.size();) {
        if (band[k] < 0) { ++k; continue; }
        std::size_t end = k;
        double counted = 0, all = 0;
        while (end < band.size() && band[end] == band[k]) {
            for (const auto& f : cells) {
                all += 1;
                counted += amax > 0 && 20.0 * std::log10(f[end] / amax) > s.adiDb;
            }
            ++end;
        }
        p.push_back(frames ? counted / all : 0.0);
        k = end;
    }
    double total = 0, adi = 0, weighted = 0;
    for (double x : p) total += x;
    // ADI is the Shannon entropy of the band shares once they are normalised.
    if (total > 0)
        for (double x : p)
            if (x > 0) adi -= x / total * std::log(x / total);
    std::sort(p.begin(), p.end());
    for (std::size_t i = 0; i < p.size(); ++i) weighted += static_cast<double>(i + 1) * p[i];
    const double n = static_cast<double>(p.size());
    // AEI is the Gini coefficient over the shares sorted ascending. For example, p = {0, 1} gives
    // weighted 2, n 2 and total 1, so 2*2/2 - 1.5 = 0.5.
    const double aei = total > 0 ? 2 * weighted / (n * total) - (n + 1) / n : 0.0;
    // A tolerance is used here, not bits, because the model sums in its own order.
    if (std::fabs(*r.adi - adi) > 1e-9 || std::fabs(*r.aei - aei) > 1e-9) mismatch("ADI or AEI");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    // The first value chooses the routine, each with one chance in eight. 5 falls to the default
    // and so is fuzzAci.
    switch (in.ConsumeIntegralInRange(0, 7)) {
    case 7: fuzzAlpha(in); break;
    case 6: fuzzSoundHeader(in); break;
    case 0: fuzzLevenshtein(in); break;
    case 1: fuzzLevelClass(in); break;
    case 2: fuzzLevIndices(in); break;
    case 3: fuzzEvenness(in); break;
    case 4: fuzzShannon(in); break;
    default: fuzzAci(in); break;
    }
    return 0;
}
