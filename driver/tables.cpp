#include "driver/tables.h"

#include "driver/run_error.h"

namespace orvale {

SpectFile::SpectFile(const std::string& sndBase) : file_(resultPath(sndBase, "_spect.txt"), "a")
{
    if (!file_.error().empty()) throw RunError(file_.error());
}

void SpectFile::line(std::span<const std::int32_t> values)
{
    // Cells are formatted straight into the file's buffer, room for 12 bytes each.
    char* out = file_.space(values.size() * 12 + 1);
    for (const std::int32_t v : values) {
        out = formatInt(out, v);
        *out++ = '\t';
    }
    *out++ = '\n';
    file_.commit(out);
}

void SpectFile::close() { closeOrThrow(file_); }

}  // namespace orvale
