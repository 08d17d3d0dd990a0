#include "driver/orvale_cmd.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "driver/analysis_params.h"
#include "driver/host.h"
#include "driver/pipeline.h"
#include "driver/result_tree.h"
#include "driver/run_error.h"
#include "driver/selection.h"
#include "driver/tables.h"
#include "driver/text_file.h"
#include "driver/totals.h"

namespace orvale {

namespace {

// Reads the sound's settings, tracing each one as it is kept. Whatever fails leaves the lines
// written so far; the file closes on the way out.
void readParams(Host& host, TextFile& trace, FileRun& run)
{
    AnalysisParams& p = run.p;
    p.sndLen = host.evalTruncated("set sndLen [$snd length]", "sndLen");
    trace.printf("sndlen %i\n", p.sndLen);
    p.frStart = host.evalTruncated(
        "set frStart [[namespace current]::freqToClass $a(frStart) $snd $v(fftlen)]", "frStart");
    trace.printf("frStart %i\n", p.frStart);
    p.frEnd = host.evalTruncated(
        " if {$a(frEnd) != -1} { set frEnd [[namespace current]::freqToClass $a(frEnd) $snd "
        "$v(fftlen)] } else { set frEnd [expr $v(fftlen) / 2 ] }",
        "frEnd");
    trace.printf("frEnd %i\n", p.frEnd);
    p.tStart = host.evalTruncated(
        "set tStart [[namespace current]::timeBins [[namespace current]::strTimeToMs $a(tStart)] "
        "$snd $v(fftlen)]",
        "tStart");
    trace.printf("tStart %i\n", p.tStart);
    p.tEnd = host.evalTruncated(
        "if {$a(tEnd) != -1 } { set tEnd [[namespace current]::timeBins "
        "[[namespace current]::strTimeToMs $a(tEnd)] $snd $v(fftlen)] } else { set tEnd [expr "
        "$sndLen / $v(fftlen) ] }",
        "tEnd");
    trace.printf("tEnd %i\n", p.tEnd);
    p.tInt = host.evalTruncated(
        "set tInt [[namespace current]::timeBins [expr $a(tInt) ] $snd $v(fftlen)]", "tInt");
    trace.printf("tInt %i\n", p.tInt);

    const double distInt =
        host.evalDouble("set distInt [[namespace current]::timeBins [expr $a(distInt) ] $snd $v(fftlen)]");
    // Only the kept value is raised; the Tcl variable keeps the host's.
    p.distInt = distInt < static_cast<double>(p.tInt) ? p.tInt : host.truncated(distInt, "distInt");
    trace.printf("distInt %i\n", p.distInt);

    p.filtro = host.evalTruncated("set aaa $a(filtro)", "filtro");
    trace.printf("fitro %i\n", p.filtro);
    p.random = host.evalTruncated("set aaa $a(random)", "random");
    trace.printf("random %i\n", p.random);
    p.nRand = host.evalTruncated("set aaa $a(nRand)", "nRand");
    trace.printf("nRand %i\n", p.nRand);
    p.fftlen = host.evalTruncated("set aaa $v(fftlen)", "v(fftlen)");
    trace.printf("$v(fftlen) %i\n", p.fftlen);
    p.classiLev = host.evalTruncated("set aaa $a(classiLev)", "classiLev");
    trace.printf("$a(classiLev) %i\n", p.classiLev);

    if (p.fftlen <= 0)
        throw RunError("v(fftlen) is " + std::to_string(p.fftlen) + ": the FFT length must be positive");
    run.nFrames = p.sndLen / p.fftlen;
    trace.printf("n intervalli fft \t %d \n\n", run.nFrames);
}

// What the settings check needs beyond the trace: the sound's length in seconds and its
// rate in random mode, and v(fftlen) as every interval will read it.
void readPlacement(Host& host, FileRun& run)
{
    if (run.p.random != 0) {
        run.lenSec = host.truncated(host.evalDouble("set aaa [$snd length -unit SECONDS]"), "length in seconds");
        run.sampleRate = host.evalDouble("set aaa [$snd cget -rate]", &run.sampleRateText);
    }
    run.fftlenNotWhole = host.nonInteger("v", "fftlen");
}

// Snack opens a path it cannot read as an empty sound, without an error: a file that is
// missing, unreadable or a directory would give a table of zeros as if it were silence.
void checkSoundFile(const std::string& name)
{
    int error = accessForReading(name);
    if (!error && statFile(name).directory) error = EISDIR;
    if (error) throw RunError(openFailure(name, error));
}

// What must be refused before Snack is asked for the sound: a FIFO or a device would block it
// for good, and some headers crash its parser or give a sound of no samples. A path Snack
// cannot open at all is left to it, and to checkSoundFile after it. Returns the file's size.
std::int64_t checkBeforeSnack(const std::string& name)
{
    const FileStatus st = statFile(name);
    if (st.error || st.directory || accessForReading(name) != 0) return 0;
    checkSoundContent(name, st);
    return st.size;
}

// Every per-file path is results/BASE/BASE...: "." or ".." would put the tables in results/
// itself or beside it, and an empty base name would leave them without a directory of their own.
void checkBaseName(const std::string& name, const std::string& base)
{
    if (base == "." || base == "..")
        throw RunError(name + ": its base name \"" + base +
                       "\" would put its tables outside a directory of its own in results/");
    if (base.empty())
        throw RunError(name + ": its base name is empty, so its tables would have no directory of their own "
                              "in results/");
}

// A directory that could not be made for want of permission or space says so, instead of
// leaving the first file opened in it to report that it does not exist.
int makeResultDir(const std::string& path)
{
    if (::mkdir(path.c_str(), 0777) == 0) return 0;
    const int error = errno;
    // These the first open in it reports with the same reason.
    return error == EEXIST || error == ENOTDIR || error == ENOENT ? 0 : error;
}

void processFile(Host& host, int index, bool multiFile, RunTotals& totals)
{
    const std::string element = "lindex $listaFile " + std::to_string(index);
    const std::int64_t fileSize = checkBeforeSnack(host.evalString(element));

    const std::string sound = host.evalString("set snd [snack::sound -file [" + element + "]]");
    FileRun run;
    run.multiFile = multiFile;
    run.sndName = host.evalString("set sndName [$snd cget -file]");
    run.sndBase = baseName(run.sndName);
    checkSoundFile(run.sndName);
    checkBaseName(run.sndName, run.sndBase);
    run.fileSize = fileSize;
    const std::string dir = resultDir(run.sndBase);
    int dirError = 0;
    {
        TextFile trace(tree::kParametri, "a");
        if (!trace.error().empty()) throw RunError(trace.error());
        trace.printf("sndName %s\n", run.sndBase.c_str());
        readParams(host, trace, run);
        dirError = makeResultDir(dir);
        closeOrThrow(trace);
    }
    if (dirError) throw RunError(dir + ": " + std::strerror(dirError));
    // Settings are refused before anything is written for the sound, and the host is asked
    // for nothing more once they are.
    checkFrameSettings(run);
    readPlacement(host, run);
    const std::vector<int> starts = checkSettings(run);

    emptyPerFileTables(run.sndBase);
    analyseFile(host, run, starts, totals);

    host.eval("unset snd");
    // A batch of thousands of sounds must not keep every sound object alive.
    host.destroySound(sound);
    host.resetResult();
}

int runBatch(Host& host)
{
    const int nFiles = host.evalInt("llength $listaFile");

    // With nothing to analyse a directory that cannot be made is no error.
    const int resultsError = makeResultDir(tree::kResults);
    if (resultsError && nFiles > 0) throw RunError(std::string(tree::kResults) + ": " + std::strerror(resultsError));
    const bool multiFile = nFiles > 1;
    if (multiFile) startBatch();

    RunTotals totals;
    for (int i = 0; i < nFiles; ++i) processFile(host, i, multiFile, totals);
    if (multiFile) writeProfile(totals);
    return host.ok();
}

}  // namespace

int OrvaleCmd(void*, Tcl_Interp* interp, int, const char**)
{
    Host host(interp);
    // Nothing unwinds into Tcl: every failure becomes TCL_ERROR here.
    try {
        return runBatch(host);
    } catch (const TclFailure&) {
        return host.failed();
    } catch (const FrameRefused&) {
        return host.failed();  // the frame source left the message
    } catch (const RunError& e) {
        return host.fail(e.what());
    } catch (const std::bad_alloc&) {
        return host.fail("Orvale: not enough memory");
    } catch (const std::exception& e) {
        return host.fail(e.what());
    }
}

}  // namespace orvale
