#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "driver/text_file.h"
#include "driver/totals.h"
#include "indices/aci.h"
#include "indices/evenness.h"
#include "indices/lev.h"
#include "spectrogram/spect_aci.h"

namespace orvale {

// Every table the command writes; they only format what the computations returned. Each
// throws RunError naming the path when a file cannot be opened, written or closed.

// The sound's _spect.txt, opened to append one interval's lines: "%d\t" per value, "\n"
// per frame.
class SpectFile final : public SpectSink {
public:
    explicit SpectFile(const std::string& sndBase);
    void line(std::span<const std::int32_t> values) override;
    void close();

private:
    TextFile file_;
};

// Before a batch's first sound: its cross-file tables empty, Summary.txt's header.
void startBatch();

// Before a sound's first interval: the tables its intervals append to, emptied.
void emptyPerFileTables(const std::string& sndBase);

// One "%f\t" cell in _shannon.txt and, for a batch, in results/shannonAll.txt.
void writeShannon(const std::string& sndBase, double index, bool multiFile);

// One line each in _pow.txt and _freq.txt.
void writeBandStats(const std::string& sndBase, const IntervalAci& interval);

// One line each in _aci.txt, _aciIf.txt and _AciIfTot.txt; a line per bin in the surface files.
void writeAciTables(const std::string& sndBase, int k, const IntervalAci& interval);

// The sound's _TotPow, _TotFreq and _AciTot files and, for a batch, its rows of the total
// tables and the first five Summary cells.
void writeTotals(const std::string& sndBase, bool multiFile, const FileAccumulators& acc);

// _lev.txt, _levDiff.txt, _levRapp.txt and, for a batch, their tables and three Summary cells.
void writeLevTables(const std::string& sndBase, const LevResult& lev, bool multiFile);

// _AciEvenness.txt and, for a batch, results/EvennessAll.txt and the last Summary cell.
void writeEvennessTables(const std::string& sndBase, const Evenness& evenness, int nBins, bool multiFile);

// Ends the sound's row in the cross-file tables (a batch only).
void writeTerminators();

// After the last sound of a batch: an empty line and the profile row in AciTotAll.txt.
void writeProfile(const RunTotals& totals);

}  // namespace orvale
