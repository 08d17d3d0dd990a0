#include "driver/text_file.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <vector>
#include <locale.h>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "driver/run_error.h"

namespace orvale {

namespace {

constexpr std::size_t kBlock = 1 << 16;

// The host may have called setlocale(); "%f" must still print a '.'. The thread's own
// locale is put back however the scope is left.
class ClassicLocale {
public:
    ClassicLocale() : previous_(uselocale(classic())) {}
    ~ClassicLocale() { uselocale(previous_); }
    ClassicLocale(const ClassicLocale&) = delete;
    ClassicLocale& operator=(const ClassicLocale&) = delete;

private:
    static locale_t classic()
    {
        static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
        return c;
    }
    locale_t previous_;
};

// Files are opened per interval: a fresh 128 KiB buffer each time would be zeroed and, at
// that size, mapped and unmapped by malloc. Closed files give theirs back for the next.
struct Buffer {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
};
thread_local std::vector<Buffer> pool;

constexpr std::size_t kPooled = 4;

Buffer borrow(std::size_t atLeast)
{
    pool.reserve(kPooled);  // so that giving back never allocates
    for (auto it = pool.rbegin(); it != pool.rend(); ++it)
        if (it->size >= atLeast) {
            Buffer b = std::move(*it);
            pool.erase(std::next(it).base());
            return b;
        }
    return {std::unique_ptr<char[]>(new char[atLeast]), atLeast};  // contents need no clearing
}

void giveBack(char* data, std::size_t size) noexcept
{
    if (!data) return;
    // More buffers than files ever open at once would only hold memory.
    if (pool.size() >= kPooled) {
        delete[] data;
        return;
    }
    pool.push_back({std::unique_ptr<char[]>(data), size});
}

}  // namespace

TextFile::TextFile(std::string path, const char* mode) : path_(std::move(path))
{
    fp_ = std::fopen(path_.c_str(), mode);
    if (!fp_) {
        error_ = path_ + ": " + std::strerror(errno);
    } else {
        // We buffer ourselves; stdio's own buffer would only copy everything once more.
        std::setvbuf(fp_, nullptr, _IONBF, 0);
        const long end = std::ftell(fp_);  // where appending starts
        offset_ = end >= 0 ? end : -1;
        Buffer b = borrow(2 * kBlock);
        size_ = b.size;
        buf_ = b.data.release();
    }
}

TextFile::~TextFile() { close(); }

void TextFile::fail()
{
    if (error_.empty()) error_ = path_ + ": " + std::strerror(errno ? errno : EIO);
}

void TextFile::flush()
{
    if (!fp_) used_ = 0;  // nothing can be written: drop it, the error is remembered
    if (used_ == 0) return;
    errno = 0;
    if (std::fwrite(buf_, 1, used_, fp_) != used_) fail();
    if (offset_ >= 0) offset_ += static_cast<std::int64_t>(used_);
    used_ = 0;
}

void TextFile::maybeFlush()
{
    if (used_ < kBlock) return;
    if (offset_ < 0 || !fp_) return flush();
    // Up to a multiple of kBlock in the file, the rest kept for the next write: writes that
    // begin and end on such a boundary let the kernel keep the file in large pages, and cost
    // it a third less than writes ending anywhere.
    const auto rest = static_cast<std::size_t>((offset_ + static_cast<std::int64_t>(used_)) % std::int64_t(kBlock));
    const std::size_t n = used_ - rest;
    errno = 0;
    if (std::fwrite(buf_, 1, n, fp_) != n) {
        fail();
        used_ = 0;
        return;
    }
    std::memmove(buf_, buf_ + n, rest);
    used_ = rest;
    offset_ += static_cast<std::int64_t>(n);
}

char* TextFile::space(std::size_t n)
{
    if (used_ + n > size_) {
        flush();
        if (n > size_) {
            giveBack(buf_, size_);
            buf_ = nullptr;  // borrow may throw: never leave a buffer owned twice
            Buffer b = borrow(n);
            size_ = b.size;
            buf_ = b.data.release();
        }
    }
    return buf_ + used_;
}

bool TextFile::close()
{
    if (fp_) {
        flush();
        errno = 0;
        if (std::fflush(fp_) != 0) fail();
        if (std::fclose(fp_) != 0) fail();
        fp_ = nullptr;
        giveBack(buf_, size_);
        buf_ = nullptr;
        size_ = 0;
    }
    return error_.empty();
}

void TextFile::put(std::string_view text)
{
    if (!fp_) return;
    char* p = space(text.size());
    std::memcpy(p, text.data(), text.size());
    commit(p + text.size());
}

void TextFile::printf(const char* fmt, ...)
{
    if (!fp_) return;
    const ClassicLocale classic;
    char small[256];
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(small, sizeof small, fmt, args);
    va_end(args);
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof small) {
        put(std::string_view(small, static_cast<std::size_t>(n)));
    } else if (n >= 0) {
        std::vector<char> big(static_cast<std::size_t>(n) + 1);
        va_start(args, fmt);
        std::vsnprintf(big.data(), big.size(), fmt, args);
        va_end(args);
        put(std::string_view(big.data(), static_cast<std::size_t>(n)));
    }
}

