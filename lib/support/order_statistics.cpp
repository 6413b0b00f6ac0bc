/*
 * Partial ordering replaces a full sort here, and upper_median works on its own copy so the
 * caller's list keeps its order.
 */
#include "support/order_statistics.h"

#include <algorithm>

namespace morph
{

double order_statistic(std::vector<double>& values, size_t k)
{
    const auto at = values.begin() + static_cast<long>(k);
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

double upper_median(std::vector<double> values)
{
    if (values.empty()) return 0;
    return order_statistic(values, values.size() / 2);
}

double median_of_sorted(const std::vector<double>& sorted)
{
    if (sorted.empty()) return 0;
    const size_t half = sorted.size() / 2;
    // For 1, 2, 4, 9 half is 2, giving 2 / 2 + 4 / 2 = 3.
    return sorted.size() % 2 == 1 ? sorted[half] : sorted[half - 1] / 2 + sorted[half] / 2;
}

} // namespace morph
