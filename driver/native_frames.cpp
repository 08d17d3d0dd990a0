#include "driver/native_frames.h"

#include "driver/analysis_params.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include <dlfcn.h>

#include <snack.h>
// jkSound.h defines these as macros.
#undef min
#undef max

namespace orvale {

namespace {

// The routines powerSpectrum is made of that Snack's stub table leaves out.
struct SnackRoutines {
    void (*powerSpectrum)(float*) = nullptr;
    float (*getSample)(SnackLinkedFileInfo*, int) = nullptr;
    int (*openLinkedFile)(Sound*, SnackLinkedFileInfo*) = nullptr;
    void (*closeLinkedFile)(SnackLinkedFileInfo*) = nullptr;
    int (*getWindowType)(Tcl_Interp*, char*, SnackWindowType*) = nullptr;
    int (*getChannel)(Tcl_Interp*, char*, int, int*) = nullptr;
    Tcl_ObjCmdProc* soundCommand = nullptr;  // the command of every sound object
    std::string missing;  // empty when all were found
};

template <class Function>
void find(void* library, const char* name, Function& out, std::string& missing)
{
    void* address = library ? dlsym(library, name) : nullptr;
    if (!address) missing += missing.empty() ? name : std::string(", ") + name;
    out = reinterpret_cast<Function>(address);
}

const SnackRoutines& snackRoutines()
{
    static const SnackRoutines found = [] {
        SnackRoutines r;
        // The stub table points into the library that the interpreter loaded: that one, and
        // never one found by a path of our own, which could be another build of Snack.
        Dl_info where{};
        void* library = nullptr;
        if (dladdr(reinterpret_cast<void*>(Snack_GetSound), &where) && where.dli_fname)
            library = dlopen(where.dli_fname, RTLD_NOW | RTLD_NOLOAD);
        // The handle is kept: the library stays loaded as long as the process.
        find(library, "Snack_PowerSpectrum", r.powerSpectrum, r.missing);
        find(library, "GetSample", r.getSample, r.missing);
        find(library, "OpenLinkedFile", r.openLinkedFile, r.missing);
        find(library, "CloseLinkedFile", r.closeLinkedFile, r.missing);
        find(library, "GetWindowType", r.getWindowType, r.missing);
        find(library, "GetChannel", r.getChannel, r.missing);
        find(library, "SoundCmd", r.soundCommand, r.missing);
        return r;
    }();
    return found;
}

// Snack's parsers take a mutable string.
std::vector<char> mutableCopy(const char* text)
{
    return std::vector<char>(text, text + std::strlen(text) + 1);
}

// Puts the interpreter's result back as it was, whatever Snack's parsers left in it.
class KeptInterpState {
public:
    explicit KeptInterpState(Tcl_Interp* interp) : interp_(interp), state_(Tcl_SaveInterpState(interp, TCL_OK)) {}
    ~KeptInterpState() { Tcl_RestoreInterpState(interp_, state_); }
    KeptInterpState(const KeptInterpState&) = delete;
    KeptInterpState& operator=(const KeptInterpState&) = delete;

private:
    Tcl_Interp* interp_;
    Tcl_InterpState state_;
};

}  // namespace

struct NativeFrames::State {
    const SnackRoutines* snack = nullptr;
    Sound* sound = nullptr;
    int fftlen = 0;
    int nch = 1;
    int channel = 0;       // the channel read, or -1: the mean of all of them
    float preemph = 0.0f;
    std::int64_t length = 0;
    std::vector<float> window;
    std::vector<float> x;
    std::vector<float> samples;  // the frame's interleaved samples, one frame more at the end
    std::vector<float> values;
    bool linked = false;         // a -file sound, read through its file
    bool linkOpen = false;
    bool perSample = false;      // the link's buffer did not look as expected: GetSample only
    bool abandoned = false;
    SnackLinkedFileInfo link{};

    ~State()
    {
        if (!linkOpen) return;
        if (!abandoned) snack->closeLinkedFile(&link);
        else if (link.linkCh) Tcl_Close(nullptr, link.linkCh);  // its buffer is left behind
    }

