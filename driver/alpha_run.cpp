/*
 * Computes the alpha indices of frame intervals of one sound file, either from frames a watch
 * collected while the command read the file or from a sweep of its own. alphaRun checks the FFT
 * length, the file and each interval against the frames the sound has. It then asks the
 * interpreter's AlphaWatch for finished results, and only when that gives nothing does it run
 * ownPass. ownPass reads each needed frame once, through Snack's native routines where Frames can
 * or through the powerSpectrum command, and feeds it to every interval open at that frame.
 * alphaWatch arms the watch for a later run, and installAlphaWatch puts the AlphaWatch into the
 * interpreter's associated data once.
 */
#include "driver/alpha_run.h"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <memory>
#include <numeric>
#include <optional>

#include "driver/analysis_params.h"
#include "driver/host.h"
#include "driver/run_error.h"

namespace orvale {

namespace {

std::string str(std::int64_t v) { return std::to_string(v); }

// A command called with its words as objects: no script is built from a path or a setting.
int callWords(Tcl_Interp* interp, std::initializer_list<Tcl_Obj*> words)
{
    std::vector<Tcl_Obj*> objv(words);
    // Each word is held for the call so that Tcl cannot free a fresh, unreferenced object while it
    // is using it, and it is released afterwards.
    for (Tcl_Obj* w : objv) Tcl_IncrRefCount(w);
    const int code = Tcl_EvalObjv(interp, static_cast<int>(objv.size()), objv.data(), 0);
    for (Tcl_Obj* w : objv) Tcl_DecrRefCount(w);
    return code;
}

Tcl_Obj* text(const std::string& s) { return Tcl_NewStringObj(s.c_str(), static_cast<int>(s.size())); }

// The sound object for one run, destroyed on every way out.
class Sound {
public:
    Sound(Tcl_Interp* interp, const std::string& path) : interp_(interp)
    {
        if (callWords(interp, {text("snack::sound"), text("-file"), text(path)}) != TCL_OK) throw TclFailure{};
        // The new sound's command name is the interpreter's result, and that name is how every
        // later call reaches the sound.
        name_ = Tcl_GetStringResult(interp);
    }
    ~Sound()
    {
        // Keep the result of whatever ended the run.
        Tcl_InterpState kept = Tcl_SaveInterpState(interp_, TCL_OK);
        callWords(interp_, {text(name_), text("destroy")});
        // A failing destroy is ignored: its message is discarded when the saved state is restored.
        Tcl_RestoreInterpState(interp_, kept);
    }
    // Not copyable, since two copies would each destroy the same sound command.
    Sound(const Sound&) = delete;
    Sound& operator=(const Sound&) = delete;