void TextFile::putInt(std::int64_t value, char after)
{
    if (!fp_) return;
    char* p = space(24);
    if (value >= INT32_MIN && value <= INT32_MAX) {
        p = formatInt(p, static_cast<std::int32_t>(value));
    } else {
        auto [end, ec] = std::to_chars(p, p + 23, value);
        (void)ec;  // 23 characters always hold an int64
        p = end;
    }
    *p++ = after;
    commit(p);
}

void TextFile::putFixed(double value, std::string_view after)
{
    if (!fp_) return;
    char* p = space(32 + after.size());
    if (char* end = formatFixed(p, value)) {
        std::memcpy(end, after.data(), after.size());
        commit(end + after.size());
        return;
    }
    std::string cell;
    appendFixed(cell, value);
    cell += after;
    put(cell);
}

namespace {

#if defined(__SSE2__)
// One value's eight digit bytes, leading zeros skipped (the last digit always kept), and a
// tab. zero: a bit per digit byte that is 0.
inline char* cell(char* p, std::uint64_t digits, unsigned zero)
{
    const int skip = std::countr_zero(~zero | 0x80u);
    const std::uint64_t text = (digits + 0x3030303030303030ULL) >> (8 * skip);
    std::memcpy(p, &text, 8);
    p += 8 - skip;
    *p++ = '\t';
    return p;
}

// Four values below 10^8, each followed by a tab: each value split into two four-digit
// halves, each half into two two-digit numbers, each of those into two digits, every step
// a multiply by a reciprocal in all lanes at once.
inline char* fourCells(char* p, __m128i v)
{
    // v / 10^4 through the two 32x32 multiplies SSE2 has, each on two of the lanes.
    const __m128i reciprocal = _mm_set1_epi32(static_cast<int>(0xd1b71759u));
    const __m128i even = _mm_srli_epi64(_mm_mul_epu32(v, reciprocal), 45);
    const __m128i odd = _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(v, 32), reciprocal), 45);
    const __m128i high = _mm_or_si128(even, _mm_slli_epi64(odd, 32));
    // high < 2^15: one 16-bit multiply-add gives high * 10^4.
    const __m128i low = _mm_sub_epi32(v, _mm_madd_epi16(high, _mm_set1_epi32(10000)));
    // 16-bit lanes: high0 low0 high1 low1 ... high3 low3.
    const __m128i halves = _mm_packs_epi32(_mm_unpacklo_epi32(high, low), _mm_unpackhi_epi32(high, low));
    // Each half / 100 and % 100: (x * 5243) >> 19 for x < 10^4.
    const __m128i hundreds = _mm_srli_epi16(_mm_mulhi_epu16(halves, _mm_set1_epi16(5243)), 3);
    const __m128i rest = _mm_sub_epi16(halves, _mm_mullo_epi16(hundreds, _mm_set1_epi16(100)));
    // Two-digit numbers in the order they are printed, two values per register.
    const __m128i pairs[2] = {_mm_unpacklo_epi16(hundreds, rest), _mm_unpackhi_epi16(hundreds, rest)};
    for (const __m128i& t : pairs) {
        // t / 10 as (t * 6554) >> 16 for t < 100; the tens in the low byte, the units in the high.
        const __m128i tens = _mm_mulhi_epu16(t, _mm_set1_epi16(6554));
        const __m128i units = _mm_sub_epi16(t, _mm_mullo_epi16(tens, _mm_set1_epi16(10)));
        const __m128i digits = _mm_or_si128(tens, _mm_slli_epi16(units, 8));
        const auto zero = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(digits, _mm_setzero_si128())));
        p = cell(p, static_cast<std::uint64_t>(_mm_cvtsi128_si64(digits)), zero & 0xFF);
        p = cell(p, static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(digits, digits))), zero >> 8);
    }
    return p;
}
#endif

