#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "driver/text_file.h"
#include "spectrogram/spect_aci.h"

namespace orvale {

// The sound's _spect.txt, opened to append one interval's lines: "%d\t" per value, "\n"
// per frame. Throws RunError naming the path when it cannot be opened.
class SpectFile final : public SpectSink {
public:
    explicit SpectFile(const std::string& sndBase);
    void line(std::span<const std::int32_t> values) override;
    // Throws RunError naming the path when a write or the close failed.
    void close();

private:
    TextFile file_;
};

}  // namespace orvale