    const std::string& name() const { return name_; }
    // Runs the sound's subcommand made of these words and reads the result as a double; a failing
    // command or a non-numeric result throws TclFailure, leaving Tcl's message as the result.
    double number(std::initializer_list<const char*> words) const
    {
        std::vector<Tcl_Obj*> objv{text(name_)};
        for (const char* w : words) objv.push_back(Tcl_NewStringObj(w, -1));
        for (Tcl_Obj* w : objv) Tcl_IncrRefCount(w);
        int code = Tcl_EvalObjv(interp_, static_cast<int>(objv.size()), objv.data(), 0);
        for (Tcl_Obj* w : objv) Tcl_DecrRefCount(w);
        double value = 0.0;
        if (code == TCL_OK) code = Tcl_GetDoubleFromObj(interp_, Tcl_GetObjResult(interp_), &value);
        if (code != TCL_OK) throw TclFailure{};
        return value;
    }

private:
    Tcl_Interp* interp_;
    std::string name_;
};

// What the command checks before Snack sees a file: Snack opens a missing or unreadable path
// as an empty sound, blocks on a FIFO and crashes on some headers. Returns which file it is.
FileIdentity checkSoundFile(const std::string& path)
{
    const FileStatus st = statFile(path);
    // The stat error wins. Otherwise a file that exists but cannot be read gives the access error,
    // and a readable directory gives EISDIR, so each becomes a "couldn't open" message with the
    // system's text.
    int error = st.error ? st.error : accessForReading(path);
    if (!error && st.directory) error = EISDIR;
    if (error) throw RunError(openFailure(path, error));
    checkSoundContent(path, st);
    return {st.device, st.inode, st.size, st.mtime};
}

void checkFftlen(int n)
{
    // Example: 1024 passes, while 1000 (not a power of two), 4 and 131072 are refused with the
    // allowed range in the message.
    if (!powerSpectrumLength(n))
        throw RunError("-fftlen " + str(n) + ": Snack's powerSpectrum takes a power of two from " +
                       str(kMinFftLength) + " to " + str(kMaxFftLength));
}

double soundRate(Tcl_Interp* interp, const Sound& sound, const std::string& path)
{
    const double rate = sound.number({"cget", "-rate"});
    // The negated comparison also refuses NaN, and the message quotes the rate as Snack returned
    // it, which is still the interpreter's result.
    if (!(rate > 0.0) || !std::isfinite(rate)) throw RunError(path + ": sample rate " + Tcl_GetStringResult(interp) + " Hz");
    return rate;
}

FrameSettingsText asText(const FrameSettings& f)
{
    // The Tcl objects become their string forms, the form AlphaWatch compares with what the
    // command hands to powerSpectrum.
    return {f.fftlen, Tcl_GetString(f.windowType), Tcl_GetString(f.preemph), Tcl_GetString(f.channel)};
}

AlphaWatch* watchOf(Tcl_Interp* interp)
{
    // Only this package sets the key, always to an AlphaWatch.
    return static_cast<AlphaWatch*>(static_cast<FrameWatch*>(Tcl_GetAssocData(interp, kFrameWatchKey, nullptr)));
}

// Runs when the interpreter deletes its associated data; the pointer was stored as a FrameWatch*,
// so it is cast back through that base before the delete.
void deleteWatch(ClientData data, Tcl_Interp*)
{
    delete static_cast<AlphaWatch*>(static_cast<FrameWatch*>(data));
}

// Frames through Snack's own routines, and through powerSpectrum itself where only it gives
// them (the first frames of a -file sound) or where the native routines cannot be used.
class Frames {
public:
    Frames(Tcl_Interp* interp, const Sound& sound, const FrameSettings& settings)
        : interp_(interp), sound_(sound), settings_(settings)
    {
        std::string why;
        // When open returns null, every frame is taken through powerSpectrum.
        native_ = NativeFrames::open(interp, sound.name().c_str(), settings, why);
        // powerSpectrum gives fftlen/2 values a frame, so values_ holds 256 of them for an fftlen
        // of 512, reused for every script frame.
        values_.resize(static_cast<std::size_t>(settings.fftlen / 2));
    }
    bool native() const { return native_ != nullptr; }

    // Hands feed the frame that starts at sample `start`: the native floats as they are, or
    // powerSpectrum's doubles.
    template <class Feed>
    void read(std::int64_t start, Feed&& feed)
    {
        if (native_) {
            const std::span<const float> f = native_->frame(start);
            // A native frame whose length is not fftlen/2 is not used; that start is read through
            // powerSpectrum instead.
            if (f.size() == values_.size()) {
                feed(f);
                return;
            }
        }
        scriptFrame(start);
        // powerSpectrum leaves Snack's FFT tables at its own length.
        if (native_) native_->prepare();
        // The span views values_, so it is valid only until the next read.
        feed(std::span<const double>(values_));
    }

private:
    void scriptFrame(std::int64_t start)
    {
        const int n = settings_.fftlen;
        // -start and -end cover exactly fftlen samples, with a window as long as the FFT; start
        // 1024 with fftlen 512 reads samples 1024 to 1535.
        std::vector<Tcl_Obj*> objv{text(sound_.name()),
                                   Tcl_NewStringObj("powerSpectrum", -1),
                                   Tcl_NewStringObj("-start", -1),
                                   Tcl_NewWideIntObj(start),
                                   Tcl_NewStringObj("-end", -1),
                                   Tcl_NewWideIntObj(start + n - 1),
                                   Tcl_NewStringObj("-fftlen", -1),
                                   Tcl_NewIntObj(n),
                                   Tcl_NewStringObj("-winlen", -1),
                                   Tcl_NewIntObj(n),
                                   Tcl_NewStringObj("-windowtype", -1),
                                   settings_.windowType,
                                   Tcl_NewStringObj("-preemph", -1),
                                   settings_.preemph,
                                   Tcl_NewStringObj("-channel", -1),
                                   settings_.channel};
        for (Tcl_Obj* w : objv) Tcl_IncrRefCount(w);
        const int code = Tcl_EvalObjv(interp_, static_cast<int>(objv.size()), objv.data(), 0);
        for (Tcl_Obj* w : objv) Tcl_DecrRefCount(w);
        if (code != TCL_OK) throw TclFailure{};
        int count = 0;
        Tcl_Obj** elements = nullptr;
        if (Tcl_ListObjGetElements(interp_, Tcl_GetObjResult(interp_), &count, &elements) != TCL_OK)
            throw TclFailure{};
        // Any count other than fftlen/2 is reported rather than fed, because the accumulators'
        // bands were built for fftlen/2 bins.
        if (static_cast<std::size_t>(count) != values_.size())
            throw RunError("powerSpectrum gave " + str(count) + " values for a frame of " + str(n) + " samples");
        for (int e = 0; e < count; ++e)
            if (Tcl_GetDoubleFromObj(interp_, elements[e], &values_[static_cast<std::size_t>(e)]) != TCL_OK)
                throw TclFailure{};
    }

