// Medians and other order statistics of a list of numbers, one rule each, for
// every caller. None of them takes NaN: callers drop non-finite values first.
#ifndef SUPPORT_ORDER_STATISTICS_H
#define SUPPORT_ORDER_STATISTICS_H

#include <cstddef>
#include <vector>

namespace morph
{

// The k-th smallest value (k from 0), values reordered around it.
// Inputs: values  not empty, k < values.size()
double order_statistic(std::vector<double>& values, size_t k);

// The upper median: the value at index n / 2 of the sorted values, so an even
// count takes the larger of the middle two.
// Returns: 0 for no values
double upper_median(std::vector<double> values);

// The median of sorted values: the middle one, or for an even count the mean
// of the middle two (halved before they are added, so that it cannot overflow).
// Returns: 0 for no values
double median_of_sorted(const std::vector<double>& sorted);

} // namespace morph

#endif
