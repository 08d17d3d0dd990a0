/*
 * Checks the first bytes of a WAV, AU or AIFF file for header values Snack would crash on, misread
 * or read as no samples, and returns a sentence naming the first such value, or an empty string.
 * soundHeaderProblem picks the format from its tags. wavProblem and aiffProblem walk the chunks
 * from byte 12, and only while a chunk's tag lies inside kSnackHeaderWindow. wavFormat and
 * auProblem then check the format code, channels, bits and rate in that order. Wherever the bytes
 * run out before a field, the result is empty, so a header cut short is left to Snack.
 */
#include "driver/sound_header.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

namespace orvale {

namespace {

using Bytes = std::span<const unsigned char>;

constexpr std::uint64_t kMaxChannels = 32767;  // Snack keeps a WAV's count as a signed 16-bit value
constexpr std::uint64_t kMaxRate = std::numeric_limits<std::int32_t>::max();  // an int in Snack

// Fewer than four bytes left at at gives false, so a short buffer is never read past its end.
bool has(Bytes b, std::size_t at, const char* tag)
{
    return at + 4 <= b.size() && std::memcmp(b.data() + at, tag, 4) == 0;
}

// No bounds checks here: every caller first makes sure the field lies inside b. For example, le16
// of bytes {0x34, 0x12} is 0x1234.
std::uint32_t le16(Bytes b, std::size_t at) { return b[at] | b[at + 1] << 8; }
std::uint32_t le32(Bytes b, std::size_t at) { return le16(b, at) | std::uint32_t(le16(b, at + 2)) << 16; }
std::uint32_t be16(Bytes b, std::size_t at) { return b[at] << 8 | b[at + 1]; }
std::uint32_t be32(Bytes b, std::size_t at) { return std::uint32_t(be16(b, at)) << 16 | be16(b, at + 2); }

std::string num(std::int64_t v) { return std::to_string(v); }

std::string hex4(std::uint32_t v)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(v & 0xFFFF));
    return text;
}

// Empty for 1 to 32767. Channels is signed so that AIFF's int16 and AU's int32 counts can arrive
// negative, e.g. "the AU header gives -1 channels (Snack reads 1 to 32767)".
std::string channelProblem(const char* format, std::int64_t channels)
{
    if (channels >= 1 && static_cast<std::uint64_t>(channels) <= kMaxChannels) return {};
    return std::string("the ") + format + " header gives " + num(channels) + " channels (Snack reads 1 to " +
           num(kMaxChannels) + ")";
}

// The rate comes as text so that AIFF's fractional rate prints as it was read.
std::string rateProblem(const char* format, const std::string& rate, bool fits)
{
    if (fits) return {};
    return std::string("the ") + format + " header gives a sample rate of " + rate + " Hz (Snack reads 1 to " +
           num(kMaxRate) + ")";
}

const char* wavCodeName(std::uint32_t code)
{
    switch (code) {
    case 0x0000: return " (unknown)";
    case 0x0002: return " (MS ADPCM)";
    case 0x0011: return " (IMA ADPCM)";
    case 0x0031: return " (GSM 6.10)";
    case 0x0050: return " (MPEG)";
    case 0x0055: return " (MPEG layer 3)";
    default: return "";
    }
}

// at is the start of the format chunk's body and size its declared length. The channels, rate and
// bits fields sit at body offsets 2, 4 and 14.
std::string wavFormat(Bytes b, std::size_t at, std::uint32_t size)
{
    std::uint32_t code = le16(b, at);
    const std::uint32_t channels = le16(b, at + 2), rate = le32(b, at + 4), bits = le16(b, at + 14);
    const char* what = "format code ";
    if (code == 0xFFFE) {
        // The sub-format GUID starts with the plain format code.
        if (size < 40)
            return "the WAV header gives the extensible format without its sub-format, which Snack reads as "
                   "no samples";
        // An extensible body cut short by the buffer is left to Snack.
        if (at + 40 > b.size()) return {};
        code = le16(b, at + 24);
        what = "extensible sub-format ";
    }
    // Snack decodes PCM, float, A-law and mu-law; any other code gives a sound of no samples.
    if (code != 1 && code != 3 && code != 6 && code != 7)
        return std::string("the WAV header gives ") + what + hex4(code) + wavCodeName(code) +
               ", which Snack reads as no samples";
    if (auto p = channelProblem("WAV", channels); !p.empty()) return p;
    // Other sizes crash Snack's parser (below 8) or are read at the wrong size.
    const bool bitsOk = code == 1 ? (bits == 8 || bits == 16 || bits == 24 || bits == 32)
                      : code == 3 ? bits == 32
                                  : bits == 8;
    if (!bitsOk)
        return "the WAV header gives " + num(bits) + " bits per sample for " +
               (code == 1 ? "PCM (Snack reads 8, 16, 24 or 32)"
                : code == 3 ? "float (Snack reads 32)"
                            : "A-law or mu-law (Snack reads 8)");
    return rateProblem("WAV", num(rate), rate >= 1 && rate <= kMaxRate);
}

