#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include <tcl.h>

namespace orvale {

// What the frame script hands to powerSpectrum, as the host holds it.
struct FrameSettings {
    int fftlen = 0;
    Tcl_Obj* windowType = nullptr;
    Tcl_Obj* preemph = nullptr;
    Tcl_Obj* channel = nullptr;
};

// The values Snack's powerSpectrum gives for one frame of a sound, computed with Snack's own
// routines from the library the interpreter loaded: the window and the FFT tables made once,
// the samples read in blocks, the arithmetic in float as powerSpectrum does it.
class NativeFrames {
public:
    // Null, with the reason in `why`, wherever the values could not be Snack's own exactly:
    // not a Snack sound object, settings Snack would resolve otherwise or refuse, a sound
    // stored in a way this code does not read. Leaves the interpreter's result as it was.
    static std::unique_ptr<NativeFrames> open(Tcl_Interp* interp, const char* sound,
                                              const FrameSettings& settings, std::string& why);
    ~NativeFrames();
    NativeFrames(const NativeFrames&) = delete;
    NativeFrames& operator=(const NativeFrames&) = delete;

    // The fftlen/2 values of the frame whose first sample is `start`. Empty where only
    // powerSpectrum itself gives them: a frame the guard refuses (start < 0 or start >=
    // length - fftlen), a frame at 0 or 1 of a -file sound. The span lives until the next call.
    std::span<const float> frame(std::int64_t start);

    // Snack's FFT tables are shared by all its callers: any powerSpectrum call in between
    // leaves them at its own length. Makes them this sound's again.
    void prepare();

    int fftlen() const;
    std::int64_t length() const;

    // Whether the command of that name, as it resolves now, is still this very sound: host
    // code run between frames may have destroyed, renamed or replaced it.
    bool isSound(Tcl_Interp* interp, const char* name) const;
    // The sound is gone: its file is closed without asking it, whose data may be freed.
    void abandon();

    struct State;

private:
    explicit NativeFrames(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace orvale
