/*
 * Checks soundHeaderProblem, which takes the start of a WAV, AU or AIFF file and returns an empty
 * string when Snack can read the header or when the bytes are not a complete header of those
 * kinds. Otherwise it returns a message naming the field, its value and what Snack reads. le, be
 * and tag append little-endian, big-endian and four-character fields. wav, au and aiff use them to
 * build a header a field at a time, so each case changes only the fields it names from a readable
 * default.
 */
#include "driver/sound_header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Appends the low n bytes of v, lowest first; higher bytes are dropped.
void le(Bytes& b, std::uint64_t v, int n)
{
    for (int i = 0; i < n; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
// The same bytes as le, highest first.
void be(Bytes& b, std::uint64_t v, int n)
{
    for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
// Copies exactly four characters and no terminator, so t must hold at least four.
void tag(Bytes& b, const char* t)
{
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(t[i]));
}

struct Wav {
    // Defaults give a readable header: PCM code 1, mono, 16000 Hz, 16 bits.
    std::uint32_t code = 1, channels = 1, rate = 16000, bits = 16;
    int subFormat = -1;        // >= 0: WAVE_FORMAT_EXTENSIBLE with this sub-format
    bool cutExtension = false;  // extensible with an 18-byte format chunk
    std::uint32_t before = 0;  // bytes of a LIST chunk ahead of the format chunk
    bool dataFirst = false;
};

// Chunk order: RIFF header, optional LIST, data if dataFirst, fmt, then data; the RIFF size is
// left 0 in every header built here.
Bytes wav(const Wav& w)
{
    Bytes b;
    tag(b, "RIFF");
    le(b, 0, 4);
    tag(b, "WAVE");
    // With before 4040 the data tag starts at 12 + 8 + 4040 + 24 = 4084, inside the first 4096
    // bytes; with 4100 it starts at 4144, and the header is refused.
    if (w.before) {
        tag(b, "LIST");
        le(b, w.before, 4);
        b.insert(b.end(), w.before, 'x');
    }
    // An 8-byte data chunk of zeros.
    const auto data = [&] {
        tag(b, "data");
        le(b, 8, 4);
        b.insert(b.end(), 8, 0);
    };
    if (w.dataFirst) data();
    const bool ext = w.subFormat >= 0 || w.cutExtension;
    tag(b, "fmt ");
    // Format chunk size: 16 plain, 40 with the full extension, 18 when the extension holds only
    // its size field of 0.
    le(b, ext ? (w.cutExtension ? 18 : 40) : 16, 4);
    // 0xFFFE marks the extensible format, whose encoding then comes from the sub-format field.
    le(b, ext ? 0xFFFE : w.code, 2);
    le(b, w.channels, 2);
    le(b, w.rate, 4);
    // Byte rate in 64 bits, 16000 * 1 * 16 / 8 = 32000 by default; le keeps only the low four
    // bytes of a larger product.
    le(b, std::uint64_t(w.rate) * w.channels * w.bits / 8, 4);
    le(b, w.channels * w.bits / 8, 2);
    le(b, w.bits, 2);
    if (w.cutExtension) le(b, 0, 2);
    if (w.subFormat >= 0) {
        // Extension of 22 bytes: valid bits, a channel mask of 4, then the sub-format code in the
        // first two bytes of its 16-byte identifier.
        le(b, 22, 2);
        le(b, w.bits, 2);
        le(b, 4, 4);
        le(b, static_cast<std::uint32_t>(w.subFormat), 2);
        for (unsigned char c : {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71}) b.push_back(c);
    }
    if (!w.dataFirst) data();
    return b;
}

// AU fields are all big-endian: magic, data offset, data size 8, encoding, rate and channels, then
// 8 zero bytes, 32 bytes in all. offset lets a case point the data past the end.
Bytes au(std::uint32_t encoding, std::uint32_t rate, std::uint32_t channels, std::uint32_t offset = 24)
{
    Bytes b;
    tag(b, ".snd");
    for (std::uint32_t v : {offset, 8u, encoding, rate, channels}) be(b, v, 4);
    b.insert(b.end(), 8, 0);
    return b;
}

// The rate as an 80-bit extended number: exponent and mantissa.
Bytes aiff(int channels, int bits, std::uint32_t exponent, std::uint64_t mantissa)
{
    Bytes b;
    tag(b, "FORM");
    be(b, 0, 4);
    tag(b, "AIFF");
    tag(b, "COMM");
    be(b, 18, 4);
    be(b, static_cast<std::uint16_t>(channels), 2);
    be(b, 4, 4);
    be(b, static_cast<std::uint16_t>(bits), 2);
    // The exponent carries a bias of 16383 and its top bit is the sign: 16383 + 13 scales the
    // mantissa by 2^13, and 0x8000 | (16383 + 13) gives -16000 Hz.
    be(b, exponent, 2);
    be(b, mantissa, 8);
    tag(b, "SSND");
    be(b, 8, 4);
    be(b, 0, 8);
    return b;
}
// 16000 Hz: 1.953125 * 2^13.
Bytes aiff(int channels, int bits) { return aiff(channels, bits, 16383 + 13, 0xFA00000000000000ull); }

std::string problem(const Bytes& b) { return orvale::soundHeaderProblem(b, b.size()); }

// Every header here must come back empty, including an AU data offset of 0 and a LIST chunk of
// 4040 bytes; a failure names its case index.
TEST(SoundHeader, PassesWhatSnackReads)
{
    const Bytes cases[] = {
        wav({}), wav({.bits = 8}), wav({.bits = 24}), wav({.bits = 32}), wav({.code = 3, .bits = 32}),
        wav({.code = 6, .bits = 8}), wav({.code = 7, .bits = 8}), wav({.channels = 2}), wav({.channels = 32767}),
        wav({.rate = 384000}), wav({.rate = 2147483647}), wav({.subFormat = 1}), wav({.bits = 32, .subFormat = 3}),
        wav({.bits = 8, .subFormat = 7}), wav({.before = 4040}),
        // Snack takes the samples as 16-bit mono at 16000 Hz and never reads a format after them.
        wav({.channels = 0, .dataFirst = true}),
        au(1, 8000, 1), au(2, 16000, 1), au(3, 44100, 2), au(4, 48000, 1), au(5, 48000, 1), au(27, 8000, 1),
        au(3, 16000, 1, 0),
        aiff(1, 16), aiff(2, 8), aiff(1, 7), aiff(1, 12), aiff(1, 24), aiff(1, 32),
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(problem(cases[i]), "") << "case " << i;
}

// Each case expects one exact message, so wording, hexadecimal format codes and signed readings of
// unsigned fields (AU channels 0xFFFFFFFF as -1) are all checked.
TEST(SoundHeader, RefusesWhatSnackCrashesOnMisreadsOrReadsEmpty)
{
    const struct { Bytes head; const char* want; } cases[] = {
        // The divisions by zero in Snack's parser.
        {wav({.channels = 0}), "the WAV header gives 0 channels (Snack reads 1 to 32767)"},
        {wav({.bits = 0}), "the WAV header gives 0 bits per sample for PCM (Snack reads 8, 16, 24 or 32)"},
        {wav({.bits = 7}), "the WAV header gives 7 bits per sample for PCM (Snack reads 8, 16, 24 or 32)"},
        {au(3, 16000, 0), "the AU header gives 0 channels (Snack reads 1 to 32767)"},
        {aiff(0, 16), "the AIFF header gives 0 channels (Snack reads 1 to 32767)"},
        // Counts Snack turns negative.
        {wav({.channels = 65535}), "the WAV header gives 65535 channels (Snack reads 1 to 32767)"},
        {wav({.channels = 32768}), "the WAV header gives 32768 channels (Snack reads 1 to 32767)"},
        {au(3, 16000, 0x7FFFFFFF), "the AU header gives 2147483647 channels (Snack reads 1 to 32767)"},
        {au(3, 16000, 0xFFFFFFFF), "the AU header gives -1 channels (Snack reads 1 to 32767)"},
        {aiff(-1, 16), "the AIFF header gives -1 channels (Snack reads 1 to 32767)"},
        // Sizes read at the wrong scale.
        {wav({.bits = 12}), "the WAV header gives 12 bits per sample for PCM (Snack reads 8, 16, 24 or 32)"},
        {wav({.code = 3, .bits = 64}), "the WAV header gives 64 bits per sample for float (Snack reads 32)"},
        {wav({.code = 6, .bits = 16}), "the WAV header gives 16 bits per sample for A-law or mu-law (Snack reads 8)"},
        {aiff(1, 0), "the AIFF header gives 0 bits per sample (Snack reads 1 to 32)"},
        {aiff(1, 40), "the AIFF header gives 40 bits per sample (Snack reads 1 to 32)"},
        // Sample rates.
        {wav({.rate = 0}), "the WAV header gives a sample rate of 0 Hz (Snack reads 1 to 2147483647)"},
        {wav({.rate = 0xFFFFFFFF}), "the WAV header gives a sample rate of 4294967295 Hz (Snack reads 1 to 2147483647)"},
        {au(3, 0, 1), "the AU header gives a sample rate of 0 Hz (Snack reads 1 to 2147483647)"},
        {au(3, 2147483648u, 1), "the AU header gives a sample rate of 2147483648 Hz (Snack reads 1 to 2147483647)"},
        {aiff(1, 16, 0, 0), "the AIFF header gives a sample rate of 0 Hz (Snack reads 1 to 2147483647)"},
        {aiff(1, 16, 16383 + 31, 0x8000000000000000ull), "the AIFF header gives a sample rate of 2147483648 Hz (Snack reads 1 to 2147483647)"},
        {aiff(1, 16, 16383 - 1, 0x8000000000000000ull), "the AIFF header gives a sample rate of 0.5 Hz (Snack reads 1 to 2147483647)"},
        {aiff(1, 16, 0x7FFF, 0), "the AIFF header gives a sample rate of nan Hz (Snack reads 1 to 2147483647)"},
        {aiff(1, 16, 0x8000 | (16383 + 13), 0xFA00000000000000ull), "the AIFF header gives a sample rate of -16000 Hz (Snack reads 1 to 2147483647)"},
        // Encodings Snack leaves without samples, or misreads.
        {wav({.code = 0}), "the WAV header gives format code 0x0000 (unknown), which Snack reads as no samples"},
        {wav({.code = 2}), "the WAV header gives format code 0x0002 (MS ADPCM), which Snack reads as no samples"},
        {wav({.code = 0x55}), "the WAV header gives format code 0x0055 (MPEG layer 3), which Snack reads as no samples"},
        {wav({.code = 0x1234}), "the WAV header gives format code 0x1234, which Snack reads as no samples"},
        {wav({.subFormat = 2}), "the WAV header gives extensible sub-format 0x0002 (MS ADPCM), which Snack reads as no samples"},
        {wav({.cutExtension = true}), "the WAV header gives the extensible format without its sub-format, which Snack reads as no samples"},
        {wav({.before = 4100}), "the WAV header has no data chunk in its first 4096 bytes, where Snack looks for one, so Snack would read no samples"},
        {au(99, 16000, 1), "the AU header gives encoding 99, which Snack reads as no samples"},
        {au(0, 16000, 1), "the AU header gives encoding 0, which Snack reads as no samples"},
        {au(23, 16000, 1), "the AU header gives encoding 23 (G.721 ADPCM), which Snack reads as no samples"},
        {au(6, 16000, 1), "the AU header gives encoding 6 (32-bit float), which Snack misreads"},
        {au(7, 16000, 1), "the AU header gives encoding 7 (64-bit float), which crashes Snack"},
        {au(3, 16000, 1, 1000), "the AU header gives a data offset of 1000 bytes in a file of 32 bytes"},
    };
    for (const auto& c : cases) EXPECT_EQ(problem(c.head), c.want);
}

// Cut headers, other formats and AIFC all pass even where a refused value is already present. The
// WAV cut at 30 bytes ends inside the byte rate, after its 0 channels. The AU cut at 20 bytes
// stops before its channel count. The AIFF cut at 25 bytes ends inside the frame count, after its
// 0 channels.
TEST(SoundHeader, LeavesOtherContentAndShortHeadersToSnack)
{
    const Bytes full = wav({.channels = 0}), auFull = au(3, 16000, 0), aiffFull = aiff(0, 16);
    const Bytes cases[] = {
        {},
        Bytes(full.begin(), full.begin() + 30),  // the format chunk cut short
        Bytes(full.begin(), full.begin() + 12),
        Bytes(auFull.begin(), auFull.begin() + 20),
        Bytes(aiffFull.begin(), aiffFull.begin() + 25),
        Bytes{'O', 'g', 'g', 'S', 0, 2, 0, 0},
        Bytes{'f', 'L', 'a', 'C', 0, 0, 0, 34},
        // Snack opens AIFC as headerless audio.
        Bytes{'F', 'O', 'R', 'M', 0, 0, 0, 30, 'A', 'I', 'F', 'C', 'C', 'O', 'M', 'M', 0, 0, 0, 18, 0, 0},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(problem(cases[i]), "") << "case " << i;
}

TEST(SoundHeader, ChunkSizesNearTheLimitsStayInBounds)
{
    // A container whose first chunk claims `size` bytes, in the container's byte order.
    const auto container = [](const char* form, const char* type, std::uint32_t size, bool bigEndian) {
        Bytes b;
        tag(b, form);
        bigEndian ? be(b, 0, 4) : le(b, 0, 4);
        tag(b, type);
        tag(b, "junk");
        bigEndian ? be(b, size, 4) : le(b, size, 4);
        return b;
    };
    // A chunk that claims 4 GiB ends the walk instead of wrapping the offset around.
    for (std::uint32_t size : {0xFFFFFFFFu, 0xFFFFFFFEu, 0x7FFFFFFFu}) {
        Bytes wav = container("RIFF", "WAVE", size, false);
        // 64 zero bytes follow the WAV junk header while the claimed size reaches far past them,
        // so the walk must end with a problem rather than wrap its offset. The AIFF container,
        // with nothing after the size, is left to Snack.
        wav.insert(wav.end(), 64, 0);
        EXPECT_NE(problem(wav), "") << size;
        EXPECT_EQ(problem(container("FORM", "AIFF", size, true)), "") << size;
    }
}

}  // namespace
