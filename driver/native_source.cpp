#include "driver/native_source.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <tcl.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "driver/run_error.h"

namespace orvale {

namespace {

std::string str(std::int64_t v) { return std::to_string(v); }

// What the frame script reads afresh at every frame and the native frames read once.
const char* const kWatched[] = {"v", "snd", "sndLen"};
constexpr int kWatchFlags = TCL_TRACE_WRITES | TCL_TRACE_UNSETS;

// The same value, NaN included: a difference in any bit that reaches the table counts.
bool same(double script, double native)
{
    return script == native || (std::isnan(script) && std::isnan(native));
}

// Each value truncated toward zero into out, four at a time where SSE2 is there; false when
// one of them is NaN or beyond 32 bits (out then holds garbage).
bool truncateAll(std::span<const float> values, std::int32_t* out)
{
    std::size_t b = 0;
#if defined(__SSE2__)
    // cvttps2dq gives INT32_MIN for anything it cannot convert.
    const __m128i invalid = _mm_set1_epi32(INT32_MIN);
    __m128i seen = _mm_setzero_si128();
    for (; b + 4 <= values.size(); b += 4) {
        const __m128i v = _mm_cvttps_epi32(_mm_loadu_ps(values.data() + b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + b), v);
        seen = _mm_or_si128(seen, _mm_cmpeq_epi32(v, invalid));
    }
    if (_mm_movemask_epi8(seen) != 0) return false;
#endif
    for (; b < values.size(); ++b) {
        if (!(std::fabs(values[b]) < 2147483648.0f)) return false;
        out[b] = static_cast<std::int32_t>(values[b]);
    }
    return true;
}

}  // namespace

NativeSource::NativeSource(Host& host, ScriptFrames& script, int checkFrames)
    : host_(host), script_(script), checkFrames_(checkFrames < 1 ? 1 : checkFrames), iName_(Tcl_NewStringObj("i", -1))
{
    Tcl_IncrRefCount(iName_);
}

char* NativeSource::onChange(ClientData data, Tcl_Interp*, const char*, const char*, int)
{
    static_cast<NativeSource*>(data)->changed_ = true;
    return nullptr;
}

void NativeSource::watch(bool on)
{
    if (watching_ == on) return;
    for (const char* name : kWatched) {
        if (on) Tcl_TraceVar2(host_.interp(), name, nullptr, kWatchFlags, onChange, this);
        else Tcl_UntraceVar2(host_.interp(), name, nullptr, kWatchFlags, onChange, this);
    }
    watching_ = on;
}

NativeSource::~NativeSource()
{
    watch(false);
    script_.keepExact(nullptr);
    Tcl_DecrRefCount(iName_);
}

const char* NativeSource::engine() const
{
    switch (stage_) {
    case Stage::first: return "";
    case Stage::script: return "script";
    default: return "native";
    }
}

void NativeSource::leave(std::string why)
{
    stage_ = Stage::script;
    why_ = std::move(why);
    native_.reset();
    script_.keepExact(nullptr);
    watch(false);
}

FrameRead NativeSource::scriptFrame(std::int64_t startSample)
{
    next_ = -1;  // the script's powerSpectrum sets Snack's FFT tables afresh
    return script_.read(startSample);
}

// The host's traces on i as `trace info variable i` lists them, in the caller's frame.
std::string NativeSource::tracesOnI()
{
    Tcl_Interp* const interp = host_.interp();
    const Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
    Tcl_Obj* words[4] = {Tcl_NewStringObj("::trace", -1), Tcl_NewStringObj("info", -1),
                         Tcl_NewStringObj("variable", -1), iName_};
    for (int w = 0; w < 3; ++w) Tcl_IncrRefCount(words[w]);
    std::string traces;
    if (Tcl_EvalObjv(interp, 4, words, TCL_EVAL_DIRECT) == TCL_OK) traces = Tcl_GetString(Tcl_GetObjResult(interp));
    for (int w = 0; w < 3; ++w) Tcl_DecrRefCount(words[w]);
    Tcl_RestoreInterpState(interp, state);
    return traces;
}

// Settles what the frame script would hand to powerSpectrum, as it stands after the script's
// own first frame, and opens the sound natively; anything amiss leaves the sound to the script.
void NativeSource::open()
{
    Tcl_Interp* const interp = host_.interp();
    // Each value held while the next is read: a read trace may set the variable already read.
    struct Held {
        std::vector<Tcl_Obj*> objs;
        Tcl_Obj* read(Tcl_Interp* interp, const char* name, const char* element)
        {
            Tcl_Obj* obj = Tcl_GetVar2Ex(interp, name, element, 0);
            if (obj) {
                Tcl_IncrRefCount(obj);
                objs.push_back(obj);
            }
            return obj;
        }
        ~Held()
        {
            for (Tcl_Obj* obj : objs) Tcl_DecrRefCount(obj);
        }
    } held;
    held.objs.reserve(6);
    Tcl_Obj* sound = held.read(interp, "snd", nullptr);
    Tcl_Obj* fftlenObj = held.read(interp, "v", "fftlen");
    Tcl_Obj* sndLenObj = held.read(interp, "sndLen", nullptr);
    FrameSettings settings;
    settings.windowType = held.read(interp, "v", "wintype");
    settings.preemph = held.read(interp, "v", "preemph");
    settings.channel = held.read(interp, "v", "channel");
    Tcl_WideInt sndLen = 0;
    if (!sound || !fftlenObj || !sndLenObj || !settings.windowType || !settings.preemph || !settings.channel ||
        Tcl_GetIntFromObj(nullptr, fftlenObj, &settings.fftlen) != TCL_OK ||
        Tcl_GetWideIntFromObj(nullptr, sndLenObj, &sndLen) != TCL_OK)
        return leave("the frame script's variables are not all plain values");
    // A host that runs code of its own whenever i is set may do there what the script
    // would meet at the next frame (a setting changed, the file deleted): its frames are
    // the script's.
    if (const std::string traces = tracesOnI(); !traces.empty()) return leave("the host traces i: " + traces);
    std::string why;
    sound_ = Tcl_GetString(sound);
    native_ = NativeFrames::open(interp, sound_.c_str(), settings, why);
    if (!native_) return leave(why);
    // The script's guard reads sndLen, the native one the sound's own length.
    if (sndLen != native_->length())
        return leave("sndLen is " + str(sndLen) + ", the sound has " + str(native_->length()) + " samples");
    stage_ = Stage::checking;
    changed_ = false;
    watch(true);
    if (sink_) sink_->settings(settings);
}

// Only host code between intervals can have touched the sound: a setting's trace, say. When
// the sound is gone, the script meets what is left of it, as it always would.
bool NativeSource::soundGone()
{
    if (native_->isSound(host_.interp(), sound_.c_str())) return false;
    native_->abandon();
    leave("the sound's command " + sound_ + " changed during the sound");
    return true;
}

// The script's frame, just read with its values kept, against the same frame computed.
void NativeSource::compare(std::int64_t startSample)
{
    if (soundGone()) return;
    native_->prepare();
    const std::span<const float> values = native_->frame(startSample);
    if (values.empty()) return;  // only the script gives this one: nothing to compare
    if (values.size() != exact_.size())
        return leave("frame at " + str(startSample) + ": " + str(static_cast<std::int64_t>(exact_.size())) +
                     " values from the script, " + str(static_cast<std::int64_t>(values.size())) + " computed");
    for (std::size_t b = 0; b < values.size(); ++b)
        if (!same(exact_[b], values[b])) {
            char text[200];
            std::snprintf(text, sizeof text, "frame at %lld, bin %zu: %.9g from the script, %.9g computed",
                          static_cast<long long>(startSample), b, exact_[b], static_cast<double>(values[b]));
            return leave(text);
        }
    if (++checked_ >= checkFrames_) {
        stage_ = Stage::native;
        script_.keepExact(nullptr);
    }
}

FrameRead NativeSource::read(std::int64_t startSample)
{
    if (stage_ == Stage::first || stage_ == Stage::checking) {
        script_.keepExact(&exact_);
        const FrameRead frame = scriptFrame(startSample);
        if (frame.refused) return frame;
        if (stage_ == Stage::first) open();
        else if (changed_) leave("the sound, its length or a setting in v changed during the sound");
        if (stage_ == Stage::checking) compare(startSample);
        if (sink_ && stage_ != Stage::script) sink_->frame(startSample, std::span<const double>(exact_));
        return frame;
    }
    if (stage_ == Stage::script) return scriptFrame(startSample);

    // As the script does: i first, so that whatever the host does on it happens before the
    // frame is computed.
    Tcl_Obj* start = Tcl_NewWideIntObj(startSample);
    Tcl_IncrRefCount(start);
    Tcl_Obj* set = Tcl_ObjSetVar2(host_.interp(), iName_, nullptr, start, TCL_LEAVE_ERR_MSG);
    Tcl_DecrRefCount(start);
    if (!set) throw TclFailure{};
    if (changed_) {
        leave("the sound, its length or a setting in v changed during the sound");
        return script_.readSet();
    }
    // Another interval: whatever ran in between may have left Snack's FFT tables at another
    // length, or done away with the sound.
    if (startSample != next_) {
        if (soundGone()) return script_.readSet();
        native_->prepare();
    }
    next_ = -1;
    const std::span<const float> values = native_->frame(startSample);
    if (values.empty()) return script_.readSet();
    row_.resize(values.size());
    std::int32_t* const out = row_.data();
    if (!truncateAll(values, out)) {
        for (std::size_t b = 0; b < values.size(); ++b) {
            const float v = values[b];
            // The script cannot read a NaN back as a number and fails on it: so must this frame.
            if (std::isnan(v)) return script_.readSet();
            out[b] = toStored(v);
        }
    }
    next_ = startSample + native_->fftlen();
    if (sink_) sink_->frame(startSample, values);
    return {std::span<const std::int32_t>(out, values.size()), false};
}

WatchedSound::WatchedSound(Host& host, const std::string& path)
    : watch_(static_cast<FrameWatch*>(Tcl_GetAssocData(host.interp(), kFrameWatchKey, nullptr)))
{
    if (watch_) sink_ = watch_->begin(path);
}

WatchedSound::~WatchedSound()
{
    if (sink_) watch_->end(sink_);
}

std::optional<int> nativeRequested(Host& host)
{
    Tcl_Interp* const interp = host.interp();
    Tcl_Obj* engine = Tcl_GetVar2Ex(interp, "v", "engine", 0);
    if (!engine || std::strcmp(Tcl_GetString(engine), "native") != 0) return std::nullopt;
    Tcl_Obj* check = Tcl_GetVar2Ex(interp, "v", "engineCheck", 0);
    int frames = 1;
    if (check && (Tcl_GetIntFromObj(nullptr, check, &frames) != TCL_OK || frames < 1))
        throw RunError(std::string("v(engineCheck) is \"") + Tcl_GetString(check) +
                       "\": the number of frames of each sound also read from the frame script, 1 or more");
    return frames;
}

void reportEngine(Host& host, const std::string& sndName, const NativeSource& source)
{
    if (!*source.engine()) return;  // no frame was read
    Tcl_Interp* const interp = host.interp();
    if (!Tcl_GetVar2Ex(interp, "engineUsed", nullptr, 0)) return;  // the host did not ask
    Tcl_Obj* entry = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(entry);
    for (const std::string& word : {sndName, std::string(source.engine()), source.why()})
        Tcl_ListObjAppendElement(nullptr, entry, Tcl_NewStringObj(word.c_str(), static_cast<int>(word.size())));
    // Whatever the host's variable makes of it, the run goes on with its own result.
    const Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
    Tcl_SetVar2Ex(interp, "engineUsed", nullptr, entry, TCL_APPEND_VALUE | TCL_LIST_ELEMENT);
    Tcl_RestoreInterpState(interp, state);
    Tcl_DecrRefCount(entry);
}

}  // namespace orvale