#if defined(__x86_64__)
// GCC 12's 512-bit intrinsics pass an undefined vector where they mask nothing, and warn of it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#define ORVALE_WIDE_CELLS 1
#define ORVALE_WIDE_TARGET __attribute__((target("avx512f,avx512bw,avx512cd,avx512vbmi,avx512vbmi2,popcnt")))

// Where the processor has the byte permutes and compression of its 512-bit extensions,
// sixteen values at a time: the same digits laid out a value to each 16-byte slot (eight
// digits, a tab), then the leading zeros and the rest of each slot squeezed out. Measured
// here against 256-bit lanes: the cells 40% faster, the whole run no slower.
bool wideCells()
{
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("avx512vbmi") &&
                            __builtin_cpu_supports("avx512vbmi2") &&
                            __builtin_cpu_supports("popcnt");
    return has;
}

// For each of the four slot registers, where each slot byte comes from: bytes 0-3 the value's
// upper four digits, 4-7 its lower four (from the second source), the rest zeroed.
struct SlotIndex {
    alignas(64) std::uint8_t bytes[4][64];
};
constexpr SlotIndex slotIndex()
{
    SlotIndex t{};
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 4; ++j)
            for (int m = 0; m < 16; ++m) {
                const int value = 4 * k + j;
                t.bytes[k][16 * j + m] = static_cast<std::uint8_t>(m < 4 ? 4 * value + m : m < 8 ? 64 + 4 * value + m - 4 : 0);
            }
    return t;
}
constexpr SlotIndex kSlotIndex = slotIndex();

// A constant the compiler cannot see through: it would turn each multiply by it into a
// longer run of shifts and adds.
ORVALE_WIDE_TARGET inline __m512i opaque(__m512i v)
{
    asm("" : "+v"(v));
    return v;
}

// Four digits of each 32-bit lane's x < 10^4, as bytes, most significant first.
ORVALE_WIDE_TARGET inline __m512i digitBytes(__m512i x)
{
    const __m512i hundreds = _mm512_srli_epi16(_mm512_mulhi_epu16(x, _mm512_set1_epi16(5243)), 3);
    const __m512i rest = _mm512_sub_epi16(x, _mm512_mullo_epi16(hundreds, opaque(_mm512_set1_epi16(100))));
    const __m512i t = _mm512_or_si512(hundreds, _mm512_slli_epi32(rest, 16));
    const __m512i tens = _mm512_mulhi_epu16(t, _mm512_set1_epi16(6554));
    const __m512i units = _mm512_sub_epi16(t, _mm512_mullo_epi16(tens, opaque(_mm512_set1_epi16(10))));
    return _mm512_or_si512(tens, _mm512_slli_epi16(units, 8));
}

// Eight values, each followed by a tab, a value to each 64-bit lane: its digits, the leading
// zeros shifted out and a tab after the last, then the lanes' empty bytes squeezed out. The
// usual case, and faster than sixteenCells where it fits: values below 10^7, whose cell fits
// a lane. p needs room for 64 bytes past the text. Null, and nothing written, otherwise.
ORVALE_WIDE_TARGET inline char* eightCells(char* p, const std::int32_t* values)
{
    const __m512i v = _mm512_cvtepu32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(values)));
    if (_mm512_cmpge_epu64_mask(v, _mm512_set1_epi64(10000000)) != 0) return nullptr;
    // The upper and the lower four digits, the upper ones first in memory.
    const __m512i high = _mm512_srli_epi64(_mm512_mul_epu32(v, _mm512_set1_epi64(0xd1b71759)), 45);
    const __m512i low = _mm512_sub_epi64(v, _mm512_mul_epu32(high, _mm512_set1_epi64(10000)));
    const __m512i digits = digitBytes(_mm512_or_si512(high, _mm512_slli_epi64(low, 32)));
    // Leading zero digits are the zero bytes at the low end; the last digit always stays.
    const __m512i marked = _mm512_or_si512(digits, _mm512_set1_epi64(std::int64_t(1) << 56));
    const __m512i lowest = _mm512_and_si512(marked, _mm512_sub_epi64(_mm512_setzero_si512(), marked));
    const __m512i shift = _mm512_and_si512(_mm512_sub_epi64(_mm512_set1_epi64(63), _mm512_lzcnt_epi64(lowest)),
                                           _mm512_set1_epi64(~std::int64_t(7)));
    const __m512i text = _mm512_srlv_epi64(_mm512_add_epi64(digits, _mm512_set1_epi8('0')), shift);
    const __m512i cells = _mm512_or_si512(text, _mm512_sllv_epi64(_mm512_set1_epi64('\t'),
                                                                  _mm512_sub_epi64(_mm512_set1_epi64(64), shift)));
    const std::uint64_t keep = _mm512_test_epi8_mask(cells, cells);
    _mm512_storeu_si512(p, _mm512_maskz_compress_epi8(keep, cells));
    return p + _mm_popcnt_u64(keep);
}