std::string wavProblem(Bytes b)
{
    // Chunks start after the 12 bytes of "RIFF", its size and "WAVE".
    std::uint64_t p = 12;
    while (p + 8 <= b.size() && p + 4 <= kSnackHeaderWindow) {
        const auto at = static_cast<std::size_t>(p);
        const std::uint32_t size = le32(b, at + 4);
        // Snack stops at the samples: a format chunk after them is never read.
        if (has(b, at, "data")) return {};
        if (has(b, at, "fmt ")) {
            if (at + 8 + 16 > b.size()) return {};
            if (size < 16) return {};
            if (auto problem = wavFormat(b, at + 8, size); !problem.empty()) return problem;
        }
        // The next chunk: an 8-byte header, the body, and a pad byte after an odd size. From p =
        // 12 with size 17, p becomes 38. The sum is 64-bit so a size near 2^32 cannot wrap.
        p += 8 + std::uint64_t(size) + (size & 1);
    }
    // Tells the two ways out of the loop apart: the walk passed the window, or the buffer ended
    // first.
    if (p + 4 > kSnackHeaderWindow)
        return "the WAV header has no data chunk in its first " + num(kSnackHeaderWindow) +
               " bytes, where Snack looks for one, so Snack would read no samples";
    return {};  // cut short: Snack reads what there is
}

const char* auEncodingName(std::uint32_t encoding)
{
    switch (encoding) {
    case 6: return " (32-bit float), which Snack misreads";
    case 7: return " (64-bit float), which crashes Snack";
    case 23: return " (G.721 ADPCM), which Snack reads as no samples";
    case 24: return " (G.722), which Snack reads as no samples";
    case 25: return " (G.723 ADPCM), which Snack reads as no samples";
    case 26: return " (G.723 ADPCM), which Snack reads as no samples";
    default: return ", which Snack reads as no samples";
    }
}

// The AU header is big-endian: data offset at 4, encoding at 12, rate at 16, channels at 20, so 24
// bytes are needed. Encodings 1 to 5 and 27 pass.
std::string auProblem(Bytes b, std::uint64_t fileSize)
{
    if (b.size() < 24) return {};
    const std::uint32_t offset = be32(b, 4), encoding = be32(b, 12), rate = be32(b, 16);
    const auto channels = static_cast<std::int32_t>(be32(b, 20));
    // Mu-law, 8/16/24/32-bit linear and A-law.
    if (encoding < 1 || (encoding > 5 && encoding != 27))
        return "the AU header gives encoding " + num(encoding) + auEncodingName(encoding);
    if (auto p = channelProblem("AU", channels); !p.empty()) return p;
    if (auto p = rateProblem("AU", num(rate), rate >= 1 && rate <= kMaxRate); !p.empty()) return p;
    // A data offset beyond the file's length.
    if (offset > fileSize)
        return "the AU header gives a data offset of " + num(offset) + " bytes in a file of " +
               num(static_cast<std::int64_t>(fileSize)) + " bytes";
    return {};
}

// The 80-bit extended sample rate; NaN for an infinity or a NaN.
double extended(Bytes b, std::size_t at)
{
    // Sign and a 15-bit exponent biased by 16383, then a 64-bit mantissa whose top bit is the
    // integer bit, so the value is mantissa * 2^(exponent - 16383 - 63). For 44100 the exponent is
    // 16398 and the mantissa 44100 * 2^48, giving 44100 * 2^-48 * 2^48.
    const std::uint32_t signExp = be16(b, at);
    const std::uint64_t mantissa = std::uint64_t(be32(b, at + 2)) << 32 | be32(b, at + 6);
    const int exponent = static_cast<int>(signExp & 0x7FFF);
    if (exponent == 0x7FFF) return std::numeric_limits<double>::quiet_NaN();
    const double magnitude = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
    return (signExp & 0x8000) ? -magnitude : magnitude;
}

std::string aiffProblem(Bytes b)
{
    std::uint64_t p = 12;
    while (p + 8 <= b.size() && p + 4 <= kSnackHeaderWindow) {
        const auto at = static_cast<std::size_t>(p);
        const std::uint32_t size = be32(b, at + 4);
        if (has(b, at, "COMM")) {
            if (at + 8 + 18 > b.size()) return {};
            // The COMM body: channels at 0 and bits at 6 as signed 16-bit values, the rate at 8,
            // 18 bytes in all.
            const auto channels = static_cast<std::int16_t>(be16(b, at + 8));
            const auto bits = static_cast<std::int16_t>(be16(b, at + 14));
            const double rate = extended(b, at + 16);
            if (auto problem = channelProblem("AIFF", channels); !problem.empty()) return problem;
            // Snack reads 1 to 32 bits in whole bytes; 0 gives no samples.
            if (bits < 1 || bits > 32)
                return "the AIFF header gives " + num(bits) + " bits per sample (Snack reads 1 to 32)";
            char text[40];
            std::snprintf(text, sizeof text, "%.17g", rate);
            // Below kMaxRate + 1, so a fractional rate just above kMaxRate still passes. A NaN
            // fails both comparisons. The first COMM chunk decides, whatever follows it.
            return rateProblem("AIFF", text, rate >= 1.0 && rate < static_cast<double>(kMaxRate) + 1.0);
        }
        // Same chunk step as WAV, big-endian. With no COMM in the window nothing is reported.
        p += 8 + std::uint64_t(size) + (size & 1);
    }
    return {};
}

}  // namespace

std::string soundHeaderProblem(std::span<const unsigned char> head, std::uint64_t fileSize)
{
    // RIFF needs "WAVE" at byte 8 and FORM needs "AIFF". Any other content yields an empty result.
    if (has(head, 0, "RIFF") && has(head, 8, "WAVE")) return wavProblem(head);
    if (has(head, 0, ".snd")) return auProblem(head, fileSize);
    // Snack opens AIFC as headerless audio: left as it is.
    if (has(head, 0, "FORM") && has(head, 8, "AIFF")) return aiffProblem(head);
    return {};
}

}  // namespace orvale
