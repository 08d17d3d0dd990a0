#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "driver/aci_row_store.h"
#include "driver/analysis_params.h"
#include "driver/checked_allocator.h"
#include "driver/host.h"
#include "spectrogram/spect_aci.h"

namespace orvale {

struct RunTotals;

// One sound's running results, released when the sound is done.
struct FileAccumulators {
    // Rows that do not stay in memory go to a scratch file named from scratchPrefix.
    FileAccumulators(int nBins, std::string scratchPrefix);

    // Folds one interval in: its row of the ACI table and its share of every total.
    void add(const IntervalResult& interval);

    int nBins;
    int nIfBins;                       // adjacent pairs: nBins - 1, none for fewer than two bins
    std::vector<std::int64_t> totPow;  // per bin, over all intervals
    std::vector<std::int64_t> totFreq;
    AciRowStore aciRows;               // nIntervals rows of nBins
    CheckedVector<double> aciTot;      // nBins: the ACI rows summed, interval by interval
    CheckedVector<double> aciIfTot;    // nIfBins: the ACI-If rows summed, interval by interval
    int nIntervals = 0;
    double shannonSum = 0.0;
    std::vector<double> aciRow;        // the interval's ACI row as it is stored, made before it
};

// Analyses the intervals at the grid's starts or, in random mode, drawn, then writes the
// sound's totals and indices.
void analyseFile(Host& host, const FileRun& run, const std::vector<int>& gridStarts, RunTotals& totals);

}  // namespace orvale
