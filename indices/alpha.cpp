#include "indices/alpha.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <type_traits>

namespace orvale {

namespace {

constexpr int bucketsPerOctave = 256;

// Buckets on a log scale: the binary exponent and the top 8 bits of the mantissa, so that
// keys grow with the value and every octave has the same number of them (subnormals too).
std::int64_t bucketKey(double v)
{
    // A normal double's bits are its exponent and then its mantissa: the same key, cheaply.
    if (v >= std::numeric_limits<double>::min())
        return static_cast<std::int64_t>(std::bit_cast<std::uint64_t>(v) >> 44) + 78 * bucketsPerOctave;
    int e = 0;
    const double m = std::frexp(v, &e);  // m in [0.5, 1)
    return (std::int64_t(e) + 1100) * bucketsPerOctave + std::int64_t((m - 0.5) * 2 * bucketsPerOctave);
}

std::optional<double> defined(double v)
{
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

}  // namespace

const char* alphaSettingsError(const AlphaSettings& s)
{
    const struct { const char* name; double value; } all[] = {
        {"adiMaxFreq", s.adiMaxFreq}, {"adiStep", s.adiStep}, {"adiDb", s.adiDb},
        {"biLo", s.biLo},             {"biHi", s.biHi},       {"anthroLo", s.anthroLo},
        {"anthroHi", s.anthroHi},     {"bioLo", s.bioLo},     {"bioHi", s.bioHi},
    };
    for (const auto& a : all)
        if (!std::isfinite(a.value)) return a.name;
    if (!(s.adiStep > 0)) return "adiStep";
    // Below that the histogram would reach past the range of a double anyway.
    if (s.adiDb < -1000) return "adiDb";
    return nullptr;
}

AlphaBands::AlphaBands(const AlphaSettings& s, double rate, int bins)
    : bins_(bins > 0 ? bins : 0), binKHz_(rate / (2.0 * bins_) / 1000.0)
{
    const double fftlen = 2.0 * bins_;
    auto freq = [&](int k) { return k * rate / fftlen; };
    // Bins are in [lo, hi) when lo <= f_k < hi; f_k grows with k.
    auto firstAtOrAbove = [&](double f) {
        int k = 0;
        while (k < bins_ && freq(k) < f) ++k;
        return k;
    };
    auto range = [&](double lo, double hi, int& first, int& end) {
        first = firstAtOrAbove(lo);
        end = std::max(first, firstAtOrAbove(hi));
    };
    range(s.biLo, s.biHi, biFirst_, biEnd_);
    range(s.anthroLo, s.anthroHi, anthroFirst_, anthroEnd_);
    range(s.bioLo, s.bioHi, bioFirst_, bioEnd_);

    adiDb_ = s.adiDb;
    adiRatio_ = std::pow(10.0, s.adiDb / 20.0);
    adiNone_ = !(s.adiDb < 0);
    const double octaves = -s.adiDb / 20.0 * std::log2(10.0);
    adiWindow_ = adiNone_ ? 0 : bucketsPerOctave * (static_cast<int>(std::ceil(octaves)) + 2);

    // Whole bands [jS, (j+1)S) up to adiMaxFreq; a band without bins is not a band here. The
    // band number stays a double: with a tiny step it need not fit an integer.
    // f_k and so j grow with k: each band's bins follow one another.
    double current = -1.0;
    for (int k = 0; k < bins_; ++k) {
        const double f = freq(k);
        double j = std::floor(f / s.adiStep);
        if (j * s.adiStep > f) j -= 1;
        if ((j + 1) * s.adiStep <= f) j += 1;
        if (!(j >= 0) || (j + 1) * s.adiStep > s.adiMaxFreq) continue;
        if (j != current) {
            current = j;
            adiBandFirst_.push_back(k);
            adiBandBins_.push_back(0);
        }
        ++adiBandBins_.back();
    }
}

AlphaAccumulator::AlphaAccumulator(const AlphaBands& bands)
    : bands_(&bands),
      sumA_(static_cast<std::size_t>(bands.bins_), 0.0),
      sumA2_(static_cast<std::size_t>(bands.bins_), 0.0),
      buckets_(bands.adiBandBins_.size() * static_cast<std::size_t>(bands.adiWindow_)),
      stored_(bands.adiWindow_ > 0 ? bands.adiBandBins_.size() : 0, 0)
{
}

void AlphaAccumulator::raiseTop(std::int64_t key)
{
    const std::int64_t w = bands_->adiWindow_;
    if (top_ >= 0 && key <= top_) return;
    // The buckets that fall out of the window hold cells too quiet ever to count again. Before
    // the first cell every bucket is empty already.
    if (top_ >= 0 && key - top_ < w) {
        for (std::int64_t k = top_ + 1; k <= key; ++k)
            for (std::size_t b = 0; b < stored_.size(); ++b) {
                Bucket& bucket = buckets_[b * static_cast<std::size_t>(w) + static_cast<std::size_t>(k % w)];
                stored_[b] -= bucket.n;
                bucket = Bucket{};
            }
    } else if (top_ >= 0) {
        std::fill(buckets_.begin(), buckets_.end(), Bucket{});
        std::fill(stored_.begin(), stored_.end(), 0);
    }
    top_ = key;
}

void AlphaAccumulator::reset()
{
    frames_ = 0;
    std::fill(sumA_.begin(), sumA_.end(), 0.0);
    std::fill(sumA2_.begin(), sumA2_.end(), 0.0);
    loudestE_ = restE_ = spreadE_ = 0.0;
    spoiledE_ = false;
    amax_ = 0.0;
    top_ = -1;
    std::fill(buckets_.begin(), buckets_.end(), Bucket{});
    std::fill(stored_.begin(), stored_.end(), 0);
}

void AlphaAccumulator::addFrame(std::span<const double> frame)
{
    add(frame.data(), std::min<int>(bands_->bins_, static_cast<int>(frame.size())));
}

void AlphaAccumulator::addFrame(std::span<const float> frame)
{
    add(frame.data(), std::min<int>(bands_->bins_, static_cast<int>(frame.size())));
}

template <class T>
void AlphaAccumulator::add(const T* in, int n)
{
    const AlphaBands& b = *bands_;
    ++frames_;
    double* const sumA = sumA_.data();
    double* const sumA2 = sumA2_.data();
    // The per-bin sums and the frame's energy, as four running sums so that the loop need not
    // wait on one, added up in a fixed order. Written out four at a time, the compiler keeps
    // each sum's order and still does two of them at once.
    double e4[4] = {}, m4[4] = {};
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const double a0 = in[i], a1 = in[i + 1], a2 = in[i + 2], a3 = in[i + 3];
        const double q0 = a0 * a0, q1 = a1 * a1, q2 = a2 * a2, q3 = a3 * a3;
        sumA[i] += a0;
        sumA[i + 1] += a1;
        sumA[i + 2] += a2;
        sumA[i + 3] += a3;
        sumA2[i] += q0;
        sumA2[i + 1] += q1;
        sumA2[i + 2] += q2;
        sumA2[i + 3] += q3;
        e4[0] += q0;
        e4[1] += q1;
        e4[2] += q2;
        e4[3] += q3;
    }
    // The loudest cell of every bin, not only of the ADI bands'; NaN is passed over, as by
    // std::max. A loop of its own: with the sums it would keep them from being paired.
    int k = 0;
    if constexpr (std::is_same_v<T, float>) {
        // A float that is not negative orders as its bits do, and integers the compiler takes
        // four at a time. A NaN with its sign clear has the largest bits of all: then the
        // frame is taken the plain way below. Anything negative loses to the 0 it starts from.
        std::int32_t top4[4] = {};
        for (; k + 4 <= n; k += 4)
            for (int j = 0; j < 4; ++j) {
                const std::int32_t bits = std::bit_cast<std::int32_t>(in[k + j]);
                top4[j] = top4[j] < bits ? bits : top4[j];
            }
        const std::int32_t top = std::max(std::max(top4[0], top4[1]), std::max(top4[2], top4[3]));
        if (top <= std::bit_cast<std::int32_t>(std::numeric_limits<float>::infinity())) {
            m4[0] = static_cast<double>(std::bit_cast<float>(top));
        } else {
            k = 0;
        }
    }
    for (; k + 4 <= n; k += 4)
        for (int j = 0; j < 4; ++j) {
            const double a = in[k + j];
            m4[j] = m4[j] < a ? a : m4[j];
        }
    for (; i < n; ++i) {
        const double a = in[i];
        const double a2 = a * a;
        sumA[i] += a;
        sumA2[i] += a2;
        e4[0] += a2;
        m4[0] = m4[0] < a ? a : m4[0];
    }
    const double energy = (e4[0] + e4[1]) + (e4[2] + e4[3]);
    const double loudest = std::max(std::max(m4[0], m4[1]), std::max(m4[2], m4[3]));
    if (!std::isfinite(energy)) {
        spoiledE_ = true;
    } else if (energy > loudestE_) {
        // Rescale to the new loudest frame; the old one joins the rest.
        if (loudestE_ > 0.0) {
            const double f = loudestE_ / energy;
            spreadE_ = f * (spreadE_ + (1.0 + restE_) * std::log(energy / loudestE_));
            restE_ = f * (1.0 + restE_);
        }
        loudestE_ = energy;
    } else if (energy > 0.0) {
        const double f = energy / loudestE_;
        restE_ += f;
        spreadE_ += f * std::log(loudestE_ / energy);
    }

