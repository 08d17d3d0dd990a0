#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "driver/frame_watch.h"
#include "indices/alpha.h"

namespace orvale {

// Frames [start, start + count) of the sound, in FFT frames.
struct AlphaInterval {
    std::int64_t start = 0;
    std::int64_t count = 0;
};

// The frame settings as text, as the host gives them to powerSpectrum: two spellings of one
// setting ("ham", "hamming") count as different, which can only cost a pass of our own.
struct FrameSettingsText {
    int fftlen = 0;
    std::string windowType, preemph, channel;
    bool operator==(const FrameSettingsText&) const = default;
};

// Which file a path names and its state: a watch is for that very file as it was armed.
struct FileIdentity {
    std::uint64_t device = 0, inode = 0;
    std::int64_t size = 0, mtime = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The standard indices of the intervals the Orvale command reads from watched files, fed the
// command's own frames, so that a run with the indices computes no frame twice.
class AlphaWatch final : public FrameWatch {
public:
    AlphaWatch();
    ~AlphaWatch();
    AlphaWatch(const AlphaWatch&) = delete;
    AlphaWatch& operator=(const AlphaWatch&) = delete;

    // Watches the file for the command's next run over it, in place of any earlier watch of it.
    void watch(const FileIdentity& file, const FrameSettingsText& frames, const AlphaSettings& settings, double rate);

    // The indices of these intervals, in their order, when the command handed on every frame
    // of each of them with these very settings; nothing otherwise. The file's watch ends
    // either way.
    std::optional<std::vector<AlphaIndices>> collect(const FileIdentity& file, const FrameSettingsText& frames,
                                                     const AlphaSettings& settings, double rate,
                                                     std::span<const AlphaInterval> intervals);

    FrameSink* begin(const std::string& path) noexcept override;
    void end(FrameSink* sink) noexcept override;

    class Watched;

private:
    std::vector<std::unique_ptr<Watched>> watched_;
};

}  // namespace orvale
