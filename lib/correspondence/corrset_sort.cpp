#include "correspondence/corrset_sort.h"

#include "correspondence/corrset_checks.h"
#include "support/parallel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace morph
{

namespace
{

using morph::all_rows_have;
using morph::kSortStepsPerValue;

// Below this many values a comparison sort beats the radix sort's counters.
constexpr size_t kRadixMinValues = 256;
// Digits of the radix sort: 6 passes of 11 bits cover a 64-bit key.
constexpr int kRadixBits = 11;
constexpr int kRadixPasses = 6;
constexpr size_t kRadixBuckets = size_t{1} << kRadixBits;

// A non-NaN double's bits, mapped so that unsigned order is numeric order.
// With merge_zeros, -0.0 maps to +0.0's key, as they compare equal.
uint64_t order_key(double v, bool merge_zeros)
{
    if (merge_zeros && v == 0) v = 0.0;
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return (bits >> 63) != 0 ? ~bits : bits | (uint64_t{1} << 63);
}

double from_order_key(uint64_t key)
{
    const uint64_t bits = (key >> 63) != 0 ? key & ~(uint64_t{1} << 63) : ~key;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// Stable LSD radix sort of items by key_of(item) (a uint64_t), using tmp.
template <typename T, typename KeyOf> void radix_sort(std::vector<T>& items, std::vector<T>& tmp, KeyOf key_of)
{
    const size_t n = items.size();
    tmp.resize(n);
    std::vector<uint32_t> counts(kRadixPasses * kRadixBuckets, 0);
    for (const T& x : items) {
        const uint64_t key = key_of(x);
        for (int p = 0; p < kRadixPasses; p++)
            counts[p * kRadixBuckets + ((key >> (kRadixBits * p)) & (kRadixBuckets - 1))]++;
    }
    for (int p = 0; p < kRadixPasses; p++) {
        uint32_t* c = &counts[p * kRadixBuckets];
        // A digit all keys share leaves the order as it is.
        if (c[(key_of(items[0]) >> (kRadixBits * p)) & (kRadixBuckets - 1)] == n) continue;
        uint32_t offset = 0;
        for (size_t d = 0; d < kRadixBuckets; d++) {
            const uint32_t here = c[d];
            c[d] = offset;
            offset += here;
        }
        for (const T& x : items) tmp[c[(key_of(x) >> (kRadixBits * p)) & (kRadixBuckets - 1)]++] = x;
        items.swap(tmp);
    }
}

} // namespace

// The index of the selection sort of v[0..n): order[p] is the position whose
// value ends at p. A NaN never moves (the step at a NaN does nothing, and a NaN
// is never chosen), so the other values are sorted among their own positions.
// There the steps take the classes of equal values in increasing order, and
// each step takes the class member standing first; a step's swap never moves
// another member of its class, so a class goes out in the order its members
// stand when its first step comes. Only those positions need tracking.
void selection_order(const double* v, size_t n, int* order)
{
    std::vector<size_t> slots;
    slots.reserve(n);
    for (size_t p = 0; p < n; p++) {
        if (std::isnan(v[p]))
            order[p] = static_cast<int>(p);
        else
            slots.push_back(p);
    }
    const size_t m = slots.size();
    struct Item {
        uint64_t key;
        size_t element;
    };
    std::vector<Item> items(m);
    for (size_t e = 0; e < m; e++) items[e] = {order_key(v[slots[e]], true), e};
    if (m < kRadixMinValues) {
        std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.key < b.key; });
    } else {
        std::vector<Item> tmp;
        radix_sort(items, tmp, [](const Item& x) { return x.key; });
    }

    bool has_ties = false;
    for (size_t e = 1; e < m && !has_ties; e++) has_ties = items[e].key == items[e - 1].key;
    if (!has_ties) {
        // Every step takes the next value; where the others stand never matters.
        for (size_t s = 0; s < m; s++) order[slots[s]] = static_cast<int>(slots[items[s].element]);
        return;
    }

    // pos: where each element stands now; at: which element stands at a slot.
    std::vector<size_t> pos(m), at(m);
    for (size_t e = 0; e < m; e++) pos[e] = at[e] = e;
    size_t j = 0;
    auto take = [&](size_t e) {
        const size_t p = pos[e];
        if (p != j) {
            const size_t displaced = at[j];
            at[j] = e;
            pos[e] = j;
            at[p] = displaced;
            pos[displaced] = p;
        }
        j++;
    };
    std::vector<size_t> class_pos;
    for (size_t g = 0; g < m;) {
        size_t h = g + 1;
        while (h < m && items[h].key == items[g].key) h++;
        if (h - g == 1) {
            take(items[g].element);
        } else {
            class_pos.clear();
            for (size_t c = g; c < h; c++) class_pos.push_back(pos[items[c].element]);
            std::sort(class_pos.begin(), class_pos.end());
            for (size_t p : class_pos) take(at[p]);
        }
        g = h;
    }
    for (size_t s = 0; s < m; s++) order[slots[s]] = static_cast<int>(slots[at[s]]);
}