    if (b.adiNone_ || buckets_.empty()) return;
    if (loudest > amax_) {
        amax_ = loudest;
        if (std::isfinite(amax_)) raiseTop(bucketKey(amax_));
    }
    if (!std::isfinite(amax_) || top_ < 0) return;
    // A cell at or below this now stays below the final threshold, which can only rise. It is
    // never negative, so a cell above it is above 0 as well.
    const double cutoff = amax_ * b.adiRatio_;
    const std::int64_t w = b.adiWindow_;
    const std::int64_t top = top_;
    // A key's place in the ring, counted back from the top's: no division per cell.
    const std::int64_t topSlot = top % w;
    const std::size_t nBands = b.adiBandBins_.size();
    for (std::size_t band = 0; band < nBands; ++band) {
        Bucket* const ring = buckets_.data() + band * static_cast<std::size_t>(w);
        const int first = b.adiBandFirst_[band];
        const int end = std::min(n, first + b.adiBandBins_[band]);
        std::uint64_t stored = 0;
        for (int k = first; k < end; ++k) {
            const double a = in[k];
            if (!(a > cutoff)) continue;
            // No cell is above the loudest, and none above the cutoff is below the window.
            const std::int64_t below = top - bucketKey(a);
            if (static_cast<std::uint64_t>(below) >= static_cast<std::uint64_t>(w)) continue;
            std::int64_t slot = topSlot - below;
            slot += slot < 0 ? w : 0;
            Bucket& bucket = ring[slot];
            bucket.lo = bucket.lo < a ? bucket.lo : a;
            bucket.hi = bucket.hi < a ? a : bucket.hi;
            ++bucket.n;
            ++stored;
        }
        stored_[band] += stored;
    }
}

AlphaIndices AlphaAccumulator::finish() const
{
    const AlphaBands& b = *bands_;
    AlphaIndices out;
    const double frames = static_cast<double>(frames_);

    // ADI and AEI: the share of each band's cells within adiDb of the loudest cell.
    const std::size_t nBands = b.adiBandBins_.size();
    std::vector<double> p(nBands, 0.0);
    if (!b.adiNone_ && amax_ > 0.0 && std::isfinite(amax_) && frames_ > 0) {
        const double threshold = amax_ * b.adiRatio_;
        auto above = [&](double v) {
            // Away from the threshold the product decides; near it, the definition's formula.
            if (v > threshold * (1 + 1e-9)) return true;
            if (v < threshold * (1 - 1e-9)) return false;
            return 20.0 * std::log10(v / amax_) > b.adiDb_;
        };
        const std::int64_t w = b.adiWindow_;
        // Buckets wholly below the threshold's hold nothing that counts, and those two keys or
        // more above it are wholly above it (a bucket is at most 1/256 of its value wide).
        // Keys are never negative: a window reaching below key 0 starts at 0.
        const std::int64_t thresholdKey = threshold > 0.0 ? bucketKey(threshold) : std::int64_t{-1};
        const std::int64_t first = std::max({std::int64_t{0}, top_ - w + 1, thresholdKey - 1});
        const std::int64_t careful = threshold > 0.0 ? thresholdKey + 1 : top_;
        for (std::size_t band = 0; band < nBands; ++band) {
            const Bucket* const ring = buckets_.data() + band * static_cast<std::size_t>(w);
            // What the ring holds, less what lies at or below the careful keys.
            std::uint64_t count = stored_[band];
            const std::int64_t low = std::max(std::int64_t{0}, top_ - w + 1);
            for (std::int64_t key = low, slot = low % w; key <= std::min(careful, top_); ++key) {
                count -= ring[slot].n;
                if (++slot == w) slot = 0;
            }
            for (std::int64_t key = first; key <= std::min(careful, top_); ++key) {
                const Bucket& bk = ring[key % w];
                if (bk.n == 0 || !above(bk.hi)) continue;
                if (above(bk.lo)) {
                    count += bk.n;
                } else if (bk.n == 2) {
                    count += 1;
                } else {
                    // The threshold falls inside the bucket: its largest cell counts, its
                    // smallest does not, the others in proportion to where it falls.
                    const double share = std::clamp((bk.hi - threshold) / (bk.hi - bk.lo), 0.0, 1.0);
                    count += 1 + static_cast<std::uint64_t>(std::llround(share * static_cast<double>(bk.n - 2)));
                    out.adiInterpolated += bk.n - 2;
                }
            }
            p[band] = static_cast<double>(count) / (frames * b.adiBandBins_[band]);
        }
    }
    double total = 0.0;
    for (double x : p) total += x;
    double adi = 0.0;
    if (total > 0.0) {
        double sum = 0.0;
        for (double x : p)
            if (x > 0.0) sum += x / total * std::log(x / total);
        adi = 0.0 - sum;
    }
    out.adi = adi;
    double aei = 0.0;
    if (total > 0.0) {
        std::vector<double> sorted = p;
        std::sort(sorted.begin(), sorted.end());
        const double n = static_cast<double>(sorted.size());
        double weighted = 0.0;
        for (std::size_t i = 0; i < sorted.size(); ++i) weighted += static_cast<double>(i + 1) * sorted[i];
        aei = 2.0 * weighted / (n * total) - (n + 1.0) / n;
    }
    out.aei = aei;

    if (frames_ == 0) return out;  // no frames: no means, so nothing else is defined

    // BI: the area of the mean level curve above its lowest point.
    {
        // Each bin's height above the lowest is taken on its own: summing the levels first and
        // subtracting n times the lowest can round below zero on a flat curve.
        const auto level = [&](int k) {
            const double mean = sumA2_[static_cast<std::size_t>(k)] / frames;
            return mean != 0.0 ? std::optional(10.0 * std::log10(mean)) : std::nullopt;
        };
        std::optional<double> lowest;
        for (int k = b.biFirst_; k < b.biEnd_; ++k)
            if (const auto m = level(k)) lowest = lowest ? std::min(*lowest, *m) : *m;
        double sum = 0.0;
        if (lowest)
            for (int k = b.biFirst_; k < b.biEnd_; ++k)
                if (const auto m = level(k)) sum += *m - *lowest;
        out.bi = lowest ? defined(sum * b.binKHz_) : std::optional(0.0);
    }
    // NDSI.
    {
        double anthro = 0.0, bio = 0.0;
        for (int k = b.anthroFirst_; k < b.anthroEnd_; ++k) anthro += sumA2_[static_cast<std::size_t>(k)] / frames;
        for (int k = b.bioFirst_; k < b.bioEnd_; ++k) bio += sumA2_[static_cast<std::size_t>(k)] / frames;
        if (anthro + bio != 0.0) out.ndsi = defined((bio - anthro) / (bio + anthro));
    }
    // Hf: entropy of the mean amplitude spectrum over every bin.
    {
        double total = 0.0;
        for (double a : sumA_) total += a / frames;
        if (b.bins_ > 1 && total != 0.0) {
            double sum = 0.0;
            for (double a : sumA_) {
                const double s = a / frames / total;
                if (s > 0.0) sum += s * std::log(s);
            }
            out.hf = defined(std::max(0.0, 0.0 - sum) / std::log(static_cast<double>(b.bins_)));
        }
    }
    // Ht: entropy of the frames' energies, from the running sums.
    if (frames_ > 1 && loudestE_ > 0.0 && !spoiledE_) {
        const double entropy = std::log1p(restE_) + spreadE_ / (1.0 + restE_);
        out.ht = defined(entropy / std::log(frames));
    }
    if (out.hf && out.ht) out.h = *out.hf * *out.ht;
    return out;
}

void AlphaMeans::add(const AlphaIndices& v)
{
    const std::optional<double>* all[] = {&v.adi, &v.aei, &v.bi, &v.ndsi, &v.hf, &v.ht, &v.h};
    for (int i = 0; i < 7; ++i) {
        if (!*all[i]) continue;
        sum_[i] += **all[i];
        ++count_[i];
    }
}

AlphaIndices AlphaMeans::mean() const
{
    AlphaIndices out;
    std::optional<double>* all[] = {&out.adi, &out.aei, &out.bi, &out.ndsi, &out.hf, &out.ht, &out.h};
    for (int i = 0; i < 7; ++i)
        if (count_[i] > 0) *all[i] = defined(sum_[i] / static_cast<double>(count_[i]));
    return out;
}

}  // namespace orvale
