#include "indices/log_lanes.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#if defined(ORVALE_LOG_LANES)
namespace {

// Each value's lane result and whether the lanes took it.
void lanes(int width, const std::vector<double>& x, std::vector<double>& got, std::vector<bool>& taken)
{
    const orvale::logLanes::LanesAt at = width == 8 ? orvale::logLanes::log8At : orvale::logLanes::log4At;
    const auto w = static_cast<std::size_t>(width);
    got.assign(x.size(), 0.0);
    taken.assign(x.size(), false);
    for (std::size_t k = 0; k + w <= x.size(); k += w) {
        unsigned done = 0;
        at(x.data() + k, got.data() + k, done);
        for (std::size_t j = 0; j < w; ++j) taken[k + j] = (done >> j) & 1;
    }
}

bool has(int width)
{
    return width == 8 ? __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("fma")
                      : __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

void checkLanes(int width)
{
    std::mt19937_64 rng(7);
    std::vector<double> x;
    // Shares of a frame's power as the Shannon index takes them, the bulk of the work.
    std::uniform_int_distribution<std::int64_t> whole(1, std::int64_t(1) << 46);
    for (int k = 0; k < 1 << 20; ++k) {
        const std::int64_t sum = whole(rng);
        x.push_back(double(std::uniform_int_distribution<std::int64_t>(1, sum)(rng)) / double(sum));
    }
    // Any bits at all, and the values around each path's edges.
    for (int k = 0; k < 1 << 18; ++k) x.push_back(std::bit_cast<double>(rng()));
    const double inf = std::numeric_limits<double>::infinity();
    for (const double edge : {0.0, -0.0, 1.0, -1.0, inf, -inf, std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min(),
                              std::numeric_limits<double>::max(), 0x1.ep-1, 0x1.109p+0})
        for (int ulps = -4; ulps <= 4; ++ulps) {
            double v = edge;
            for (int u = 0; u < std::abs(ulps); ++u) v = std::nextafter(v, ulps < 0 ? -inf : inf);
            x.push_back(v);
        }
    while (x.size() % 8) x.push_back(0.5);

    std::vector<double> got;
    std::vector<bool> taken;
    lanes(width, x, got, taken);
    std::size_t compared = 0;
    for (std::size_t k = 0; k < x.size(); ++k) {
        const double v = x[k];
        // The lanes take exactly the positive normal values away from 1.
        const bool main = std::isnormal(v) && v > 0 && v != inf && !(v >= 0x1.ep-1 && v < 0x1.109p+0);
        ASSERT_EQ(taken[k], main) << std::hexfloat << v;
        if (!taken[k]) continue;
        ++compared;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(got[k]), std::bit_cast<std::uint64_t>(std::log(v)))
            << std::hexfloat << v << ": " << got[k] << " against " << std::log(v);
    }
    EXPECT_GT(compared, x.size() / 2);
}

TEST(LogLanes, SameBitsAsStdLogWhereverTaken)
{
    for (const int width : {8, 4}) {
        SCOPED_TRACE(std::to_string(width) + " lanes");
        if (!has(width)) continue;
#if defined(__GLIBC__)
        // glibc's log is the one the lanes follow: with it they must be in use.
        EXPECT_TRUE(width == 8 ? orvale::logLanes::usable() : orvale::logLanes::usable4());
#endif
        checkLanes(width);
    }
}

}  // namespace
#endif