// Sixteen values, each followed by a tab; p needs room for 64 bytes past the text. Null, and
// nothing written, unless every value is from 0 to 10^8 - 1.
ORVALE_WIDE_TARGET inline char* sixteenCells(char* p, const std::int32_t* values)
{
    const __m512i v = _mm512_loadu_si512(values);
    if (_mm512_cmpge_epu32_mask(v, _mm512_set1_epi32(100000000)) != 0) return nullptr;
    const __m512i reciprocal = _mm512_set1_epi64(0xd1b71759);
    const __m512i even = _mm512_srli_epi64(_mm512_mul_epu32(v, reciprocal), 45);
    const __m512i odd = _mm512_srli_epi64(_mm512_mul_epu32(_mm512_srli_epi64(v, 32), reciprocal), 45);
    const __m512i high = _mm512_or_si512(even, _mm512_slli_epi64(odd, 32));
    const __m512i low = _mm512_sub_epi32(v, _mm512_mullo_epi32(high, _mm512_set1_epi32(10000)));
    const __m512i highDigits = digitBytes(high), lowDigits = digitBytes(low);
    const __m512i zeros = _mm512_set1_epi8('0');
    for (int k = 0; k < 4; ++k) {
        const __m512i index = _mm512_load_si512(kSlotIndex.bytes[k]);
        const __m512i slots = _mm512_maskz_permutex2var_epi8(0x00FF00FF00FF00FFULL, highDigits, index, lowDigits);
        // Leading zero digits of each slot (never its last digit): the run of zero bytes from
        // its start, found by adding one at each slot's first byte.
        const std::uint64_t zero = _mm512_testn_epi8_mask(slots, slots) & 0x007F007F007F007FULL;
        const std::uint64_t leading = zero & ~(zero + 0x0001000100010001ULL);
        const std::uint64_t keep = ~leading & 0x01FF01FF01FF01FFULL;
        const __m512i ascii = _mm512_or_si512(_mm512_maskz_add_epi8(0x00FF00FF00FF00FFULL, slots, zeros),
                                              _mm512_maskz_set1_epi8(0x0100010001000100ULL, '\t'));
        _mm512_storeu_si512(p, _mm512_maskz_compress_epi8(keep, ascii));
        p += _mm_popcnt_u64(keep);
    }
    return p;
}

// Blocks of sixteen values the lanes' way, as long as the lanes take them; one loop in the
// lanes' own code, so that their constants stay in registers. `done` is the values written.
ORVALE_WIDE_TARGET char* wideBlocks(char* p, const std::int32_t* values, std::size_t n, std::size_t& done)
{
    std::size_t b = 0;
    for (; b + 16 <= n; b += 16) {
        char* end = eightCells(p, values + b);
        if (end) end = eightCells(end, values + b + 8);
        if (!end) end = sixteenCells(p, values + b);
        if (!end) break;
        p = end;
    }
    done = b;
    return p;
}
#pragma GCC diagnostic pop
#endif

// Four values at a time, then one by one.
char* narrowCells(char* p, std::span<const std::int32_t> values)
{
    std::size_t b = 0;
#if defined(__SSE2__)
    const __m128i last = _mm_set1_epi32(100000000 - 1);
    for (; b + 4 <= values.size(); b += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values.data() + b));
        // Four values from 0 to 10^8 - 1 take the lanes; any other four are done one by one.
        const __m128i outside = _mm_or_si128(_mm_cmplt_epi32(v, _mm_setzero_si128()), _mm_cmpgt_epi32(v, last));
        if (_mm_movemask_epi8(outside) == 0) {
            p = fourCells(p, v);
            continue;
        }
        for (std::size_t k = b; k < b + 4; ++k) {
            p = formatInt(p, values[k]);
            *p++ = '\t';
        }
    }
#endif
    for (; b < values.size(); ++b) {
        p = formatInt(p, values[b]);
        *p++ = '\t';
    }
    return p;
}

}  // namespace

