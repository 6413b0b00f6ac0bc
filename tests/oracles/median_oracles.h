// The medians as the callers wrote them before they shared one rule each:
// sorted, then indexed.
#ifndef TESTS_ORACLES_MEDIAN_ORACLES_H
#define TESTS_ORACLES_MEDIAN_ORACLES_H

#include <algorithm>
#include <vector>

namespace oracle
{

// The value at n / 2 of the sorted values (0 for none).
inline double upper_median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The assignment polish's median: the element nth_element puts at n / 2
// (among equal values, +0 and -0, not always the one sorting puts there).
inline double nth_element_median(std::vector<double> v)
{
    if (v.empty()) return 0;
    const auto middle = v.begin() + static_cast<long>(v.size() / 2);
    std::nth_element(v.begin(), middle, v.end());
    return *middle;
}

// The trimmed ICP's median of sorted distances: halves added.
inline double halves_median(const std::vector<double>& sorted)
{
    const size_t half = sorted.size() / 2;
    return sorted.size() % 2 == 1 ? sorted[half] : sorted[half - 1] / 2 + sorted[half] / 2;
}

// The alignment score's median: the sum of the middle two halved.
inline double sum_halved_median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

} // namespace oracle

#endif
