/*
 * Wraps a Tcl interpreter: it evaluates scripts and reads their results as strings, doubles or
 * 32-bit integers, turning Tcl errors into TclFailure and range problems into RunError.
 * ScriptFrames reads one frame at a time by setting the variable i and evaluating a fixed frame
 * script that asks the sound's powerSpectrum for a list. It converts that list into truncated
 * 32-bit values kept in a reused row, and optionally into exact doubles. The file helpers stat a
 * sound file, test it and read its head through Tcl's filesystem layer, turning failures into
 * messages that name the path.
 */
#include "driver/host.h"

#include <cerrno>
#include <cmath>
#include <cstdint>

#include <sys/stat.h>
#include <unistd.h>

#include <tcl.h>


#include "driver/run_error.h"
#include "driver/sound_header.h"

namespace orvale {

namespace {

// Returns an object holding one reference, owned by ScriptFrames until its destructor releases it.
Tcl_Obj* kept(const char* text)
{
    Tcl_Obj* obj = Tcl_NewStringObj(text, -1);
    Tcl_IncrRefCount(obj);
    return obj;
}

}  // namespace

std::int32_t toStored(double value)
{
    // Saturates instead of wrapping, and truncates toward zero: 3e9 gives INT32_MAX, 3.9 gives 3
    // and -3.9 gives -3. NaN fails both comparisons, which is why its test comes after them.
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    if (value != value) return 0;  // NaN
    return static_cast<std::int32_t>(value);
}

void Host::eval(const std::string& script)
{
    // Tcl's message stays in the interpreter result for whoever catches TclFailure.
    if (Tcl_Eval(interp_, script.c_str()) != TCL_OK) throw TclFailure{};
}

std::string Host::resultString() const
{
    int length = 0;
    const char* text = Tcl_GetStringFromObj(Tcl_GetObjResult(interp_), &length);
    return std::string(text, static_cast<std::size_t>(length));
}

std::string Host::evalString(const std::string& script)
{
    eval(script);
    return resultString();
}

double Host::evalDouble(const std::string& script, std::string* text)
{
    eval(script);
    double value = 0;
    if (Tcl_GetDoubleFromObj(interp_, Tcl_GetObjResult(interp_), &value) != TCL_OK) throw TclFailure{};
    // The text is taken only after the number has parsed, so the caller gets both or an exception.
    if (text) *text = resultString();
    return value;
}

int Host::evalInt(const std::string& script)
{
    eval(script);
    int value = 0;
    if (Tcl_GetIntFromObj(interp_, Tcl_GetObjResult(interp_), &value) != TCL_OK) throw TclFailure{};
    return value;
}

int Host::truncated(double value, const char* name) const
{
    // A cast of NaN, of an infinity or of anything past 2^31 is undefined: refuse it instead.
    const double t = std::trunc(value);
    // Example: 2147483647.9 truncates to 2147483647 and passes, while 2147483648.0, an infinity or
    // NaN throw, with the message quoting the interpreter result.
    if (!(t >= INT32_MIN && t <= INT32_MAX))
        throw RunError(std::string(name) + ": value " + resultString() +
                       " is out of range (it must fit a 32-bit integer)");
    return static_cast<int>(t);  // truncates toward zero, as the host expects
}

int Host::evalTruncated(const std::string& script, const char* name)
{
    return truncated(evalDouble(script), name);
}

std::optional<std::string> Host::nonInteger(const char* array, const char* element) const
{
    Tcl_Obj* value = Tcl_GetVar2Ex(interp_, array, element, 0);
    int whole = 0;
    // No interpreter is passed, so a failed integer parse leaves no message. An unset variable and
    // a whole number both give nullopt, while a value such as 512.0 gives its text.
    if (!value || Tcl_GetIntFromObj(nullptr, value, &whole) == TCL_OK) return std::nullopt;
    return std::string(Tcl_GetString(value));
}

void Host::destroySound(const std::string& command)
{
    // The sound's command is called with its words as objects and is never parsed as a script.
    Tcl_Obj* words[2] = {Tcl_NewStringObj(command.c_str(), static_cast<int>(command.size())),
                         Tcl_NewStringObj("destroy", -1)};
    for (Tcl_Obj* w : words) Tcl_IncrRefCount(w);
    const int code = Tcl_EvalObjv(interp_, 2, words, 0);
    for (Tcl_Obj* w : words) Tcl_DecrRefCount(w);
    if (code != TCL_OK) throw TclFailure{};
}

void Host::resetResult() { Tcl_ResetResult(interp_); }

int Host::ok() const { return TCL_OK; }

int Host::failed() const { return TCL_ERROR; }

int Host::fail(const std::string& message)
{
    // Sets the message as the result and returns the error code, so a command procedure can return
    // it directly.
    Tcl_SetObjResult(interp_, Tcl_NewStringObj(message.c_str(), static_cast<int>(message.size())));
    return TCL_ERROR;
}

const char ScriptFrames::kFrameScript[] =
    "if { $i < [expr $sndLen - $v(fftlen)] }  {set lista [$snd powerSpectrum -start $i -end [expr "
    "$i + $v(fftlen) - 1] \t\t\t\t\t\t\t\t\t-fftlen $v(fftlen) -winlen $v(fftlen) -windowtype "
    "$v(wintype) \t\t\t\t\t\t\t\t\t-preemph $v(preemph) \t\t\t\t\t\t\t\t\t-channel $v(channel)]}";

ScriptFrames::ScriptFrames(Host& host)
    : host_(host),
      setWord_(kept("set")),
      iName_(kept("i")),
      frameScript_(kept(kFrameScript)),
      unsetLista_(kept("unset lista")),
      doubleType_(Tcl_GetObjType("double"))
{
}

ScriptFrames::~ScriptFrames()
{
    for (Tcl_Obj* obj : {setWord_, iName_, frameScript_, unsetLista_}) Tcl_DecrRefCount(obj);
}

// A value outside the common case: not a double yet, NaN, or beyond 32 bits.
std::int32_t ScriptFrames::slowValue(Tcl_Obj* element) const
{
    // A non-NaN double is read straight from its internal form; NaN and other types go through
    // Tcl's own parsing, and a parse failure throws TclFailure.
    if (doubleType_ && element->typePtr == doubleType_ && !std::isnan(element->internalRep.doubleValue))
        return toStored(element->internalRep.doubleValue);
    double value = 0;
    if (Tcl_GetDoubleFromObj(host_.interp_, element, &value) != TCL_OK) throw TclFailure{};
    return toStored(value);
}

FrameRead ScriptFrames::read(std::int64_t startSample)
{
    Tcl_Interp* const interp = host_.interp_;
    // "set i START" as one command call: the same effect as the script, without parsing it.
    Tcl_Obj* words[3] = {setWord_, iName_, Tcl_NewWideIntObj(startSample)};
    Tcl_IncrRefCount(words[2]);
    const int code = Tcl_EvalObjv(interp, 3, words, 0);
    Tcl_DecrRefCount(words[2]);
    if (code != TCL_OK) throw TclFailure{};
    return readSet();
}

FrameRead ScriptFrames::readSet()
{
    Tcl_Interp* const interp = host_.interp_;
    // The frame script calls powerSpectrum only while i is below sndLen minus fftlen, and its
    // result is the interpreter result parsed below.
    if (Tcl_EvalObjEx(interp, frameScript_, 0) != TCL_OK) throw TclFailure{};

    int count = 0;
    Tcl_Obj** elements = nullptr;
    // Snack answers a frame it cannot read (its file gone since the sound opened) with the
    // reason as an ordinary result: that text says more than the list parser's complaint.
    if (Tcl_ListObjGetElements(nullptr, Tcl_GetObjResult(interp), &count, &elements) != TCL_OK)
        throw RunError("expected a list of values but got: " + host_.resultString().substr(0, 200));
    // row_ is reused across reads; the returned span points into it and is valid until the next
    // read.
    row_.resize(static_cast<std::size_t>(count));
    std::int32_t* const values = row_.data();
    const Tcl_ObjType* const doubleType = doubleType_;
    // Snack's values are doubles already, nearly always inside 32 bits: those are read and
    // truncated on the spot, anything else takes the careful way.
    for (int e = 0; e < count; ++e) {
        Tcl_Obj* element = elements[e];
        if (doubleType && element->typePtr == doubleType) {
            const double d = element->internalRep.doubleValue;
            if (std::fabs(d) < 2147483648.0) {
                // Below 2^31 in magnitude, the cast truncates toward zero without overflow, as
                // toStored would: 12.7 gives 12 and -0.5 gives 0.
                values[e] = static_cast<std::int32_t>(d);
                continue;
            }
        }
        values[e] = slowValue(element);
    }
    // When exact_ is set, the same elements are also kept as full doubles next to the truncated
    // row.
    if (exact_) {
        exact_->resize(static_cast<std::size_t>(count));
        for (int e = 0; e < count; ++e)
            if (Tcl_GetDoubleFromObj(interp, elements[e], &(*exact_)[static_cast<std::size_t>(e)]) != TCL_OK)
                throw TclFailure{};
    }
    // The guard's refusal is an empty result and no lista to unset: Tcl's message says so.
    if (Tcl_EvalObjEx(interp, unsetLista_, 0) != TCL_OK) {
        // An empty list together with a failed unset means the guard refused this start, so the
        // read returns an empty row flagged true instead of an error.
        if (count == 0) return {{}, true};
        // Any other failed unset is an error.
        throw TclFailure{};
    }
    return {std::span<const std::int32_t>(values, static_cast<std::size_t>(count)), false};
}

namespace {

// A path as a Tcl object, released on every return.
class PathObj {
public:
    explicit PathObj(const std::string& path) : obj_(Tcl_NewStringObj(path.c_str(), static_cast<int>(path.size())))
    {
        Tcl_IncrRefCount(obj_);
    }
    ~PathObj() { Tcl_DecrRefCount(obj_); }
    PathObj(const PathObj&) = delete;
    PathObj& operator=(const PathObj&) = delete;
    Tcl_Obj* get() const { return obj_; }

private:
    Tcl_Obj* obj_;
};

const char* kindOf(unsigned mode)
{
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISDIR(mode)) return "a directory";
    return "not a plain file";
}

}  // namespace

