#include "driver/totals.h"

namespace orvale {

FileAccumulators::FileAccumulators(int bins, std::string scratchPrefix)
    : nBins(bins > 0 ? bins : 0),
      nIfBins(bins > 1 ? bins - 1 : 0),
      totPow(static_cast<std::size_t>(nBins), 0),
      totFreq(static_cast<std::size_t>(nBins), 0),
      aciRows(nBins, std::move(scratchPrefix))
{
}

void FileAccumulators::add(const IntervalResult& interval)
{
    const IntervalAci& r = interval.aci;
    shannonSum += interval.shannon;
    for (std::size_t b = 0; b < static_cast<std::size_t>(nBins); ++b) {
        totPow[b] += r.powSum[b];
        totFreq[b] += r.freqCount[b];
        // An undefined cell stays as the row was made: 0.0.
        if (r.aci[b]) aciRow[b] = *r.aci[b];
    }
    aciRows.append(aciRow);
    for (std::size_t b = 0; b < static_cast<std::size_t>(nBins); ++b) aciTot[b] += aciRow[b];
    // Only the column sums of the ACI-If rows are ever read: each row is added as it would
    // stand in the table, 0.0 where a value is not defined.
    for (std::size_t b = 0; b < static_cast<std::size_t>(nIfBins); ++b) aciIfTot[b] += r.aciIf[b] ? *r.aciIf[b] : 0.0;
    ++nIntervals;
}

void RunTotals::addFile(const FileAccumulators& acc)
{
    if (!profileCreated) {
        aciProfile.assign(static_cast<std::size_t>(acc.nBins), 0.0);
        profileCreated = true;
    }
    lastNBins = acc.nBins;
    // A later sound with more bins than the first adds to the profile's bins only.
    for (std::size_t j = 0; j < acc.aciTot.size() && j < aciProfile.size(); ++j) aciProfile[j] += acc.aciTot[j];
}

std::int64_t sumOf(std::span<const std::int64_t> values)
{
    // Wraps like unsigned arithmetic rather than overflow: an hour of loud bins stays far
    // below 2^63, but a hostile host must not be able to cause undefined behaviour.
    std::uint64_t sum = 0;
    for (std::int64_t v : values) sum += static_cast<std::uint64_t>(v);
    return static_cast<std::int64_t>(sum);
}

}  // namespace orvale
