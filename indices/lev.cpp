#include "indices/lev.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace orvale {

namespace {

// Scratch of the edit distance, kept across the pairs of one call.
struct EditWork {
    std::vector<std::pair<int, std::uint32_t>> byValue;  // (class, position in a), sorted
    std::vector<int> symbols;                            // distinct classes of a, sorted
    std::vector<int> slot;                               // by class - lowest: its mask, or -1
    std::vector<std::uint64_t> masks;                    // one match mask per symbol
    std::vector<std::uint64_t> peq, vp, vn;
    // What prepare found about a.
    std::size_t words = 0;
    int lowest = 0;
    std::int64_t range = 0;
    bool bySlot = false, perSymbol = false;
};

std::uint64_t bit(std::uint32_t i) { return std::uint64_t{1} << (i % 64); }

// Everything about a that the columns need: its classes' masks, the first column. a is not
// empty.
void prepare(std::span<const int> a, EditWork& w)
{
    const std::size_t m = a.size();
    const std::size_t words = (m + 63) / 64;
    w.words = words;

    // Classes within a narrow range (the usual case): each class's mask found through a
    // table indexed by the class itself, no sorting and no search.
    const auto [lowest, highest] = std::minmax_element(a.begin(), a.end());
    const std::int64_t range = std::int64_t(*highest) - *lowest + 1;
    w.slot.clear();
    if (range <= std::int64_t(2 * m + 1024)) {
        w.slot.assign(static_cast<std::size_t>(range), -1);
        int symbols = 0;
        for (const int value : a) {
            int& slot = w.slot[static_cast<std::size_t>(value - *lowest)];
            if (slot < 0) slot = symbols++;
        }
        if (symbols > 256) w.slot.clear();  // memory stays linear: the general way
        else {
            w.masks.assign(static_cast<std::size_t>(symbols) * words, 0);
            for (std::size_t i = 0; i < m; ++i)
                w.masks[static_cast<std::size_t>(w.slot[static_cast<std::size_t>(a[i] - *lowest)]) * words + i / 64] |=
                    bit(static_cast<std::uint32_t>(i));
        }
    }
    const bool bySlot = !w.slot.empty();

    if (!bySlot) {
        w.byValue.resize(m);
        for (std::size_t i = 0; i < m; ++i) w.byValue[i] = {a[i], static_cast<std::uint32_t>(i)};
        std::sort(w.byValue.begin(), w.byValue.end());
        w.symbols.clear();
        for (const auto& [value, i] : w.byValue)
            if (w.symbols.empty() || w.symbols.back() != value) w.symbols.push_back(value);
    } else {
        w.byValue.clear();
    }

    // Few classes: a mask per class, made once. Many classes: each column's mask is made
    // from the positions of its class, so memory stays linear in any case.
    const bool perSymbol = bySlot || w.symbols.size() <= 256;
    if (perSymbol && !bySlot) {
        w.masks.assign(w.symbols.size() * words, 0);
        std::size_t s = 0;
        for (const auto& [value, i] : w.byValue) {
            if (w.symbols[s] != value) ++s;
            w.masks[s * words + i / 64] |= bit(i);
        }
    }
    w.peq.assign(words, 0);
    w.vp.assign(words, ~std::uint64_t{0});  // column 0: every step down is +1
    w.vn.assign(words, 0);
    w.lowest = *lowest;
    w.range = range;
    w.bySlot = bySlot;
    w.perSymbol = perSymbol;
}

// Bit-parallel edit distance (Myers, in Hyyro's blocked form): one bit per element of a holds
// the vertical step of the distance table's column, 64 rows per word, so a pair of 32768-bin
// rows costs 512 words per column instead of 32768 cells. The result is the table's corner.
int editDistance(std::span<const int> a, std::span<const int> b, EditWork& w)
{
    assert(a.size() < INT_MAX && b.size() < INT_MAX);
    if (a.empty()) return static_cast<int>(b.size());
    if (b.empty()) return static_cast<int>(a.size());
    prepare(a, w);
    const std::size_t m = a.size();
    const std::size_t words = w.words;
    const std::uint64_t last = std::uint64_t{1} << ((m - 1) % 64);
    const bool bySlot = w.bySlot, perSymbol = w.perSymbol;
    const std::int64_t lowest = w.lowest, range = w.range;

    int score = static_cast<int>(m);
    for (const int c : b) {
        const std::uint64_t* pm = w.peq.data();  // all zero unless c occurs in a
        auto lo = w.byValue.end(), hi = lo;
        if (bySlot) {
            const std::int64_t at = std::int64_t(c) - lowest;
            if (at >= 0 && at < range && w.slot[static_cast<std::size_t>(at)] >= 0)
                pm = w.masks.data() + static_cast<std::size_t>(w.slot[static_cast<std::size_t>(at)]) * words;
        } else if (perSymbol) {
            const auto sym = std::lower_bound(w.symbols.begin(), w.symbols.end(), c);
            if (sym != w.symbols.end() && *sym == c)
                pm = w.masks.data() + static_cast<std::size_t>(sym - w.symbols.begin()) * words;
        } else {
            lo = std::lower_bound(w.byValue.begin(), w.byValue.end(),
                                  std::pair<int, std::uint32_t>{c, 0});
            for (hi = lo; hi != w.byValue.end() && hi->first == c; ++hi)
                w.peq[hi->second / 64] |= bit(hi->second);
        }

        std::uint64_t hpCarry = 1, hnCarry = 0;  // row 0 grows by one per column
        for (std::size_t k = 0; k < words; ++k) {
            const std::uint64_t x = pm[k] | hnCarry;
            const std::uint64_t vp = w.vp[k], vn = w.vn[k];
            const std::uint64_t d0 = (((x & vp) + vp) ^ vp) | x | vn;
            std::uint64_t hp = vn | ~(d0 | vp);
            std::uint64_t hn = d0 & vp;
            if (k + 1 == words) {
                if (hp & last) ++score;
                else if (hn & last) --score;
            }
            const std::uint64_t hpOut = hp >> 63, hnOut = hn >> 63;
            hp = (hp << 1) | hpCarry;
            hn = (hn << 1) | hnCarry;
            hpCarry = hpOut;
            hnCarry = hnOut;
            w.vp[k] = hn | ~(d0 | hp);
            w.vn[k] = hp & d0;
        }

        for (auto it = lo; it != hi; ++it) w.peq[it->second / 64] = 0;
    }
    return score;
}

constexpr int kBatch = 4;

// kBatch distances side by side, rows[p] against rows[p + 1], each rows[p] prepared into
// ws[p] by slot, all rows of one length m > 0. Within a column each word waits on the
// carries of the one before; four pairs' chains at once keep the processor busy.
void batchDistances(const std::vector<int>* const* rows, EditWork* ws, int* out)
{
    const std::size_t m = rows[0]->size();
    const std::size_t words = ws[0].words;
    const std::uint64_t last = std::uint64_t{1} << ((m - 1) % 64);
    std::uint64_t* vps[kBatch];
    std::uint64_t* vns[kBatch];
    int score[kBatch];
    for (int p = 0; p < kBatch; ++p) {
        vps[p] = ws[p].vp.data();
        vns[p] = ws[p].vn.data();
        score[p] = static_cast<int>(m);
    }
    for (std::size_t j = 0; j < m; ++j) {
        const std::uint64_t* pm[kBatch];
        std::uint64_t hpCarry[kBatch], hnCarry[kBatch];
        for (int p = 0; p < kBatch; ++p) {
            const EditWork& w = ws[p];
            const std::int64_t at = std::int64_t((*rows[p + 1])[j]) - w.lowest;
            const int slot = at >= 0 && at < w.range ? w.slot[static_cast<std::size_t>(at)] : -1;
            pm[p] = slot >= 0 ? w.masks.data() + static_cast<std::size_t>(slot) * words : w.peq.data();
            hpCarry[p] = 1;
            hnCarry[p] = 0;
        }
        for (std::size_t k = 0; k < words; ++k)
            for (int p = 0; p < kBatch; ++p) {
                const std::uint64_t x = pm[p][k] | hnCarry[p];
                const std::uint64_t vp = vps[p][k], vn = vns[p][k];
                const std::uint64_t d0 = (((x & vp) + vp) ^ vp) | x | vn;
                std::uint64_t hp = vn | ~(d0 | vp);
                std::uint64_t hn = d0 & vp;
                if (k + 1 == words) {
                    if (hp & last) ++score[p];
                    else if (hn & last) --score[p];
                }
                const std::uint64_t hpOut = hp >> 63, hnOut = hn >> 63;
                hp = (hp << 1) | hpCarry[p];
                hn = (hn << 1) | hnCarry[p];
                hpCarry[p] = hpOut;
                hnCarry[p] = hnOut;
                vps[p][k] = hn | ~(d0 | hp);
                vns[p][k] = hp & d0;
            }
    }
    for (int p = 0; p < kBatch; ++p) out[p] = score[p];
}

}  // namespace