FileStatus statFile(const std::string& path)
{
    PathObj p(path);
    // Tcl allocates the stat buffer at the size it expects, and the buffer is released with
    // Tcl_Free on both paths.
    Tcl_StatBuf* st = Tcl_AllocStatBuf();
    FileStatus status;
    if (Tcl_FSStat(p.get(), st) != 0) {
        // A failure that leaves errno at zero still reports ENOENT, so a failed stat always
        // carries a non-zero error.
        status.error = Tcl_GetErrno() ? Tcl_GetErrno() : ENOENT;
    } else {
        const unsigned mode = Tcl_GetModeFromStat(st);
        status.regular = S_ISREG(mode);
        status.directory = S_ISDIR(mode);
        status.kind = kindOf(mode);
        status.size = static_cast<std::int64_t>(Tcl_GetSizeFromStat(st));
        // Tcl's own accessors cut the inode to 32 bits.
        status.device = static_cast<std::uint64_t>(st->st_dev);
        status.inode = static_cast<std::uint64_t>(st->st_ino);
        status.mtime = static_cast<std::int64_t>(Tcl_GetModificationTimeFromStat(st));
    }
    Tcl_Free(reinterpret_cast<char*>(st));
    return status;
}

int accessForReading(const std::string& path)
{
    PathObj p(path);
    // Returns 0 when the path is readable, otherwise the errno value, or ENOENT when none was set.
    if (Tcl_FSAccess(p.get(), R_OK) == 0) return 0;
    return Tcl_GetErrno() ? Tcl_GetErrno() : ENOENT;
}

