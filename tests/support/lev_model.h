#pragma once
#include <algorithm>
#include <cstddef>
#include <vector>

namespace orvale::model {

// The edit distance's table filled cell by cell, the plain way: what the routine must match.
inline int tableDistance(const std::vector<int>& a, const std::vector<int>& b)
{
    std::vector<std::vector<int>> d(a.size() + 1, std::vector<int>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = static_cast<int>(i);
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j)
            d[i][j] = a[i - 1] == b[j - 1] ? d[i - 1][j - 1] : 1 + std::min({d[i - 1][j - 1], d[i][j - 1], d[i - 1][j]});
    return d[a.size()][b.size()];
}

}  // namespace orvale::model
