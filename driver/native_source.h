#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/checked_allocator.h"
#include "driver/frame_watch.h"
#include "driver/host.h"
#include "driver/native_frames.h"
#include "spectrogram/frame_source.h"

namespace orvale {

// Frames computed with Snack's own routines where that gives exactly what the frame script
// gives, and from the script everywhere else. The first frames of the sound are read from the
// script and computed natively as well; any value that differs, or a sound or setting the
// native computation cannot follow, leaves the whole sound to the script. The host sees what
// the script leaves: i at each frame's start, lista unset, the same failures.
class NativeSource final : public FrameSource {
public:
    // checkFrames: how many frames are computed both ways and compared before the native
    // values are used alone (at least 1).
    NativeSource(Host& host, ScriptFrames& script, int checkFrames);
    ~NativeSource() override;

    FrameRead read(std::int64_t startSample) override;

    // "native" once the native values are used, "script" once the sound is left to the
    // script, empty before the first frame; why() says why it was left to the script.
    const char* engine() const;
    const std::string& why() const { return why_; }

    // Where the frames' values go as well, while they are the native ones or the script's
    // exact values (null: nowhere).
    void setSink(FrameSink* sink) { sink_ = sink; }

private:
    enum class Stage { first, checking, native, script };

    void open();
    std::string tracesOnI();
    FrameRead scriptFrame(std::int64_t startSample);
    void compare(std::int64_t startSample);
    bool soundGone();
    void leave(std::string why);
    void watch(bool on);
    static char* onChange(ClientData data, Tcl_Interp*, const char*, const char*, int);

    Host& host_;
    ScriptFrames& script_;
    int checkFrames_;
    int checked_ = 0;
    Stage stage_ = Stage::first;
    std::string why_;
    std::unique_ptr<NativeFrames> native_;
    std::string sound_;             // the sound's command, as the frame script names it
    std::int64_t next_ = -1;        // the start that continues the interval being read
    std::vector<double> exact_;     // the script's values as it gave them, while checking
    CheckedVector<std::int32_t> row_;
    Tcl_Obj* iName_;
    bool watching_ = false;
    bool changed_ = false;  // a write or unset the native frames did not follow
    FrameSink* sink_ = nullptr;
};

// The sink of a companion package that watches the sound's file, if one does; let go of when
// the sound ends.
class WatchedSound {
public:
    WatchedSound(Host& host, const std::string& path);
    ~WatchedSound();
    WatchedSound(const WatchedSound&) = delete;
    WatchedSound& operator=(const WatchedSound&) = delete;
    FrameSink* sink() const { return sink_; }

private:
    FrameWatch* watch_ = nullptr;
    FrameSink* sink_ = nullptr;
};

// The frames to compare when the host's v(engine) is "native" (its v(engineCheck), 1 when
// unset); nothing otherwise, and then the run is the script's alone.
std::optional<int> nativeRequested(Host& host);

// Appends {sndName engine why} to the host's engineUsed, only if the host has that variable.
void reportEngine(Host& host, const std::string& sndName, const NativeSource& source);

}  // namespace orvale
