/*
 * Keeps, for each watched file, the alpha indices of the intervals the command reads, built from
 * the frames it hands to a sink, for alphaRun to collect later. watch arms a Watched for a file
 * identity, and begin attaches it when the command opens that same file. After that, the settings,
 * interval and frame calls feed one reusable accumulator, and each finished interval is stored
 * under its start and count. end detaches the sink, and collect hands results over only from a
 * detached watch whose settings and rate match. A watch replaced or collected while attached is
 * marked retired and removed only at end, so a sink the command still holds stays alive.
 */
#include "driver/alpha_watch.h"

#include <algorithm>
#include <map>
#include <new>
#include <utility>

#include <tcl.h>

#include "driver/host.h"

namespace orvale {

namespace {

// Gives nullopt for a path that fails stat or is not a regular file, so begin never attaches to
// one.
std::optional<FileIdentity> identityOf(const std::string& path)
{
    const FileStatus st = statFile(path);
    if (st.error || !st.regular) return std::nullopt;
    return FileIdentity{st.device, st.inode, st.size, st.mtime};
}

}  // namespace

// One watched file: a sink while the command reads it, its intervals' indices once whole.
class AlphaWatch::Watched final : public FrameSink {
public:
    Watched(const FileIdentity& file, const FrameSettingsText& frames, const AlphaSettings& settings, double rate)
        : file_(file), frames_(frames), settings_(settings), rate_(rate), bands_(settings, rate, frames.fftlen / 2)
    {
    }

    bool is(const FileIdentity& file) const { return file == file_; }
    bool sameRun(const FrameSettingsText& frames, const AlphaSettings& s, double rate) const
    {
        // The rate is compared as an exact double.
        return frames == frames_ && rate == rate_ && s == settings_;
    }

    // A sound of the command opened from the file: what an earlier one left is forgotten.
    void attach()
    {
        attached_ = true;
        // matched_ stays false until settings() arrives for this sound, so frames before it are
        // dropped.
        matched_ = false;
        open_ = false;
        done_.clear();
    }
    void detach() { attached_ = false; }
    bool attached() const { return attached_; }
    bool retired = false;  // collected while the command still reads it: goes at end()

    const AlphaIndices* result(const AlphaInterval& iv) const
    {
        const auto it = done_.find({iv.start, iv.count});
        return it == done_.end() ? nullptr : &it->second;
    }

    void settings(const FrameSettings& s) noexcept override
    {
        try {
            // Null setting objects never match, and Tcl_GetString is reached only for non-null
            // ones; any bad_alloc counts as a mismatch, since the sink may not throw.
            matched_ = s.fftlen == frames_.fftlen && s.windowType && s.preemph && s.channel &&
                       frames_.windowType == Tcl_GetString(s.windowType) && frames_.preemph == Tcl_GetString(s.preemph) &&
                       frames_.channel == Tcl_GetString(s.channel);
        } catch (const std::bad_alloc&) {
            matched_ = false;
        }
        // A change of settings in the middle of an interval abandons that interval.
        if (!matched_) open_ = false;
    }

    void interval(std::int64_t startFrame, std::int64_t count) noexcept override
    {
        open_ = false;  // one not finished is not whole
        // An empty or negative interval opens nothing; collect gives zero-count results itself.
        if (count <= 0 || startFrame < 0) return;
        // One accumulator, emptied for each interval: no allocation per interval.
        try {
            if (!acc_) acc_.emplace(bands_);
            else acc_->reset();
        } catch (const std::bad_alloc&) {
            // If the accumulator cannot be made, the interval stays closed and its frames are
            // ignored.
            return;
        }
        open_ = true;
        start_ = startFrame;
        count_ = count;
        next_ = startFrame;
    }

