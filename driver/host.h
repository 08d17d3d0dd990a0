#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driver/checked_allocator.h"
#include "spectrogram/frame_source.h"

struct Tcl_Interp;
struct Tcl_Obj;
struct Tcl_ObjType;

namespace orvale {

// The host interpreter, the only code that touches Tcl. Every script runs in the caller's
// current frame and namespace. A failing call throws TclFailure and leaves Tcl's own message
// as the result; a value we refuse throws RunError.
class Host {
public:
    explicit Host(Tcl_Interp* interp) : interp_(interp) {}

    void eval(const std::string& script);
    // The script's result as text, as an integer, as a double (and its text, when asked).
    std::string evalString(const std::string& script);
    int evalInt(const std::string& script);
    double evalDouble(const std::string& script, std::string* text = nullptr);
    // The result as a double truncated toward zero; refuses what no 32-bit integer holds,
    // naming the setting and the value as the script gave it.
    int evalTruncated(const std::string& script, const char* name);
    int truncated(double value, const char* name) const;

    // The text of array(element), read as a script would in the caller's frame, when it is
    // set and not an integer; nothing otherwise.
    std::optional<std::string> nonInteger(const char* array, const char* element) const;

    // Calls the sound's own command with "destroy": no script is built from its name.
    void destroySound(const std::string& command);
    void resetResult();

    Tcl_Interp* interp() const { return interp_; }

    // The command's return codes; fail() also sets the message.
    int ok() const;
    int failed() const;
    int fail(const std::string& message);

private:
    friend class ScriptFrames;
    std::string resultString() const;

    Tcl_Interp* interp_;
};

// What a stat of a path says, through Tcl's file system layer (the one Snack opens files
// through). error is 0 or the errno of the failed stat.
struct FileStatus {
    int error = 0;
    bool regular = false;
    bool directory = false;
    const char* kind = "";  // "a FIFO", "a device", ... for what is not a regular file
    std::int64_t size = 0;
    // Which file it is, and its last change: the same path may name another file later.
    std::uint64_t device = 0, inode = 0;
    std::int64_t mtime = 0;
};
FileStatus statFile(const std::string& path);

// 0, or the errno of an access check for reading; nothing is opened.
int accessForReading(const std::string& path);

// Up to `count` first bytes of a regular file; throws RunError naming the path when it cannot
// be read.
std::vector<unsigned char> readHead(const std::string& path, std::size_t count);

// "couldn't open \"path\": " and Tcl's text for errno.
std::string openFailure(const std::string& path, int error);

// Refuses, naming the path, what Snack must not be asked to open although the path can be
// read (st its status): a FIFO or a device would block it for good, and some headers crash its
// parser or give a sound of no samples.
void checkSoundContent(const std::string& path, const FileStatus& st);

// Frames from the command's own frame script: for each frame it sets i, evaluates the
// script (Snack's powerSpectrum behind the frame guard) and "unset lista", exactly as the
// host expects to see them. The scripts are kept as objects, compiled once per sound.
class ScriptFrames final : public FrameSource {
public:
    explicit ScriptFrames(Host& host);
    ~ScriptFrames() override;
    ScriptFrames(const ScriptFrames&) = delete;
    ScriptFrames& operator=(const ScriptFrames&) = delete;

    FrameRead read(std::int64_t startSample) override;
    // The frame whose start i already holds: the frame script and "unset lista" alone.
    FrameRead readSet();

    // While set, each read also leaves there the values exactly as the script gave them.
    void keepExact(std::vector<double>* values) { exact_ = values; }

    static const char kFrameScript[];

private:
    std::int32_t slowValue(Tcl_Obj* element) const;

    Host& host_;
    Tcl_Obj* setWord_;
    Tcl_Obj* iName_;
    Tcl_Obj* frameScript_;
    Tcl_Obj* unsetLista_;
    const Tcl_ObjType* doubleType_;  // null if this Tcl has no such type: every value then the slow way
    CheckedVector<std::int32_t> row_;
    std::vector<double>* exact_ = nullptr;
};

// A spectrum value as stored: truncated toward zero, saturated to 32 bits, NaN as 0.
std::int32_t toStored(double value);

}  // namespace orvale
