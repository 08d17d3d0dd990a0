/*
 * Derives the names written under results/: a sound's base name from its path, its directory and
 * table paths from that base, and Summary.txt's header from the column list.
 */
#include "driver/result_tree.h"

namespace orvale {

std::string baseName(const std::string& f)
{
    const auto slash = f.rfind('/');
    const std::size_t from = slash == std::string::npos ? 0 : slash + 1;
    const auto dot = f.rfind('.');
    // A '.' before the last '/' belongs to a directory, not to an extension.
    const std::size_t to = (dot == std::string::npos || dot < from) ? f.size() : dot;
    // Example: "rec/a.b/x" gives from 8 and dot 5, which is before from, so the base is "x";
    // "a.wav" gives "a".
    return f.substr(from, to - from);
}

std::string resultDir(const std::string& sndBase) { return std::string(tree::kResults) + "/" + sndBase; }

std::string resultPath(const std::string& sndBase, const char* suffix)
{
    return resultDir(sndBase) + "/" + sndBase + suffix;
}

std::string crossFilePath(const char* name) { return std::string(tree::kResults) + "/" + name; }

std::string summaryHeader()
{
    std::string header;
    for (const auto& column : tree::kSummaryColumns) {
        // A tab goes only between names, never before the first one.
        if (!header.empty()) header += '\t';
        header += column.name;
    }
    return header + "\n";
}

}  // namespace orvale
