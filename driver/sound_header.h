#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace orvale {

// Snack looks for a WAV or AIFF chunk only this far into a file.
inline constexpr std::size_t kSnackHeaderWindow = 4096;
// The bytes of a file that soundHeaderProblem needs: the window and the chunk read at its end.
inline constexpr std::size_t kSoundHeaderBytes = kSnackHeaderWindow + 64;

// What in a WAV, AU or AIFF header Snack would crash on, misread or read as no samples, as
// "the WAV header gives 0 channels (...)"; empty when Snack reads it as it is. head holds the
// file's first bytes (up to kSoundHeaderBytes), fileSize its length. Any other content, and a
// header cut short, is left to Snack: it opens those as it always has.
std::string soundHeaderProblem(std::span<const unsigned char> head, std::uint64_t fileSize);

}  // namespace orvale
