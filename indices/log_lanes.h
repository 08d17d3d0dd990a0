#pragma once
// Natural logarithms eight at a time, each with the very bits the C library's log gives it.
//
// The C library's log (here glibc's, on a processor with FMA) reduces x = 2^k z, looks up
// 1/c and log(c) for the one of 128 subintervals that z falls in and adds a short
// polynomial in r = z/c - 1. Done lane by lane with the same table, the same constants and
// the same operations in the same order, each with one rounding as the library's, every
// result is the library's. Lanes it takes another path for (x near 1, zero, negative,
// subnormal, infinite, NaN) are left to std::log. usable() checks the lanes against std::log
// before anyone relies on them: with another C library they are simply not used.

#if defined(__x86_64__)
#include <immintrin.h>

#include <bit>
#include <cstdint>

#define ORVALE_LOG_LANES 1
#define ORVALE_AVX512 __attribute__((target("avx512f,fma")))
#define ORVALE_AVX2_FMA __attribute__((target("avx2,fma")))
// GCC 12's 512-bit intrinsics pass an undefined vector where they mask nothing, and warn of it.
#if defined(__clang__)
#define ORVALE_AVX512_QUIET_BEGIN
#define ORVALE_AVX512_QUIET_END
#else
#define ORVALE_AVX512_QUIET_BEGIN                                                                                  \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")               \
        _Pragma("GCC diagnostic ignored \"-Wuninitialized\"")
#define ORVALE_AVX512_QUIET_END _Pragma("GCC diagnostic pop")
#endif

