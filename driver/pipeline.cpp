#include "driver/pipeline.h"

#include <ctime>
#include <new>
#include <stdexcept>
#include <string>

#include "driver/native_source.h"
#include "driver/result_tree.h"
#include "driver/run_error.h"
#include "driver/selection.h"
#include "driver/tables.h"
#include "driver/text_file.h"
#include "indices/evenness.h"
#include "indices/lev.h"
#include "spectrogram/spect_aci.h"

namespace orvale {

namespace {

// Persists between draws and files; reseeded at every random-mode sound.
thread_local Lcg generator;

std::string str(int v) { return std::to_string(v); }

void logAllocation(const std::string& message) { appendText(tree::kDebug, message); }

// Capacity for `slots` rows of ACI values and the ACI-If totals; a failure is logged and
// ends the command.
void reserveTables(FileAccumulators& acc, std::int64_t slots)
{
    if (slots < 0) slots = 0;
    bool rowsFailed = false, ifTotFailed = false;
    try {
        acc.aciRows.reserve(slots);
        acc.aciTot.assign(static_cast<std::size_t>(acc.nBins), 0.0);
    } catch (const std::bad_alloc&) {
        rowsFailed = true;
    } catch (const std::length_error&) {
        rowsFailed = true;
    }
    try {
        acc.aciIfTot.assign(static_cast<std::size_t>(acc.nIfBins), 0.0);
    } catch (const std::bad_alloc&) {
        ifTotFailed = true;
    }
    if (rowsFailed) logAllocation("\nERRORE ALLOCAZIONE MEMORIA 1\n ");
    if (ifTotFailed) logAllocation("\nERRORE ALLOCAZIONE MEMORIA 1 If\n ");
    if (rowsFailed || ifTotFailed)
        throw RunError("not enough memory for " + std::to_string(slots) + " intervals of " +
                       str(acc.nBins) + " bins");
}

// Room for row k of the ACI table before the interval is analysed.
void addRow(FileAccumulators& acc)
{
    try {
        acc.aciRows.prepareRow();
        acc.aciRow.assign(static_cast<std::size_t>(acc.nBins), 0.0);
    } catch (const std::bad_alloc&) {
        const int k = acc.nIntervals;
        logAllocation("\nERRORE ALLOCAZIONE MEMORIA 2 " + str(k) + "\n ");
        throw RunError("not enough memory for interval " + str(k));
    }
}

// Snack reads a -file sound from disk frame by frame and gives silence past the file's end: a
// file cut while it is analysed (a card still being copied) would pass for a quiet one. A file
// that has vanished is left to Snack, whose next frame names it.
void checkNotShorter(const FileRun& run)
{
    const FileStatus st = statFile(run.sndName);
    if (st.error == 0 && st.size < run.fileSize)
        throw RunError(run.sndName + " became shorter while it was analysed (" + std::to_string(run.fileSize) +
                       " bytes when it was opened, " + std::to_string(st.size) + " now)");
}

// One interval [s, s + tInt): its frames, its tables, its share of the sound's totals.
void analyseInterval(Host& host, FrameSource& frames, FrameSink* sink, const FileRun& run, FileAccumulators& acc,
                     int s)
{
    addRow(acc);
    if (sink) sink->interval(s, run.p.tInt);
    IntervalResult interval;
    {
        SpectFile spect(run.sndBase);
        // The FFT length as the frame script reads it, for each interval afresh.
        const int fftlen = host.evalInt("set aaa $v(fftlen)");
        if (fftlen <= 0) throw RunError("v(fftlen) is " + str(fftlen) + ": the FFT length must be positive");
        const IntervalBand band{{s, s + run.p.tInt, run.nFrames, fftlen}, run.p.frStart, run.p.frEnd, run.p.filtro};
        interval = spectAci(frames, band, spect);
        spect.close();
    }
    writeShannon(run.sndBase, interval.shannon, run.multiFile);
    writeBandStats(run.sndBase, interval.aci);
    writeAciTables(run.sndBase, acc.nIntervals, interval.aci);
    acc.add(interval);
    checkNotShorter(run);
}

std::string scratchPrefix(const FileRun& run) { return resultPath(run.sndBase, tree::kAciRowsScratch); }

}  // namespace

void analyseFile(Host& host, const FileRun& run, const std::vector<int>& gridStarts, RunTotals& totals)
{
    const AnalysisParams& p = run.p;
    FileAccumulators acc(p.frEnd - p.frStart, scratchPrefix(run));
    ScriptFrames script(host);
    std::optional<NativeSource> native;
    if (const auto checkFrames = nativeRequested(host)) native.emplace(host, script, *checkFrames);
    FrameSource& frames = native ? static_cast<FrameSource&>(*native) : script;
    // Frames another package watches for: only the native source hands them on.
    std::optional<WatchedSound> watched;
    if (native) {
        watched.emplace(host, run.sndName);
        native->setSink(watched->sink());
    }
    FrameSink* const sink = watched ? watched->sink() : nullptr;
    // Which source gave the frames is told even when the sound fails halfway.
    struct Report {
        Host& host;
        const FileRun& run;
        const std::optional<NativeSource>& native;
        ~Report()
        {
            if (native) reportEngine(host, run.sndName, *native);
        }
    } report{host, run, native};

    if (p.random == 0) {
        reserveTables(acc, static_cast<std::int64_t>(gridStarts.size()));
        for (int s : gridStarts) analyseInterval(host, frames, sink, run, acc, s);
    } else {
        const SoundFrames sound = framesOf(run);
        generator.seed(static_cast<std::uint32_t>(std::time(nullptr)));
        reserveTables(acc, p.nRand);
        while (acc.nIntervals < p.nRand) {
            const auto s = randomStart(generator.next(), run.lenSec, run.sampleRate, p.fftlen);
            if (!s || !randomFits(*s, p.tInt, sound)) continue;
            appendText(tree::kRand, std::to_string(*s) + "\n");
            analyseInterval(host, frames, sink, run, acc, *s);
        }
    }

    totals.addFile(acc);
    writeTotals(run.sndBase, run.multiFile, acc);
    writeLevTables(run.sndBase, levIndices(acc.aciRows, p.classiLev), run.multiFile);
    writeEvennessTables(run.sndBase, evennessIndex(acc.aciRows), acc.nBins, run.multiFile);
    if (run.multiFile) writeTerminators();
}

}  // namespace orvale
