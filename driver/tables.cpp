#include "driver/tables.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <optional>

#include "driver/result_tree.h"
#include "driver/run_error.h"

namespace orvale {

namespace {

using namespace tree;

// The one way a real cell is written: "%f\t".
void cell(TextFile& file, double value) { file.putFixed(value, "\t"); }

// Appends real cells to Summary.txt.
void summaryCells(std::initializer_list<double> values)
{
    TextFile summary(crossFilePath(kSummary), "a");
    for (double v : values) cell(summary, v);
    closeOrThrow(summary);
}

// Closes in the given order (a null one is a file not opened) and reports the first failure.
void closeAll(std::initializer_list<TextFile*> files)
{
    std::string error;
    for (TextFile* f : files)
        if (f && !f->close() && error.empty()) error = f->error();
    if (!error.empty()) throw RunError(error);
}

// A file that is opened only for a batch.
struct Optional {
    Optional(bool open, const std::string& path, const char* mode)
    {
        if (open) file.emplace(path, mode);
    }
    std::optional<TextFile> file;
    TextFile* get() { return file ? &*file : nullptr; }
    TextFile* operator->() { return get(); }
    explicit operator bool() const { return file.has_value(); }
};

// One interval's line of an index table, ended by "\n", and its lines of the surface file:
// each value formatted once for both files, straight into their buffers.
void writeIndexRow(TextFile& table, TextFile& surface, int k, const std::vector<std::optional<double>>& values)
{
    char kText[16];
    const auto kLength = static_cast<std::size_t>(formatInt(kText, k) - kText);
    for (std::size_t b = 0; b < values.size(); ++b) {
        // "k\tb\t", then the value and "\n": room for both numbers and any "%f" formatFixed writes.
        char* line = surface.space(kLength + 64);
        std::memcpy(line, kText, kLength);
        line += kLength;
        *line++ = '\t';
        line = formatInt(line, static_cast<std::int32_t>(b));
        *line++ = '\t';
        const auto& value = values[b];
        if (!value) {
            // Stored files keep these two shapes of an undefined cell.
            std::memcpy(line, "0\n", 2);
            surface.commit(line + 2);
            table.putFixed(0.0, "\t ");
            continue;
        }
        char* text = table.space(64);
        char* end = formatFixed(text, *value);
        if (!end) {
            // Values formatFixed leaves to printf.
            surface.commit(line);
            cell(table, *value);
            surface.putFixed(*value, "\n");
            continue;
        }
        const auto length = static_cast<std::size_t>(end - text);
        std::memcpy(line, text, length);
        line[length] = '\n';
        surface.commit(line + length + 1);
        *end = '\t';
        table.commit(end + 1);
    }
    table.put("\n");
}

// "%d\t" per bin to the sound's file and, for a batch, to its table; the sum to the Summary.
void writeIntTotals(const std::string& sndBase, bool multiFile, const std::vector<std::int64_t>& totals,
                    const char* suffix, const char* table)
{
    TextFile perFile(resultPath(sndBase, suffix), "w");
    Optional all(multiFile, crossFilePath(table), "a");
    for (std::int64_t v : totals) {
        perFile.putInt(v, '\t');
        if (all) all->putInt(v, '\t');
    }
    closeOrThrow(perFile);
    if (all) {
        closeOrThrow(*all.file);
        TextFile summary(crossFilePath(kSummary), "a");
        summary.putInt(sumOf(totals), '\t');
        closeOrThrow(summary);
    }
}

}  // namespace

SpectFile::SpectFile(const std::string& sndBase) : file_(resultPath(sndBase, kSpect), "a")
{
    if (!file_.error().empty()) throw RunError(file_.error());
}

void SpectFile::line(std::span<const std::int32_t> values)
{
    // Cells are formatted straight into the file's buffer: room for 12 bytes each, and for
    // the whole 64-byte blocks written at a time.
    char* out = formatIntCells(file_.space(values.size() * 12 + 64), values);
    *out++ = '\n';
    file_.commit(out);
}

void SpectFile::close() { closeOrThrow(file_); }

void startBatch()
{
    for (const char* table : kCrossFile) emptyFile(crossFilePath(table));
    TextFile summary(crossFilePath(kSummary), "w");
    summary.put(summaryHeader());
    closeOrThrow(summary);
}

void emptyPerFileTables(const std::string& sndBase)
{
    for (const char* suffix : kEmptiedPerFile) emptyFile(resultPath(sndBase, suffix));
}

void writeShannon(const std::string& sndBase, double index, bool multiFile)
{
    TextFile perFile(resultPath(sndBase, kShannon), "a");
    cell(perFile, index);
    closeOrThrow(perFile);
    if (multiFile) {
        TextFile all(crossFilePath(kShannonAll), "a");
        cell(all, index);
        closeOrThrow(all);
    }
}

void writeBandStats(const std::string& sndBase, const IntervalAci& interval)
{
    TextFile pow(resultPath(sndBase, kPow), "a");
    TextFile freq(resultPath(sndBase, kFreq), "a");
    for (std::size_t b = 0; b < interval.powSum.size(); ++b) {
        pow.putInt(interval.powSum[b], '\t');
        freq.putInt(interval.freqCount[b], '\t');
    }
    pow.put("\n");
    freq.put("\n");
    closeAll({&pow, &freq});
}

void writeAciTables(const std::string& sndBase, int k, const IntervalAci& interval)
{
    {
        TextFile aci(resultPath(sndBase, kAci), "a");
        TextFile surf(resultPath(sndBase, kSurf), "a");
        writeIndexRow(aci, surf, k, interval.aci);
        closeAll({&aci, &surf});
    }
    TextFile aciIf(resultPath(sndBase, kAciIf), "a");
    TextFile surfIf(resultPath(sndBase, kSurfIf), "a");
    TextFile total(resultPath(sndBase, kAciIfTot), "a");
    writeIndexRow(aciIf, surfIf, k, interval.aciIf);
    total.putFixed(interval.aciIfTot, "\n");
    closeAll({&total, &aciIf, &surfIf});
}

void writeTotals(const std::string& sndBase, bool multiFile, const FileAccumulators& acc)
{
    writeIntTotals(sndBase, multiFile, acc.totPow, kTotPow, kPowTotAll);
    writeIntTotals(sndBase, multiFile, acc.totFreq, kTotFreq, kTotFreqAll);
    {
        TextFile perFile(resultPath(sndBase, kAciTot), "w");
        Optional all(multiFile, crossFilePath(kAciTotAll), "a");
        double aciTotSum = 0.0;
        for (double v : acc.aciTot) {
            aciTotSum += v;
            cell(perFile, v);
            if (all) cell(*all.file, v);
        }
        closeOrThrow(perFile);
        if (all) {
            closeOrThrow(*all.file);
            summaryCells({aciTotSum, acc.shannonSum});
        }
    }
    if (multiFile) {
        TextFile all(crossFilePath(kAciIfTotAll), "a");
        double aciIfTotSum = 0.0;
        for (double v : acc.aciIfTot) {
            aciIfTotSum += v;
            cell(all, v);
        }
        closeOrThrow(all);
        summaryCells({aciIfTotSum});
    }
}

void writeLevTables(const std::string& sndBase, const LevResult& lev, bool multiFile)
{
    TextFile levFile(resultPath(sndBase, kLev), "w");
    TextFile levDiffFile(resultPath(sndBase, kLevDiff), "w");
    TextFile levRappFile(resultPath(sndBase, kLevRapp), "w");
    Optional levAll(multiFile, crossFilePath(kLevAll), "a");
    Optional levDiffAll(multiFile, crossFilePath(kLevDiffAll), "a");
    Optional levRappAll(multiFile, crossFilePath(kLevRappAll), "a");

    // levDiff cells start at the second pair: cell i belongs to pair i + 1.
    for (std::size_t pair = 0; pair < lev.lev.size(); ++pair) {
        if (pair >= 1 && pair - 1 < lev.levDiff.size()) {
            levDiffFile.putInt(lev.levDiff[pair - 1], '\t');
            if (levDiffAll) levDiffAll->putInt(lev.levDiff[pair - 1], '\t');
        }
        levFile.putInt(lev.lev[pair], '\t');
        if (levAll) levAll->putInt(lev.lev[pair], '\t');
    }
    Optional summary(multiFile, crossFilePath(kSummary), "a");
    if (summary) {
        cell(*summary.file, lev.levSum);
        cell(*summary.file, lev.levDiffSum);
    }
    cell(levRappFile, lev.levRapp);
    if (multiFile) {
        levRappAll->putFixed(lev.levRapp, "\n");
        cell(*summary.file, lev.levRapp);
    }
    closeAll({summary.get(), &levFile, &levDiffFile, &levRappFile, levAll.get(), levDiffAll.get(),
              levRappAll.get()});
}

void writeEvennessTables(const std::string& sndBase, const Evenness& evenness, int nBins, bool multiFile)
{
    TextFile perFile(resultPath(sndBase, kAciEvenness), "w");
    Optional all(multiFile, crossFilePath(kEvennessAll), "a");
    if (evenness.zeroTotal) {
        for (int j = 0; j < nBins; ++j) {
            cell(perFile, 0.0);
            if (all) cell(*all.file, 0.0);
        }
    }
    cell(perFile, evenness.index);
    closeOrThrow(perFile);
    if (all) {
        cell(*all.file, evenness.index);
        closeAll({all.get()});
        summaryCells({evenness.index});
    }
}

void writeTerminators()
{
    for (const char* table : kTerminated) appendText(crossFilePath(table), "\n");
}

void writeProfile(const RunTotals& totals)
{
    TextFile all(crossFilePath(kAciTotAll), "a");
    all.put("\n");
    // The last sound decides how many cells, but never more than the profile holds.
    const std::size_t cells = std::min(static_cast<std::size_t>(std::max(totals.lastNBins, 0)), totals.aciProfile.size());
    for (std::size_t j = 0; j < cells; ++j) cell(all, totals.aciProfile[j]);
    closeOrThrow(all);
}

}  // namespace orvale
