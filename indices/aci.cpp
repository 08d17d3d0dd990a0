#include "indices/aci.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdlib>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvale {

namespace {

// One frame and its successor, over the band: the per-bin sums, each receiving its terms
// frame by frame, with the successor's terms only for a frame inside the sound.

// Whole-number terms of at most 2^32 summed in doubles: exact while the sums stay below
// 2^53. Where SSE2 is there (every x86-64), two bins at a time, each lane masked rather
// than branched on.
#if defined(__SSE2__)
constexpr std::size_t kLanes = 2;

inline __m128d load(const std::int32_t* p)
{
    return _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// *p += x & mask, lane by lane.
inline void addMasked(double* p, __m128d x, __m128d mask) { _mm_storeu_pd(p, _mm_add_pd(_mm_loadu_pd(p), _mm_and_pd(x, mask))); }
#endif

#if defined(__x86_64__)
// Where the processor has AVX2, four bins at a time the same way: each sum still receives
// the same terms in the same order, so the results are the same bits.
#define ORVALE_AVX2 __attribute__((target("avx2")))

bool hasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

ORVALE_AVX2 inline __m256d load4(const std::int32_t* p)
{
    return _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

ORVALE_AVX2 inline void addMasked4(double* p, __m256d x, __m256d mask)
{
    _mm256_storeu_pd(p, _mm256_add_pd(_mm256_loadu_pd(p), _mm256_and_pd(x, mask)));
}

// The bins done, a multiple of four below `pairs`.
template <bool InSound>
ORVALE_AVX2 std::size_t widePairTerms(const std::int32_t* __restrict cur, const std::int32_t* __restrict next,
                                      std::size_t pairs, double f, double* __restrict powSum,
                                      double* __restrict freqCount, double* __restrict aciNum,
                                      double* __restrict sumF, double* __restrict aciIfNum)
{
    const __m256d threshold = _mm256_set1_pd(f);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d noSign = _mm256_castsi256_pd(_mm256_set1_epi64x(INT64_MAX));
    std::size_t b = 0;
    for (; b + 4 <= pairs; b += 4) {
        const __m256d v = load4(cur + b);
        const __m256d later = load4(next + b);
        const __m256d w = load4(cur + b + 1);
        const __m256d above = _mm256_cmp_pd(v, threshold, _CMP_GT_OQ);
        addMasked4(powSum + b, v, above);
        addMasked4(freqCount + b, one, above);
        addMasked4(sumF + b, _mm256_add_pd(v, w), above);
        if constexpr (InSound) {
            addMasked4(aciNum + b, _mm256_and_pd(_mm256_sub_pd(v, later), noSign),
                       _mm256_and_pd(above, _mm256_cmp_pd(later, threshold, _CMP_GT_OQ)));
            addMasked4(aciIfNum + b, _mm256_and_pd(_mm256_sub_pd(v, w), noSign),
                       _mm256_and_pd(above, _mm256_cmp_pd(w, threshold, _CMP_GT_OQ)));
        }
    }
    return b;
}

// With AVX-512, several frames at once, eight bins at a time: the same terms again.
#define ORVALE_AVX512F __attribute__((target("avx512f")))

bool hasAvx512()
{
    static const bool has = __builtin_cpu_supports("avx512f");
    return has;
}

#if !defined(__clang__)
// GCC 12's 512-bit intrinsics pass an undefined vector where they mask nothing, and warn of it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
ORVALE_AVX512F inline __m512d load8(const std::int32_t* p)
{
    return _mm512_cvtepi32_pd(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

// Several frames and their successors, eight bins at a time: each bin's sums are loaded once
// for all the frames and receive their terms in frame order. The bins done, a multiple of
// eight below `pairs`.
ORVALE_AVX512F std::size_t groupPairTerms(const std::int32_t* const* cur, const std::int32_t* const* next,
                                          const bool* inSound, int frames, std::size_t pairs, double f,
                                          double* __restrict powSum, double* __restrict freqCount,
                                          double* __restrict aciNum, double* __restrict sumF,
                                          double* __restrict aciIfNum)
{
    const __m512d threshold = _mm512_set1_pd(f);
    const __m512d one = _mm512_set1_pd(1.0);
    std::size_t b = 0;
    for (; b + 8 <= pairs; b += 8) {
        __m512d pow = _mm512_loadu_pd(powSum + b), count = _mm512_loadu_pd(freqCount + b);
        __m512d num = _mm512_loadu_pd(aciNum + b), sum = _mm512_loadu_pd(sumF + b);
        __m512d numIf = _mm512_loadu_pd(aciIfNum + b);
        for (int p = 0; p < frames; ++p) {
            const __m512d v = load8(cur[p] + b);
            const __m512d later = load8(next[p] + b);
            const __m512d w = load8(cur[p] + b + 1);
            const __mmask8 above = _mm512_cmp_pd_mask(v, threshold, _CMP_GT_OQ);
            pow = _mm512_mask_add_pd(pow, above, pow, v);
            count = _mm512_mask_add_pd(count, above, count, one);
            sum = _mm512_mask_add_pd(sum, above, sum, _mm512_add_pd(v, w));
            if (inSound[p]) {
                num = _mm512_mask_add_pd(num, above & _mm512_cmp_pd_mask(later, threshold, _CMP_GT_OQ), num,
                                         _mm512_abs_pd(_mm512_sub_pd(v, later)));
                numIf = _mm512_mask_add_pd(numIf, above & _mm512_cmp_pd_mask(w, threshold, _CMP_GT_OQ), numIf,
                                           _mm512_abs_pd(_mm512_sub_pd(v, w)));
            }
        }
        _mm512_storeu_pd(powSum + b, pow);
        _mm512_storeu_pd(freqCount + b, count);
        _mm512_storeu_pd(aciNum + b, num);
        _mm512_storeu_pd(sumF + b, sum);
        _mm512_storeu_pd(aciIfNum + b, numIf);
    }
    return b;
}

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

template <bool InSound>
void exactPairTerms(const std::int32_t* __restrict cur, const std::int32_t* __restrict next, std::size_t bins,
                    double f, double* __restrict powSum, double* __restrict freqCount, double* __restrict aciNum,
                    double* __restrict sumF, double* __restrict aciIfNum)
{
    const std::size_t pairs = bins - 1;
    std::size_t b = 0;
#if defined(__x86_64__)
    if (hasAvx2())
        b = widePairTerms<InSound>(cur, next, pairs, f, powSum, freqCount, aciNum, sumF, aciIfNum);
#endif
#if defined(__SSE2__)
    const __m128d threshold = _mm_set1_pd(f);
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d noSign = _mm_castsi128_pd(_mm_set1_epi64x(INT64_MAX));
    for (; b + kLanes <= pairs; b += kLanes) {
        const __m128d v = load(cur + b);
        const __m128d later = load(next + b);
        // The upper neighbour counts in the sum even below filtro.
        const __m128d w = load(cur + b + 1);
        const __m128d above = _mm_cmpgt_pd(v, threshold);
        addMasked(powSum + b, v, above);
        addMasked(freqCount + b, one, above);
        addMasked(sumF + b, _mm_add_pd(v, w), above);
        if constexpr (InSound) {
            addMasked(aciNum + b, _mm_and_pd(_mm_sub_pd(v, later), noSign),
                      _mm_and_pd(above, _mm_cmpgt_pd(later, threshold)));
            addMasked(aciIfNum + b, _mm_and_pd(_mm_sub_pd(v, w), noSign),
                      _mm_and_pd(above, _mm_cmpgt_pd(w, threshold)));
        }
    }
#endif
    for (; b < bins; ++b) {
        const double v = cur[b];
        if (!(v > f)) continue;
        powSum[b] += v;
        freqCount[b] += 1.0;
        const double later = next[b];
        if (InSound && later > f) aciNum[b] += std::fabs(v - later);
        if (b == pairs) continue;
        const double w = cur[b + 1];
        sumF[b] += v + w;
        if (InSound && w > f) aciIfNum[b] += std::fabs(v - w);
    }
}

// The same for intervals too long for that: 64-bit integers, and the two sums that are
// doubles anyway taken in doubles, in frame order.
void longPairTerms(const std::int32_t* cur, const std::int32_t* next, std::size_t bins, std::int32_t f,
                   bool inSound, std::int64_t* powSum, std::int64_t* freqCount, std::int64_t* aciNum,
                   double* sumF, double* aciIfNum)
{
    const std::size_t pairs = bins - 1;
    for (std::size_t b = 0; b < bins; ++b) {
        const std::int64_t v = cur[b];
        if (v <= f) continue;
        powSum[b] += v;
        ++freqCount[b];
        const std::int64_t later = next[b];
        if (inSound && later > f) aciNum[b] += std::abs(v - later);
        if (b < pairs) {
            const std::int64_t w = cur[b + 1];
            sumF[b] += double(v + w);
            if (inSound && w > f) aciIfNum[b] += double(std::abs(v - w));
        }
    }
}

}  // namespace

AciAccumulator::AciAccumulator(int frStart, int frEnd, std::int32_t filtro, const IntervalGeometry& g, int n)
    : frStart_(frStart),
      bins_(frEnd > frStart ? static_cast<std::size_t>(frEnd - frStart) : 0),
      filtro_(filtro),
      g_(g),
      n_(n),
      exact_(std::int64_t(n) + 1 <= (std::int64_t(1) << 21)),
      endDen_(bins_, 0),
      sumF_(bins_ > 0 ? bins_ - 1 : 0, 0.0),
      aciIfNum_(sumF_.size(), 0.0)
{
#if defined(__x86_64__)
    grouped_ = exact_ && bins_ >= 9 && hasAvx512();
#endif
    if (grouped_) held_.assign(kGroup + 1, std::vector<std::int32_t>(bins_));
    else previous_.assign(bins_, 0);
    if (exact_) {
        powSumX_.assign(bins_, 0.0);
        freqCountX_.assign(bins_, 0.0);
        aciNumX_.assign(bins_, 0.0);
    } else {
        powSum_.assign(bins_, 0);
        freqCount_.assign(bins_, 0);
        aciNum_.assign(bins_, 0);
    }
}

void AciAccumulator::addEnd(const std::int32_t* end)
{
    // The end frame weighs in the denominators, never in powSum itself; 64-bit, since
    // t1 * fftlen passes 2^31 for long sounds and large frames.
    if (std::int64_t(n_) >= std::int64_t(g_.t1) * std::int64_t(g_.fftlen)) return;
    const std::size_t pairs = bins_ - 1;
    for (std::size_t b = 0; b < bins_; ++b) {
        const std::int64_t v = end[b];
        if (v <= filtro_) continue;
        endDen_[b] += v;
        if (b < pairs) sumF_[b] += double(v + std::int64_t(end[b + 1]));
    }
}

void AciAccumulator::addHeld()
{
    if (heldCount_ < 2) return;
#if defined(__x86_64__)
    // The held frames that add anything, in order: a row past the sound's frames adds
    // nothing; a successor past the end of the sound weighs in the statistics but not in the
    // differences.
    const std::int32_t* cur[kGroup];
    const std::int32_t* next[kGroup];
    bool inSound[kGroup];
    int frames = 0;
    for (int p = 0; p + 1 < heldCount_; ++p) {
        const int k = heldFirst_ + p;
        if (k < 0 || k >= g_.nFrames) continue;
        cur[frames] = held_[static_cast<std::size_t>(p)].data();
        next[frames] = held_[static_cast<std::size_t>(p) + 1].data();
        inSound[frames] = std::int64_t(g_.t0) + k < g_.nFrames;
        ++frames;
    }
    const std::size_t done = groupPairTerms(cur, next, inSound, frames, bins_ - 1, filtro_, powSumX_.data(),
                                            freqCountX_.data(), aciNumX_.data(), sumF_.data(), aciIfNum_.data());
    // The bins past the last whole block, frame by frame.
    for (int p = 0; p < frames; ++p) {
        if (inSound[p])
            exactPairTerms<true>(cur[p] + done, next[p] + done, bins_ - done, filtro_, powSumX_.data() + done,
                                 freqCountX_.data() + done, aciNumX_.data() + done, sumF_.data() + done,
                                 aciIfNum_.data() + done);
        else
            exactPairTerms<false>(cur[p] + done, next[p] + done, bins_ - done, filtro_, powSumX_.data() + done,
                                  freqCountX_.data() + done, aciNumX_.data() + done, sumF_.data() + done,
                                  aciIfNum_.data() + done);
    }
    // The last band waits for its successor.
    held_.front().swap(held_[static_cast<std::size_t>(heldCount_) - 1]);
    heldFirst_ += heldCount_ - 1;
    heldCount_ = 1;
#endif
}

void AciAccumulator::addFrame(std::span<const std::int32_t> row)
{
    const int j = frame_++;
    if (bins_ == 0 || j > n_) return;
    assert(frStart_ >= 0 && static_cast<std::size_t>(frStart_) + bins_ <= row.size());
    const std::int32_t* band = row.data() + frStart_;
    if (grouped_) {
        // Frame j joins the held ones; the frame before it is complete now.
        if (heldCount_ == 0) heldFirst_ = j;
        std::copy(band, band + bins_, held_[static_cast<std::size_t>(heldCount_)].begin());
        ++heldCount_;
        if (heldCount_ == kGroup + 1 || j == n_) addHeld();
        if (j == n_) addEnd(band);
        return;
    }
    // Frame j - 1 is complete now that its successor is known. A row past the sound's frames
    // adds nothing; a successor past the end of the sound weighs in the statistics but not
    // in the differences.
    const int k = j - 1;
    if (k >= 0 && k < g_.nFrames) {
        const bool inSound = std::int64_t(g_.t0) + k < g_.nFrames;
        const std::int32_t* cur = previous_.data();
        if (!exact_)
            longPairTerms(cur, band, bins_, filtro_, inSound, powSum_.data(), freqCount_.data(), aciNum_.data(),
                          sumF_.data(), aciIfNum_.data());
        else if (inSound)
            exactPairTerms<true>(cur, band, bins_, filtro_, powSumX_.data(), freqCountX_.data(), aciNumX_.data(),
                                 sumF_.data(), aciIfNum_.data());
        else
            exactPairTerms<false>(cur, band, bins_, filtro_, powSumX_.data(), freqCountX_.data(), aciNumX_.data(),
                                  sumF_.data(), aciIfNum_.data());
    }
    if (j == n_)
        addEnd(band);
    else
        std::copy(band, band + bins_, previous_.begin());
}

IntervalAci AciAccumulator::finish()
{
    if (grouped_) addHeld();
    IntervalAci r;
    const std::size_t pairs = bins_ > 0 ? bins_ - 1 : 0;
    if (bins_ == 0 || n_ < 0) {
        // Without a band, or without even the end frame, nothing is defined.
        r.powSum.assign(bins_, 0);
        r.freqCount.assign(bins_, 0);
        r.aci.assign(bins_, std::nullopt);
        r.aciIf.assign(pairs, std::nullopt);
        return r;
    }
    r.powSum.resize(bins_);
    r.freqCount.resize(bins_);
    r.aci.resize(bins_);
    for (std::size_t b = 0; b < bins_; ++b) {
        // Whole numbers below 2^53: the conversions are exact.
        const std::int64_t aciNum = exact_ ? std::int64_t(aciNumX_[b]) : aciNum_[b];
        r.powSum[b] = exact_ ? std::int64_t(powSumX_[b]) : powSum_[b];
        r.freqCount[b] = exact_ ? std::int64_t(freqCountX_[b]) : freqCount_[b];
        const std::int64_t aciDen = r.powSum[b] + endDen_[b];
        if (aciDen != 0) r.aci[b] = double(aciNum) / double(aciDen);
    }
    r.aciIf.resize(pairs);
    for (std::size_t b = 0; b < pairs; ++b) {
        if (sumF_[b] == 0.0) continue;
        r.aciIf[b] = aciIfNum_[b] / sumF_[b];
        r.aciIfTot += *r.aciIf[b];
    }
    return r;
}

IntervalAci intervalAci(const SpectrogramView& s, int frStart, int frEnd, std::int32_t filtro,
                        const IntervalGeometry& g)
{
    AciAccumulator acc(frStart, frEnd, filtro, g, s.frames);
    if (frEnd > frStart) {
        assert(frStart >= 0 && frEnd <= s.width);
        assert(s.frames < 0 ||
               s.values.size() >= (static_cast<std::size_t>(s.frames) + 1) * static_cast<std::size_t>(s.width));
    }
    const auto width = static_cast<std::size_t>(std::max(s.width, 0));
    for (int j = 0; j <= s.frames; ++j) acc.addFrame(s.values.subspan(static_cast<std::size_t>(j) * width, width));
    return acc.finish();
}

}  // namespace orvale
