#include "indices/shannon.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>

#include "indices/log_lanes.h"

namespace orvale {

namespace {

// A bin's term; a negative share under a negative filtro has no logarithm, and the NaN is
// the result.
inline double term(std::int32_t v, double rowSum)
{
    const double p = v / rowSum;
    return p * std::log(p);
}

// The frame's terms, +0.0 for a bin that does not count: added to a sum that starts at +0.0
// and never becomes -0.0 (every term is +0.0 or negative), it changes nothing.
void narrowTerms(const std::int32_t* row, int bins, std::int32_t f, double rowSum, double* out)
{
    for (int b = 0; b < bins; ++b) out[b] = row[b] > f && row[b] != 0 ? term(row[b], rowSum) : 0.0;
}

// The frame's power in the band: the values above f, summed in 64 bits.
std::int64_t narrowWhole(const std::int32_t* row, int bins, std::int32_t f)
{
    std::int64_t whole = 0;
    for (int b = 0; b < bins; ++b) whole += row[b] > f ? row[b] : 0;
    return whole;
}

#if defined(ORVALE_LOG_LANES)
ORVALE_AVX512_QUIET_BEGIN
ORVALE_AVX512 std::int64_t wideWhole(const std::int32_t* row, int bins, std::int32_t f)
{
    const __m512i threshold = _mm512_set1_epi32(f);
    __m512i low = _mm512_setzero_si512(), high = _mm512_setzero_si512();
    int b = 0;
    for (; b + 16 <= bins; b += 16) {
        const __m512i v = _mm512_loadu_si512(row + b);
        const __m512i kept = _mm512_maskz_mov_epi32(_mm512_cmpgt_epi32_mask(v, threshold), v);
        low = _mm512_add_epi64(low, _mm512_cvtepi32_epi64(_mm512_castsi512_si256(kept)));
        high = _mm512_add_epi64(high, _mm512_cvtepi32_epi64(_mm512_extracti64x4_epi64(kept, 1)));
    }
    // Whole numbers: any order of addition gives the same sum.
    return _mm512_reduce_add_epi64(_mm512_add_epi64(low, high)) + narrowWhole(row + b, bins - b, f);
}

// The counted bins before `end` whose share the lanes left to std::log.
void fixTerms(const std::int32_t* row, int end, std::int32_t f, double rowSum, double* out)
{
    for (int b = 0; b < end; ++b)
        if (row[b] > f && row[b] != 0 && !logLanes::taken(row[b] / rowSum)) out[b] = term(row[b], rowSum);
}

ORVALE_AVX512 void wideTerms(const std::int32_t* row, int bins, std::int32_t f, double rowSum, double* out)
{
    const __m512d sum = _mm512_set1_pd(rowSum);
    const __m512d threshold = _mm512_set1_pd(f);
    // No call inside the loop, so that nothing in it need leave the registers: the rare
    // values the lanes do not take are done after it.
    unsigned left = 0;
    int b = 0;
    for (; b + 8 <= bins; b += 8) {
        const __m512d v = _mm512_cvtepi32_pd(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + b)));
        const __mmask8 counts = _mm512_cmp_pd_mask(v, threshold, _CMP_GT_OQ) &
                                _mm512_cmp_pd_mask(v, _mm512_setzero_pd(), _CMP_NEQ_OQ);
        const __m512d p = _mm512_div_pd(v, sum);
        __mmask8 done = 0;
        const __m512d t = _mm512_mul_pd(p, logLanes::log8(p, done));
        _mm512_storeu_pd(out + b, _mm512_maskz_mov_pd(counts, t));
        left |= counts & ~done;
    }
    if (left) fixTerms(row, b, f, rowSum, out);
    narrowTerms(row + b, bins - b, f, rowSum, out + b);
}
ORVALE_AVX512_QUIET_END

ORVALE_AVX2_FMA void terms4(const std::int32_t* row, int bins, std::int32_t f, double rowSum, double* out)
{
    const __m256d sum = _mm256_set1_pd(rowSum);
    const __m256d threshold = _mm256_set1_pd(f);
    unsigned left = 0;
    int b = 0;
    for (; b + 4 <= bins; b += 4) {
        const __m256d v = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + b)));
        const __m256d counts = _mm256_and_pd(_mm256_cmp_pd(v, threshold, _CMP_GT_OQ),
                                             _mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_NEQ_OQ));
        const __m256d p = _mm256_div_pd(v, sum);
        int done = 0;
        const __m256d t = _mm256_mul_pd(p, logLanes::log4(p, done));
        _mm256_storeu_pd(out + b, _mm256_and_pd(counts, t));
        left |= static_cast<unsigned>(_mm256_movemask_pd(counts) & ~done);
    }
    if (left) fixTerms(row, b, f, rowSum, out);
    narrowTerms(row + b, bins - b, f, rowSum, out + b);
}
#endif

}  // namespace

