#pragma once
#include <vector>

#include "driver/analysis_params.h"
#include "driver/host.h"
#include "driver/totals.h"

namespace orvale {

// Analyses the intervals at the grid's starts or, in random mode, drawn; folds each into the
// sound's totals and writes its tables, then the sound's totals and indices.
void analyseFile(Host& host, const FileRun& run, const std::vector<int>& gridStarts, RunTotals& totals);

}  // namespace orvale