namespace orvale::logLanes {

struct Entry {
    double invc;  // 1/c, rounded
    double logc;  // log(c), rounded
};
extern const Entry kTable[128];

inline constexpr double kLn2Hi = 0x1.62e42fefa3800p-1;
inline constexpr double kLn2Lo = 0x1.ef35793c76730p-45;
inline constexpr double kA[5] = {-0x1.0000000000001p-1, 0x1.555555551305bp-2, -0x1.fffffffeb4590p-3,
                                 0x1.999b324f10111p-3, -0x1.55575e506c89fp-3};

// The processor has the lanes' instructions and they agree with std::log here: eight lanes
// (AVX-512), four (AVX2 and FMA).
bool usable();
bool usable4();

// Whether the lanes take x (log8's and log4's `done`), for one value.
inline bool taken(double x)
{
    const auto ix = std::bit_cast<std::uint64_t>(x);
    return ix - 0x3fee000000000000ULL > 0x308ffffffffffULL && (ix >> 48) - 0x10 <= 0x7fdfULL;
}

// The lanes behind a plain call, for checks: log of the 8 (or 4) values at x into out, a bit
// a lane in done where the lanes took the value. Only where the processor has them.
using LanesAt = void (*)(const double* x, double* out, unsigned& done);
void log8At(const double* x, double* out, unsigned& done);
void log4At(const double* x, double* out, unsigned& done);

ORVALE_AVX512_QUIET_BEGIN
// log(x) in the lanes of `done`; the other lanes are std::log's to fill.
ORVALE_AVX512 inline __m512d log8(__m512d x, __mmask8& done)
{
    const __m512i ix = _mm512_castpd_si512(x);
    // Near 1 the library uses another polynomial; below the normal range, above the finite
    // one or negative, other code again.
    const __mmask8 far = _mm512_cmpgt_epu64_mask(_mm512_sub_epi64(ix, _mm512_set1_epi64(0x3fee000000000000)),
                                                 _mm512_set1_epi64(0x308ffffffffff));
    const __m512i top = _mm512_srli_epi64(ix, 48);
    const __mmask8 normal = _mm512_cmple_epu64_mask(_mm512_sub_epi64(top, _mm512_set1_epi64(0x10)),
                                                    _mm512_set1_epi64(0x7fdf));
    done = far & normal;

    const __m512i tmp = _mm512_sub_epi64(ix, _mm512_set1_epi64(0x3fe6000000000000));
    const __m512i i = _mm512_and_si512(_mm512_srli_epi64(tmp, 45), _mm512_set1_epi64(127));
    const __m512d kd = _mm512_cvtepi32_pd(_mm512_cvtepi64_epi32(_mm512_srai_epi64(tmp, 52)));
    const __m512d z = _mm512_castsi512_pd(
        _mm512_sub_epi64(ix, _mm512_and_si512(tmp, _mm512_set1_epi64(static_cast<long long>(0xfff0000000000000ULL)))));
    const __m512i at = _mm512_slli_epi64(i, 1);
    const __m512d invc = _mm512_i64gather_pd(at, &kTable[0].invc, 8);
    const __m512d logc = _mm512_i64gather_pd(at, &kTable[0].logc, 8);

    const __m512d w = _mm512_fmadd_pd(kd, _mm512_set1_pd(kLn2Hi), logc);
    const __m512d r = _mm512_fmadd_pd(z, invc, _mm512_set1_pd(-1.0));
    const __m512d a21 = _mm512_fmadd_pd(r, _mm512_set1_pd(kA[2]), _mm512_set1_pd(kA[1]));
    const __m512d hi = _mm512_add_pd(r, w);
    const __m512d r2 = _mm512_mul_pd(r, r);
    const __m512d lo = _mm512_fmadd_pd(kd, _mm512_set1_pd(kLn2Lo), _mm512_add_pd(_mm512_sub_pd(w, hi), r));
    const __m512d r3 = _mm512_mul_pd(r, r2);
    const __m512d a43 = _mm512_fmadd_pd(r, _mm512_set1_pd(kA[4]), _mm512_set1_pd(kA[3]));
    const __m512d lo2 = _mm512_fmadd_pd(r2, _mm512_set1_pd(kA[0]), lo);
    const __m512d p = _mm512_fmadd_pd(a43, r2, a21);
    return _mm512_add_pd(_mm512_fmadd_pd(r3, p, lo2), hi);
}
ORVALE_AVX512_QUIET_END

// The same four at a time, with what AVX2 has: unsigned comparisons through the sign bit,
// the arithmetic shift through a sign extension of the top twelve bits; `done` a bit a lane.
ORVALE_AVX2_FMA inline __m256i set4(std::uint64_t v) { return _mm256_set1_epi64x(static_cast<long long>(v)); }

ORVALE_AVX2_FMA inline __m256d log4(__m256d x, int& done)
{
    const __m256i ix = _mm256_castpd_si256(x);
    const __m256i sign = set4(0x8000000000000000ULL);
    const __m256i far = _mm256_cmpgt_epi64(_mm256_xor_si256(_mm256_sub_epi64(ix, set4(0x3fee000000000000)), sign),
                                           set4(0x308ffffffffffULL ^ 0x8000000000000000ULL));
    const __m256i top = _mm256_srli_epi64(ix, 48);
    const __m256i abnormal = _mm256_cmpgt_epi64(_mm256_xor_si256(_mm256_sub_epi64(top, set4(0x10)), sign),
                                                set4(0x7fdfULL ^ 0x8000000000000000ULL));
    done = _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_andnot_si256(abnormal, far)));

    const __m256i tmp = _mm256_sub_epi64(ix, set4(0x3fe6000000000000));
    const __m256i i = _mm256_and_si256(_mm256_srli_epi64(tmp, 45), set4(127));
    const __m256i k = _mm256_sub_epi64(_mm256_xor_si256(_mm256_srli_epi64(tmp, 52), set4(0x800)), set4(0x800));
    const __m128i k32 = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(k, _mm256_setr_epi32(0, 2, 4, 6, 0, 0, 0, 0)));
    const __m256d kd = _mm256_cvtepi32_pd(k32);
    const __m256d z = _mm256_castsi256_pd(_mm256_sub_epi64(ix, _mm256_and_si256(tmp, set4(0xfff0000000000000ULL))));
    const __m256i at = _mm256_slli_epi64(i, 1);
    const __m256d invc = _mm256_i64gather_pd(&kTable[0].invc, at, 8);
    const __m256d logc = _mm256_i64gather_pd(&kTable[0].logc, at, 8);

    const __m256d w = _mm256_fmadd_pd(kd, _mm256_set1_pd(kLn2Hi), logc);
    const __m256d r = _mm256_fmadd_pd(z, invc, _mm256_set1_pd(-1.0));
    const __m256d a21 = _mm256_fmadd_pd(r, _mm256_set1_pd(kA[2]), _mm256_set1_pd(kA[1]));
    const __m256d hi = _mm256_add_pd(r, w);
    const __m256d r2 = _mm256_mul_pd(r, r);
    const __m256d lo = _mm256_fmadd_pd(kd, _mm256_set1_pd(kLn2Lo), _mm256_add_pd(_mm256_sub_pd(w, hi), r));
    const __m256d r3 = _mm256_mul_pd(r, r2);
    const __m256d a43 = _mm256_fmadd_pd(r, _mm256_set1_pd(kA[4]), _mm256_set1_pd(kA[3]));
    const __m256d lo2 = _mm256_fmadd_pd(r2, _mm256_set1_pd(kA[0]), lo);
    const __m256d p = _mm256_fmadd_pd(a43, r2, a21);
    return _mm256_add_pd(_mm256_fmadd_pd(r3, p, lo2), hi);
}

}  // namespace orvale::logLanes
#endif