namespace
{

// sort_with_index of a vector known not to be empty; the index is fitted to it.
void sort_nonempty(std::vector<double>& arr, std::vector<int>& arr_index)
{
    const size_t n = arr.size();
    if (arr_index.size() != n) arr_index.assign(n, -1);
    morph::selection_order(arr.data(), n, arr_index.data());
    const std::vector<double> original = arr;
    for (size_t p = 0; p < n; p++) arr[p] = original[static_cast<size_t>(arr_index[p])];
}

} // namespace

bool sort_with_index(std::vector<double>& arr, std::vector<int>& arr_index, morph::RunContext& run)
{
    if (arr.empty()) {
        morph::complain(run, "ERROR: Input array is null! \n");
        morph::fail(run, morph::Failure::input, morph::Stage::sort);
        return false;
    }
    sort_nonempty(arr, arr_index);
    return true;
}

bool sort_with_index(std::vector<double>& arr, std::vector<int>& arr_index)
{
    morph::RunContext run;
    return sort_with_index(arr, arr_index, run);
}

void sort_keyed_positions(std::vector<std::pair<uint64_t, uint32_t>>& items)
{
    if (items.size() < kRadixMinValues) {
        std::sort(items.begin(), items.end());
        return;
    }
    std::vector<std::pair<uint64_t, uint32_t>> tmp;
    radix_sort(items, tmp, [](const std::pair<uint64_t, uint32_t>& x) { return x.first; });
}

void sorted_values(std::vector<double>& arr)
{
    const size_t n = arr.size();
    if (n < 2) return;
    bool has_nan = false;
    for (double v : arr)
        if (std::isnan(v)) has_nan = true;
    if (!has_nan) {
        // Equal values that are not zero have equal bits, so any sort gives the
        // selection sort's values unless zeros of both signs share the zero
        // class. The keys keep -0.0 just below +0.0, so a mixed class shows.
        std::vector<uint64_t> keys(n), tmp;
        for (size_t p = 0; p < n; p++) keys[p] = order_key(arr[p], false);
        if (n < kRadixMinValues)
            std::sort(keys.begin(), keys.end());
        else
            radix_sort(keys, tmp, [](uint64_t k) { return k; });
        const uint64_t negative_zero = order_key(-0.0, false), positive_zero = order_key(0.0, false);
        const auto at_zero = std::lower_bound(keys.begin(), keys.end(), negative_zero);
        const bool mixed_zeros = at_zero != keys.end() && at_zero + 1 != keys.end() && *at_zero == negative_zero &&
                                 std::binary_search(at_zero, keys.end(), positive_zero);
        if (!mixed_zeros) {
            for (size_t p = 0; p < n; p++) arr[p] = from_order_key(keys[p]);
            return;
        }
    }
    std::vector<int> order(n);
    const std::vector<double> original = arr;
    morph::selection_order(original.data(), n, order.data());
    for (size_t p = 0; p < n; p++) arr[p] = original[static_cast<size_t>(order[p])];
}