    Tcl_Interp* interp_;
    // Borrowed: the Sound must outlive the Frames, as it does inside ownPass.
    const Sound& sound_;
    FrameSettings settings_;
    std::unique_ptr<NativeFrames> native_;
    std::vector<double> values_;
};

// The intervals' indices from one sweep over the sound's frames in order, into out (its rate
// set); an interval has an accumulator only while open, and intervals drawn twice (random
// draws repeat) share one.
void ownPass(Tcl_Interp* interp, const Sound& sound, const FrameSettings& frameSettings,
             std::span<const AlphaInterval> intervals, const AlphaSettings& settings, AlphaResult& out)
{
    const int n = frameSettings.fftlen;
    // The bands are built once for this rate and fftlen/2 bins, and every accumulator shares them.
    const AlphaBands bands(settings, out.rate, n / 2);
    Frames frames(interp, sound, frameSettings);
    out.native = frames.native();
    out.intervals.resize(intervals.size());

    std::vector<std::size_t> order(intervals.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // The stable sort by (start, count) places identical intervals next to each other and reaches
    // frames in increasing order; intervals (5,2),(0,3),(5,2) give the order 1,0,2.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::pair(intervals[a].start, intervals[a].count) < std::pair(intervals[b].start, intervals[b].count);
    });
    // An interval being accumulated: the frame index it ends before, every caller index that asked
    // for it, and its accumulator.
    struct Open {
        std::int64_t end;
        std::vector<std::size_t> indices;
        std::unique_ptr<AlphaAccumulator> acc;
    };
    std::vector<Open> open;
    std::size_t next = 0;
    std::int64_t t = 0;
    while (next < order.size() || !open.empty()) {
        // With nothing open, the sweep jumps to the next interval's start, so frames between
        // intervals are never read; t only grows because order is sorted.
        if (open.empty()) t = std::max(t, intervals[order[next]].start);
        // Each interval is admitted when t reaches its start, so its first frame is the one read
        // next.
        while (next < order.size() && intervals[order[next]].start <= t) {
            const AlphaInterval& iv = intervals[order[next]];
            // A repeat of the previous interval in sorted order joins its Open entry, which is
            // still open.back() because both were admitted in this same loop. Zero-count repeats
            // are excluded and each finish on their own.
            if (next > 0 && intervals[order[next - 1]].start == iv.start && intervals[order[next - 1]].count == iv.count &&
                iv.count > 0) {
                open.back().indices.push_back(order[next++]);
                continue;
            }
            auto acc = std::make_unique<AlphaAccumulator>(bands);
            // A zero-count interval is finished at once from an accumulator that saw no frames,
            // and it never enters open.
            if (iv.count == 0)
                out.intervals[order[next]] = acc->finish();
            else
                open.push_back({iv.start + iv.count, {order[next]}, std::move(acc)});
            ++next;
        }
        // Only zero-count intervals were admitted, so the loop moves on to the next start without
        // reading a frame.
        if (open.empty()) continue;
        // Frame t starts at sample t*n, so frames do not overlap; frame 3 with fftlen 512 starts
        // at sample 1536. The generic lambda takes either the native float span or powerSpectrum's
        // doubles.
        frames.read(t * n, [&](auto frame) {
            for (Open& o : open) o.acc->addFrame(frame);
        });
        ++t;
        // Intervals that have reached their end are finished, their result is copied to each index
        // that asked for it, and each is removed by moving the last entry into its place, so i is
        // not advanced after a removal.
        for (std::size_t i = 0; i < open.size();) {
            if (open[i].end > t) {
                ++i;
                continue;
            }
            const AlphaIndices done = open[i].acc->finish();
            for (std::size_t index : open[i].indices) out.intervals[index] = done;
            open[i] = std::move(open.back());
            open.pop_back();
        }
    }

}

}  // namespace