int shannonLaneLimit = 8;

int shannonLanes()
{
    int lanes = 1;
#if defined(ORVALE_LOG_LANES)
    lanes = logLanes::usable() ? 8 : logLanes::usable4() ? 4 : 1;
#endif
    return std::min(lanes, shannonLaneLimit);
}

ShannonAccumulator::ShannonAccumulator(int frStart, int frEnd, std::int32_t filtro)
    : frStart_(frStart), bins_(frEnd > frStart ? frEnd - frStart : 0), filtro_(filtro), lanes_(shannonLanes()),
      terms_(static_cast<std::size_t>(bins_) * kGroup)
{
}

void ShannonAccumulator::addFrame(std::span<const std::int32_t> frame)
{
    ++frames_;
    if (bins_ == 0) return;
    assert(frStart_ >= 0 && static_cast<std::size_t>(frStart_) + static_cast<std::size_t>(bins_) <= frame.size());
    const std::int32_t* row = frame.data() + frStart_;
    const std::int32_t f = filtro_;
    const int lanes = lanes_;
    // At most 2^15 values of at most 2^31: a whole-number sum that a double holds exactly at
    // every step, so it equals the sum taken in doubles.
    std::int64_t whole = 0;
#if defined(ORVALE_LOG_LANES)
    if (lanes == 8) whole = wideWhole(row, bins_, f);
#endif
    if (lanes != 8) whole = narrowWhole(row, bins_, f);
    if (whole == 0) return;  // a silent frame still counts in the mean
    const double rowSum = double(whole);
    double* out = terms_.data() + static_cast<std::size_t>(waiting_) * static_cast<std::size_t>(bins_);
#if defined(ORVALE_LOG_LANES)
    if (lanes == 8) wideTerms(row, bins_, f, rowSum, out);
    if (lanes == 4) terms4(row, bins_, f, rowSum, out);
#endif
    if (lanes == 1) narrowTerms(row, bins_, f, rowSum, out);
    if (++waiting_ == kGroup) sumGroup();
}

void ShannonAccumulator::groupSums(double* sums) const
{
    const auto bins = static_cast<std::size_t>(bins_);
    const double* t = terms_.data();
    if (waiting_ == kGroup) {
        double s[kGroup] = {};
        for (std::size_t b = 0; b < bins; ++b)
            for (int j = 0; j < kGroup; ++j) s[j] += t[j * bins + b];
        for (int j = 0; j < kGroup; ++j) sums[j] = s[j];
        return;
    }
    for (int j = 0; j < waiting_; ++j) {
        double s = 0.0;
        for (std::size_t b = 0; b < bins; ++b) s += t[j * bins + b];
        sums[j] = s;
    }
}

void ShannonAccumulator::sumGroup()
{
    double sums[kGroup];
    groupSums(sums);
    // In frame order, as the frames came.
    for (int j = 0; j < waiting_; ++j) sum_ += sums[j];
    waiting_ = 0;
}

double ShannonAccumulator::finish() const
{
    double sums[kGroup];
    groupSums(sums);
    double sum = sum_;
    for (int j = 0; j < waiting_; ++j) sum += sums[j];
    // No frames: the sum times -1.0, a negative zero like any interval of zero entropy.
    if (frames_ == 0) return sum * -1.0;
    return sum / frames_ * -1.0;
}

double shannonIndex(const SpectrogramView& s, int frStart, int frEnd, std::int32_t filtro)
{
    const int nRows = s.frames > 0 ? s.frames : 0;
    ShannonAccumulator acc(frStart, frEnd, filtro);
    if (frEnd > frStart && nRows > 0) {
        assert(frStart >= 0 && frEnd <= s.width);
        assert(s.values.size() >= static_cast<std::size_t>(nRows) * static_cast<std::size_t>(s.width));
    }
    const auto width = static_cast<std::size_t>(s.width > 0 ? s.width : 0);
    for (int r = 0; r < nRows; ++r) acc.addFrame(s.values.subspan(static_cast<std::size_t>(r) * width, width));
    return acc.finish();
}

}  // namespace orvale