char* formatIntCells(char* p, std::span<const std::int32_t> values)
{
    std::size_t b = 0;
#if defined(ORVALE_WIDE_CELLS)
    if (wideCells())
        while (b + 16 <= values.size()) {
            std::size_t done = 0;
            p = wideBlocks(p, values.data() + b, values.size() - b, done);
            b += done;
            // A block the lanes refuse: the general way.
            if (b + 16 <= values.size()) {
                p = narrowCells(p, values.subspan(b, 16));
                b += 16;
            }
        }
#endif
    return narrowCells(p, values.subspan(b));
}

namespace {

#if defined(__x86_64__)
// |value| * 10^6 rounded to the nearest whole number, where the double product's rounding is
// surely that: the remainder, exact but for one rounding in the FMA, is below one half. A
// tie, or a product rounded across a half, is left to the exact way.
__attribute__((target("fma"))) bool quickScaled(double value, std::uint64_t& n)
{
    const double a = std::fabs(value);
    const double d = std::nearbyint(a * 1e6);
    if (!(std::fabs(std::fma(a, 1e6, -d)) < 0.5)) return false;
    n = static_cast<std::uint64_t>(d);
    return true;
}

bool hasFma()
{
    static const bool has = __builtin_cpu_supports("fma");
    return has;
}
#endif

// |value| * 10^6 to the nearest, ties to even, from the exact binary value: value = m * 2^e,
// so the product is a whole number over a power of two.
std::uint64_t exactScaled(double value)
{
    // m and e straight from the bits: a subnormal's m has no leading one, and its e is the
    // smallest there is.
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    std::uint64_t m = bits & ((std::uint64_t(1) << 52) - 1);
    if (biased != 0) m |= std::uint64_t(1) << 52;
    // Below 2^30, e is at most -23: value always has bits below the point. Below 2^-67 it
    // rounds to zero at six decimals, and a shift that far would pass 128 bits.
    const int e = (biased != 0 ? biased : 1) - 1075;
    using U128 = unsigned __int128;
    const U128 scaled = U128(m) * 1000000u;
    std::uint64_t n = 0;
    if (e > -120) {
        const int shift = -e;
        const U128 q = scaled >> shift;
        const U128 rest = scaled - (q << shift);
        const U128 half = U128(1) << (shift - 1);
        n = static_cast<std::uint64_t>(q);
        if (rest > half || (rest == half && (n & 1))) ++n;
    }
    return n;
}

}  // namespace

char* formatFixed(char* p, double value)
{
    if (!(std::fabs(value) < 1e9)) return nullptr;  // also NaN
    std::uint64_t n = 0;
#if defined(__x86_64__)
    if (!hasFma() || !quickScaled(value, n))
#endif
        n = exactScaled(value);
    // A negative value keeps its sign even when it rounds to zero, as printf's does.
    if (std::signbit(value)) *p++ = '-';
    const std::uint64_t whole = n / 1000000;
    const auto decimals = static_cast<std::uint32_t>(n % 1000000);
    p = formatInt(p, static_cast<std::int32_t>(whole));  // below 10^9
    *p++ = '.';
    // Six digits with their leading zeros: the last six of eight.
    const std::uint64_t text = detail::eightDigits(decimals) + 0x3030303030303030ULL;
    std::memcpy(p, reinterpret_cast<const char*>(&text) + 2, 6);
    return p + 6;
}

void appendFixed(std::string& out, double value)
{
    char fast[32];
    if (const char* end = formatFixed(fast, value)) {
        out.append(fast, static_cast<std::size_t>(end - fast));
        return;
    }
    if (std::isfinite(value) && std::fabs(value) < 1e300) {
        // Correctly rounded like glibc's printf, without a locale lookup per cell.
        char cell[400];
        auto [end, ec] = std::to_chars(cell, cell + sizeof cell, value, std::chars_format::fixed, 6);
        if (ec == std::errc{}) {
            out.append(cell, end);
            return;
        }
    }
    // inf, nan, -nan and the huge: exactly what the platform's "%f" writes.
    char cell[400];
    int n = 0;
    {
        const ClassicLocale classic;
        n = std::snprintf(cell, sizeof cell, "%f", value);
    }
    if (n > 0) out.append(cell, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof cell - 1));
}

void closeOrThrow(TextFile& file)
{
    if (!file.close()) throw RunError(file.error());
}

void emptyFile(const std::string& path)
{
    TextFile f(path, "w");
    closeOrThrow(f);
}

void appendText(const std::string& path, std::string_view text)
{
    TextFile f(path, "a");
    f.put(text);
    closeOrThrow(f);
}

}  // namespace orvale