int levelClass(double x, double maximum, double classWidth)
{
    // The -1.0 keeps the maximum out of a class of its own above all others.
    const double q = x != maximum ? x / classWidth : x / classWidth - 1.0;
    const double t = std::trunc(q);
    // What the hardware conversion gives for NaN and out-of-range values; a cast would be undefined.
    if (!(t >= double(INT32_MIN) && t <= double(INT32_MAX))) return INT32_MIN;
    return static_cast<int>(t);
}

int levenshtein(std::span<const int> a, std::span<const int> b)
{
    EditWork w;
    return editDistance(a, b, w);
}

LevResult levIndices(const AciRowSource& aciRows, int classiLev)
{
    LevResult r;
    const int nIntervals = aciRows.rows();
    if (nIntervals <= 0) return r;
    const auto rows = static_cast<std::size_t>(nIntervals);
    const std::size_t bins = aciRows.bins() > 0 ? static_cast<std::size_t>(aciRows.bins()) : 0;

    std::vector<double> values(bins);
    double maximum = 0.0;
    double classWidth = 0.0;
    if (bins > 0) {
        // Value by value in row order, the first one as the start: a NaN there stays.
        for (std::size_t k = 0; k < rows; ++k) {
            aciRows.read(static_cast<int>(k), 0, values);
            for (std::size_t b = 0; b < bins; ++b)
                if ((k == 0 && b == 0) || values[b] > maximum) maximum = values[b];
        }
        classWidth = maximum / classiLev;
    }
    // A few rows of classes at a time: a long recording's classes are never held whole.
    std::vector<std::vector<int>> ring(kBatch + 1, std::vector<int>(bins));
    const auto classify = [&](std::size_t k, std::vector<int>& out) {
        if (bins == 0) return;
        aciRows.read(static_cast<int>(k), 0, values);
        for (std::size_t b = 0; b < bins; ++b) out[b] = levelClass(values[b], maximum, classWidth);
    };
    classify(0, ring[0]);

    r.lev.reserve(rows - 1);
    r.levDiff.reserve(rows > 1 ? rows - 2 : 0);
    const auto record = [&r](int lev) {
        if (!r.lev.empty()) {
            const int levDiff = std::abs(lev - r.lev.back());
            r.levDiff.push_back(levDiff);
            r.levDiffSum += levDiff;
        }
        r.lev.push_back(lev);
        r.levSum += lev;
    };
    EditWork work[kBatch];
    std::size_t k = 0;  // the pairs done
    while (k + 1 < rows) {
        if (bins > 0 && rows - 1 - k >= std::size_t(kBatch)) {
            for (int p = 1; p <= kBatch; ++p) classify(k + static_cast<std::size_t>(p), ring[static_cast<std::size_t>(p)]);
            bool bySlot = true;
            for (int p = 0; p < kBatch && bySlot; ++p) {
                prepare(ring[static_cast<std::size_t>(p)], work[p]);
                bySlot = work[p].bySlot;
            }
            if (bySlot) {
                const std::vector<int>* pairRows[kBatch + 1];
                for (int p = 0; p <= kBatch; ++p) pairRows[p] = &ring[static_cast<std::size_t>(p)];
                int lev[kBatch];
                batchDistances(pairRows, work, lev);
                for (const int d : lev) record(d);
            } else {
                for (std::size_t p = 0; p < std::size_t(kBatch); ++p) record(editDistance(ring[p], ring[p + 1], work[0]));
            }
            ring[0].swap(ring[kBatch]);
            k += kBatch;
        } else {
            classify(k + 1, ring[1]);
            record(editDistance(ring[0], ring[1], work[0]));
            ring[0].swap(ring[1]);
            ++k;
        }
    }
    r.levRapp = r.levSum != 0.0 ? r.levDiffSum / r.levSum : 0.0;
    return r;
}

LevResult levIndices(std::span<const double> aciRows, int nIntervals, int nBins, int classiLev)
{
    return levIndices(RowsInMemory(aciRows, nIntervals, nBins), classiLev);
}

}  // namespace orvale