    void read(std::int64_t first, std::int64_t count);
    void readLinked(int first, int count);
};

void NativeFrames::State::read(std::int64_t first, std::int64_t count)
{
    float* out = samples.data();
    if (linked) {
        readLinked(static_cast<int>(first), static_cast<int>(count));
        return;
    }
    // In memory the samples lie in blocks of FBLKSIZE floats.
    while (count > 0) {
        const std::int64_t block = first >> FEXP, offset = first & (FBLKSIZE - 1);
        const std::int64_t run = std::min<std::int64_t>(count, FBLKSIZE - offset);
        std::memcpy(out, sound->blocks[block] + offset, static_cast<std::size_t>(run) * sizeof(float));
        out += run;
        first += run;
        count -= run;
    }
}

void NativeFrames::State::readLinked(int first, int count)
{
    float* out = samples.data();
    while (count > 0) {
        const int buffered = link.buffer ? link.filePos + link.validSamples - first : 0;
        if (!perSample && link.buffer && first >= link.filePos && buffered > 0) {
            // GetSample reads the file a buffer at a time; what it has read is taken whole.
            const int run = std::min(count, buffered);
            std::memcpy(out, link.buffer + (first - link.filePos), static_cast<std::size_t>(run) * sizeof(float));
            out += run;
            first += run;
            count -= run;
            continue;
        }
        const float value = snack->getSample(&link, first);
        // The buffer is read directly only while it holds what GetSample returns.
        if (!perSample && !(link.buffer && first >= link.filePos && first < link.filePos + link.validSamples &&
                            std::memcmp(&link.buffer[first - link.filePos], &value, sizeof value) == 0))
            perSample = true;
        *out++ = value;
        ++first;
        --count;
    }
}

std::unique_ptr<NativeFrames> NativeFrames::open(Tcl_Interp* interp, const char* soundName,
                                                 const FrameSettings& settings, std::string& why)
{
    const SnackRoutines& snack = snackRoutines();
    if (!snack.missing.empty()) {
        why = "Snack's library does not export " + snack.missing;
        return nullptr;
    }
    const int n = settings.fftlen;
    if (!powerSpectrumLength(n)) {
        why = "FFT length " + std::to_string(n) + " is not one powerSpectrum takes";
        return nullptr;
    }
    KeptInterpState kept(interp);

    // The frame script calls the command of that name as it resolves here: it must be a
    // sound's own, not a procedure or another command in front of it. Snack_GetSound takes
    // whatever that command's data is for a sound, so it is asked only then.
    Tcl_CmdInfo command{};
    if (!Tcl_GetCommandInfo(interp, soundName, &command) || !command.isNativeObjectProc ||
        command.objProc != snack.soundCommand) {
        why = std::string("the command ") + soundName + " is not a Snack sound";
        return nullptr;
    }
    std::vector<char> name = mutableCopy(soundName);
    Sound* sound = Snack_GetSound(interp, name.data());
    if (!sound || command.objClientData != sound) {
        why = std::string("the command ") + soundName + " is not the Snack sound of that name";
        return nullptr;
    }

    auto state = std::make_unique<State>();
    State& st = *state;
    st.snack = &snack;
    st.sound = sound;
    st.fftlen = n;
    st.nch = sound->nchannels;
    st.length = sound->length;
    if (st.nch < 1 || st.length < 0 || (st.length + 2) * st.nch > INT_MAX) {
        why = "the sound has " + std::to_string(st.nch) + " channels of " + std::to_string(st.length) + " samples";
        return nullptr;
    }

    std::vector<char> windowName = mutableCopy(Tcl_GetString(settings.windowType));
    SnackWindowType windowType{};
    if (snack.getWindowType(interp, windowName.data(), &windowType) != TCL_OK) {
        why = std::string("Snack refuses the window type \"") + Tcl_GetString(settings.windowType) + "\"";
        return nullptr;
    }
    std::vector<char> channelName = mutableCopy(Tcl_GetString(settings.channel));
    if (snack.getChannel(interp, channelName.data(), st.nch, &st.channel) != TCL_OK) {
        why = std::string("Snack refuses the channel \"") + Tcl_GetString(settings.channel) + "\"";
        return nullptr;
    }
    // A mono sound is read from its only channel, whatever was asked.
    if (st.nch == 1) st.channel = 0;
    if (st.channel < -1 || st.channel >= st.nch) {
        why = "channel " + std::to_string(st.channel) + " of a sound of " + std::to_string(st.nch) + " channels";
        return nullptr;
    }
    double preemph = 0.0;
    if (Tcl_GetDoubleFromObj(nullptr, settings.preemph, &preemph) != TCL_OK) {
        why = std::string("pre-emphasis \"") + Tcl_GetString(settings.preemph) + "\" is not a number";
        return nullptr;
    }
    st.preemph = static_cast<float>(preemph);

    if (sound->storeType == SOUND_IN_FILE) {
        st.linked = true;
        if (snack.openLinkedFile(sound, &st.link) != TCL_OK) {
            why = "Snack cannot open the sound's file";
            return nullptr;
        }
        st.linkOpen = true;
    } else if (sound->storeType != SOUND_IN_MEMORY || sound->precision != SNACK_SINGLE_PREC ||
               (st.length > 0 && !sound->blocks)) {
        why = "the sound is stored in a way only powerSpectrum reads (store " + std::to_string(sound->storeType) +
              ", precision " + std::to_string(sound->precision) + ")";
        return nullptr;
    }

    // Room to spare: Snack's routines write into these without being told their size.
    const std::size_t room = 2 * static_cast<std::size_t>(n) + 2;
    st.window.assign(room, 0.0f);
    st.x.assign(room, 0.0f);
    st.samples.assign((static_cast<std::size_t>(n) + 1) * static_cast<std::size_t>(st.nch), 0.0f);
    st.values.assign(static_cast<std::size_t>(n / 2), 0.0f);
    Snack_InitWindow(st.window.data(), n, n, static_cast<int>(windowType));
    Snack_InitFFT(n);
    return std::unique_ptr<NativeFrames>(new NativeFrames(std::move(state)));
}

NativeFrames::NativeFrames(std::unique_ptr<State> state) : state_(std::move(state)) {}
NativeFrames::~NativeFrames() = default;

int NativeFrames::fftlen() const { return state_->fftlen; }
std::int64_t NativeFrames::length() const { return state_->length; }

void NativeFrames::prepare() { Snack_InitFFT(state_->fftlen); }

bool NativeFrames::isSound(Tcl_Interp* interp, const char* name) const
{
    const State& st = *state_;
    Tcl_CmdInfo command{};
    // Another sound made at the same address after this one was destroyed is told apart by
    // its shape, as far as that can be.
    return Tcl_GetCommandInfo(interp, name, &command) && command.isNativeObjectProc &&
           command.objProc == st.snack->soundCommand && command.objClientData == st.sound &&
           st.sound->length == st.length && st.sound->nchannels == st.nch;
}

void NativeFrames::abandon() { state_->abandoned = true; }

std::span<const float> NativeFrames::frame(std::int64_t start)
{
    State& st = *state_;
    const int n = st.fftlen, nch = st.nch;
    // The pre-emphasis reads the sample before each one, so the frame reads samples
    // start .. start + n: the last of them must exist.
    if (start < 0 || start >= st.length - n) return {};
    // powerSpectrum reads a file afresh for every frame, and GetSample's first read of a fresh
    // link within the file's first nch samples returns a later sample: its values for frames
    // starting there are not the file's, and only the command itself gives them.
    if (st.linked && start <= 1) return {};
    st.read(start * nch, static_cast<std::int64_t>(n + 1) * nch);

    // Single precision throughout, term by term as powerSpectrum computes it.
    const float pre = st.preemph;
    const float* s = st.samples.data();
    const float* win = st.window.data();
    float* x = st.x.data();
    if (st.channel == -1 && nch > 1) {
        for (int k = 0; k < n; ++k) {
            const float* at = s + static_cast<std::ptrdiff_t>(k) * nch;
            float sum = 0.0f;
            for (int c = 0; c < nch; ++c) sum += (at[c + nch] - pre * at[c]) * win[k];
            x[k] = sum / static_cast<float>(nch);
        }
    } else {
        const float* at = s + st.channel;
        for (int k = 0; k < n; ++k, at += nch) x[k] = (at[nch] - pre * at[0]) * win[k];
    }
    st.snack->powerSpectrum(x);
    for (int b = 0; b < n / 2; ++b) {
        const float magnitude = static_cast<float>(std::sqrt(static_cast<double>(x[b])));
        st.values[static_cast<std::size_t>(b)] = (0.0f + magnitude) / 1.0f;
    }
    return {st.values.data(), st.values.size()};
}

}  // namespace orvale