    void frame(std::int64_t startSample, std::span<const float> values) noexcept override { add(startSample, values); }
    void frame(std::int64_t startSample, std::span<const double> values) noexcept override { add(startSample, values); }

private:
    // The next frame of the interval being read, with a value per bin; anything else leaves
    // the interval without it, so not whole.
    template <class T>
    void add(std::int64_t startSample, std::span<const T> values) noexcept
    {
        if (!open_) return;
        // Example: with fftlen 512, start 3 and count 2, frames must arrive at samples 1536 and
        // then 2048, with 256 values each. A skipped, repeated or out-of-order frame closes the
        // interval for good.
        if (!matched_ || values.size() != static_cast<std::size_t>(frames_.fftlen / 2) ||
            startSample != next_ * static_cast<std::int64_t>(frames_.fftlen)) {
            open_ = false;
            return;
        }
        acc_->addFrame(values);
        // After the last frame, next_ equals start_+count_ (5 in the example) and the result is
        // stored; a later read of the same interval overwrites it.
        if (++next_ < start_ + count_) return;
        open_ = false;
        try {
            // A result that cannot be stored is dropped, which makes collect give nothing for any
            // request containing that interval.
            done_.insert_or_assign({start_, count_}, acc_->finish());
        } catch (const std::bad_alloc&) {
        }
    }

    FileIdentity file_;
    FrameSettingsText frames_;
    AlphaSettings settings_;
    double rate_;
    AlphaBands bands_;
    bool attached_ = false;
    bool matched_ = false;
    std::optional<AlphaAccumulator> acc_;
    bool open_ = false;  // acc_ holds the frames so far of the interval being read
    std::int64_t start_ = 0, count_ = 0, next_ = 0;
    // Keyed by start and count, so an interval read twice keeps one entry.
    std::map<std::pair<std::int64_t, std::int64_t>, AlphaIndices> done_;
};

AlphaWatch::AlphaWatch() = default;
AlphaWatch::~AlphaWatch() = default;

void AlphaWatch::watch(const FileIdentity& file, const FrameSettingsText& frames, const AlphaSettings& settings,
                       double rate)
{
    // Allocated before the list is touched, so a failing allocation leaves earlier watches as they
    // were.
    auto fresh = std::make_unique<Watched>(file, frames, settings, rate);
    for (auto& w : watched_)
        if (w->is(file) && !w->retired) {
            // One the command is reading goes when it is done with it.
            if (w->attached()) w->retired = true;
            else w = nullptr;
        }
    std::erase(watched_, nullptr);
    watched_.push_back(std::move(fresh));
}

std::optional<std::vector<AlphaIndices>> AlphaWatch::collect(const FileIdentity& file, const FrameSettingsText& frames,
                                                             const AlphaSettings& settings, double rate,
                                                             std::span<const AlphaInterval> intervals)
{
    const auto it = std::find_if(watched_.begin(), watched_.end(),
                                 [&](const auto& w) { return w->is(file) && !w->retired; });
    if (it == watched_.end()) return std::nullopt;
    Watched& w = **it;
    std::optional<std::vector<AlphaIndices>> out;
    // An attached watch is still being read and may hold partial results, so nothing is handed
    // over from it.
    if (!w.attached() && w.sameRun(frames, settings, rate)) {
        out.emplace();
        out->reserve(intervals.size());
        for (const AlphaInterval& iv : intervals) {
            if (iv.count == 0) {
                // No frames: what an accumulator that saw none gives.
                out->push_back(AlphaAccumulator(AlphaBands(settings, rate, frames.fftlen / 2)).finish());
                continue;
            }
            const AlphaIndices* r = w.result(iv);
            // One interval that was not read whole empties the whole answer, because results come
            // all or none.
            if (!r) {
                out.reset();
                break;
            }
            out->push_back(*r);
        }
    }
    if (w.attached()) w.retired = true;
    else watched_.erase(it);
    return out;
}

FrameSink* AlphaWatch::begin(const std::string& path) noexcept
{
    try {
        // Exceptions are caught and turned into null, as the command's run must not see them.
        if (watched_.empty()) return nullptr;
        const std::optional<FileIdentity> file = identityOf(path);
        if (!file) return nullptr;
        for (auto& w : watched_)
            if (w->is(*file) && !w->retired && !w->attached()) {
                w->attach();
                return w.get();
            }
    } catch (const std::exception&) {
    }
    return nullptr;
}

void AlphaWatch::end(FrameSink* sink) noexcept
{
    for (auto it = watched_.begin(); it != watched_.end(); ++it)
        if (static_cast<FrameSink*>(it->get()) == sink) {
            (*it)->detach();
            // A retired watch was waiting only for this end. Erasing it frees the sink, so the
            // caller may not use the pointer afterwards.
            if ((*it)->retired) watched_.erase(it);
            return;
        }
}

}  // namespace orvale