std::string openFailure(const std::string& path, int error)
{
    return "couldn't open \"" + path + "\": " + Tcl_ErrnoMsg(error);
}

void checkSoundContent(const std::string& path, const FileStatus& st)
{
    // Only regular files reach the header check, so a FIFO or device is refused before readHead
    // opens it.
    if (!st.regular) throw RunError("couldn't open \"" + path + "\": not a regular file (" + st.kind + ")");
    const std::string problem =
        soundHeaderProblem(readHead(path, kSoundHeaderBytes), static_cast<std::uint64_t>(st.size));
    if (!problem.empty()) throw RunError(path + ": " + problem);
}

std::vector<unsigned char> readHead(const std::string& path, std::size_t count)
{
    PathObj p(path);
    // Opened without an interpreter, so a failure leaves no message and errno is used instead.
    Tcl_Channel chan = Tcl_FSOpenFileChannel(nullptr, p.get(), "r", 0);
    if (!chan) throw RunError(openFailure(path, Tcl_GetErrno() ? Tcl_GetErrno() : EIO));
    std::vector<unsigned char> head(count);
    int got = -1;
    // Binary translation gives the raw bytes, with no end-of-line or encoding conversion. If it
    // cannot be set, got stays -1 and the read is reported as failed.
    if (Tcl_SetChannelOption(nullptr, chan, "-translation", "binary") == TCL_OK)
        got = Tcl_Read(chan, reinterpret_cast<char*>(head.data()), static_cast<int>(count));
    // errno is read before Tcl_Close, which could change it.
    const int error = Tcl_GetErrno();
    Tcl_Close(nullptr, chan);
    if (got < 0) throw RunError(path + ": " + Tcl_ErrnoMsg(error ? error : EIO));
    // A file shorter than count gives a shorter head.
    head.resize(static_cast<std::size_t>(got));
    return head;
}

}  // namespace orvale