bool sort_rows(ValueMatrix& arr2d, IndexMatrix& arr2d_index, bool b_sort_every_row, bool b_ascend,
               morph::RunContext& run)
{
    if (arr2d.empty() || arr2d[0].empty()) {
        morph::complain(run, "ERROR: Input array is null! \n");
        morph::fail(run, morph::Failure::input, morph::Stage::sort);
        return false;
    }
    const size_t n_rows = arr2d.size();
    const size_t n_cols = arr2d[0].size();
    // Columns exist only when every row is as long as row 0.
    if (!b_sort_every_row && !all_rows_have(arr2d, n_cols)) {
        morph::complain(run, "ERROR: Input array rows differ in length! \n");
        morph::fail(run, morph::Failure::input, morph::Stage::sort);
        return false;
    }
    if (arr2d_index.empty() || arr2d_index.size() != n_rows || arr2d_index[0].size() != n_cols)
        arr2d_index.assign(n_rows, std::vector<int>(n_cols, 0));

    if (b_sort_every_row) {
        // Rows before the first empty one are sorted, as a row-by-row run leaves them.
        size_t n_sortable = 0;
        while (n_sortable < n_rows && !arr2d[n_sortable].empty()) n_sortable++;
        // Each index row is fitted to its value row, so short rows are safe.
        morph::parallel_for(run.threads, n_sortable, n_cols * kSortStepsPerValue, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; i++) sort_nonempty(arr2d[i], arr2d_index[i]);
        });
        if (n_sortable < n_rows) {
            morph::complain(run, "ERROR: Input array is null! \n");
            morph::complain(run, "ERROR: Call q_sort1d() return false! \n");
            morph::fail(run, morph::Failure::input, morph::Stage::sort);
            return false;
        }
        if (!b_ascend) {
            for (size_t i = 0; i < n_rows; i++) {
                const size_t len = arr2d[i].size();
                for (size_t k = 0; k < len / 2; k++) {
                    std::swap(arr2d[i][k], arr2d[i][len - 1 - k]);
                    std::swap(arr2d_index[i][k], arr2d_index[i][len - 1 - k]);
                }
            }
        }
        return true;
    }

    ValueMatrix trans(n_cols, std::vector<double>(n_rows));
    IndexMatrix trans_index(n_cols, std::vector<int>(n_rows, 0));
    for (size_t i = 0; i < n_rows; i++)
        for (size_t j = 0; j < n_cols; j++) trans[j][i] = arr2d[i][j];
    morph::parallel_for(run.threads, n_cols, n_rows * kSortStepsPerValue, [&](size_t begin, size_t end) {
        for (size_t j = begin; j < end; j++) sort_nonempty(trans[j], trans_index[j]);
    });
    for (size_t i = 0; i < n_rows; i++) {
        arr2d_index[i].resize(n_cols); // a ragged index row is rebuilt; every entry is written below
        for (size_t j = 0; j < n_cols; j++) {
            arr2d[i][j] = trans[j][i];
            arr2d_index[i][j] = trans_index[j][i];
        }
    }
    if (!b_ascend) {
        for (size_t l = 0; l < n_rows / 2; l++) {
            for (size_t j = 0; j < n_cols; j++) {
                std::swap(arr2d[l][j], arr2d[n_rows - 1 - l][j]);
                std::swap(arr2d_index[l][j], arr2d_index[n_rows - 1 - l][j]);
            }
        }
    }
    return true;
}

bool sort_rows(ValueMatrix& arr2d, IndexMatrix& arr2d_index, bool b_sort_every_row, bool b_ascend)
{
    morph::RunContext run;
    return sort_rows(arr2d, arr2d_index, b_sort_every_row, b_ascend, run);
}

} // namespace morph
