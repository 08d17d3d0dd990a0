#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "driver/aci_row_store.h"
#include "driver/checked_allocator.h"
#include "spectrogram/spect_aci.h"

namespace orvale {

// One sound's running results, released when the sound is done.
struct FileAccumulators {
    // Rows that do not stay in memory go to a scratch file named from scratchPrefix.
    FileAccumulators(int nBins, std::string scratchPrefix);

    // Folds one interval in: its row of the ACI table and its share of every total. aciRow
    // must hold nBins zeros (made before the interval, so that a failure is logged).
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
    std::vector<double> aciRow;        // the interval's ACI row as it is stored
};

// What outlives one sound within a batch.
struct RunTotals {
    // Adds a finished sound's ACI totals to the profile; the first sound sizes it.
    void addFile(const FileAccumulators& acc);

    bool profileCreated = false;
    std::vector<double> aciProfile;  // per bin: the sum of every sound's ACI totals
    int lastNBins = 0;               // bins of the last sound analysed
};

// Left-to-right sum, wrapping rather than overflowing.
std::int64_t sumOf(std::span<const std::int64_t> values);

}  // namespace orvale