AlphaResult alphaRun(Tcl_Interp* interp, const std::string& path, const FrameSettings& frameSettings,
                     std::span<const AlphaInterval> intervals, const AlphaSettings& settings)
{
    const int n = frameSettings.fftlen;
    // The FFT length is checked before the file is touched, and the file is checked before Snack
    // opens it.
    checkFftlen(n);
    const FileIdentity file = checkSoundFile(path);
    // From here on, the Sound destructor destroys the Snack sound on every return or throw.
    Sound sound(interp, path);

    AlphaResult out;
    out.rate = soundRate(interp, sound, path);
    const double length = sound.number({"length"});
    // The negated range also refuses NaN and keeps the cast below within int64.
    if (!(length >= 0.0 && length < 4e18)) throw RunError(path + ": length " + Tcl_GetStringResult(interp));
    // The command's frame guard: a frame must start before the sound's length less one frame.
    const std::int64_t lastStart = static_cast<std::int64_t>(length) - n - 1;
    // Example: 1000 samples with fftlen 256 give lastStart 743 and lastFrame 2, since frame 3
    // would start at 768. A sound of n samples or fewer has no frame, and lastFrame is -1.
    const std::int64_t lastFrame = lastStart < 0 ? -1 : lastStart / n;
    for (std::size_t i = 0; i < intervals.size(); ++i) {
        const AlphaInterval& iv = intervals[i];
        const std::string which = "interval " + str(static_cast<std::int64_t>(i)) + " (start frame " + str(iv.start) +
                                  ", " + str(iv.count) + " frames)";
        // A zero count passes with any non-negative start, as it reads no frame. With lastFrame 2,
        // start 1 with count 2 (frames 1 and 2) passes, while count 3 is refused.
        if (iv.start < 0 || iv.count < 0) throw RunError(which + ": frames are counted from 0");
        // Compared so that no sum of huge numbers overflows.
        if (iv.count > 0 && (iv.start > lastFrame || iv.count - 1 > lastFrame - iv.start))
            throw RunError(which + " of " + path + ": reaches past the frames the sound has (" +
                           str(static_cast<std::int64_t>(length)) + " samples of " + str(n) + " a frame)");
    }

    // When the watch was armed for this very file and the command's settings, rate and intervals
    // all match, the command's frames give every result; otherwise collect gives nothing.
    if (AlphaWatch* watch = watchOf(interp)) {
        if (auto shared = watch->collect(file, asText(frameSettings), settings, out.rate, intervals)) {
            out.intervals = std::move(*shared);
            out.shared = true;
        }
    }
    if (!out.shared) ownPass(interp, sound, frameSettings, intervals, settings, out);
    AlphaMeans means;
    // The means are taken over the results in the given order, whether they were shared or
    // computed here.
    for (const AlphaIndices& v : out.intervals) means.add(v);
    out.means = means.mean();
    return out;
}

void alphaWatch(Tcl_Interp* interp, const std::string& path, const FrameSettings& frames, const AlphaSettings& settings)
{
    checkFftlen(frames.fftlen);
    const FileIdentity file = checkSoundFile(path);
    double rate = 0.0;
    {
        // The sound is opened only to read its rate, and it is destroyed at the closing brace,
        // before the watch is armed.
        Sound sound(interp, path);
        rate = soundRate(interp, sound, path);
    }
    AlphaWatch* watch = watchOf(interp);
    // Without installAlphaWatch in this interpreter there is nothing to arm. That is an error
    // here, but it only costs alphaRun a pass of its own.
    if (!watch) throw RunError("orvale::alpha watch: the package was not initialised in this interpreter");
    watch->watch(file, asText(frames), settings, rate);
}

void installAlphaWatch(Tcl_Interp* interp)
{
    // Already installed: a second call keeps the first watch and whatever it has armed.
    if (Tcl_GetAssocData(interp, kFrameWatchKey, nullptr)) return;
    auto* watch = new (std::nothrow) AlphaWatch;
    if (!watch) return;  // the indices then take a pass of their own
    // Stored as a FrameWatch*, the type the key promises to its readers; deleteWatch frees it with
    // the interpreter's data.
    Tcl_SetAssocData(interp, kFrameWatchKey, deleteWatch, static_cast<FrameWatch*>(watch));
}

}  // namespace orvale
