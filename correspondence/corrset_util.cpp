// Normalization, sorting, voting and multi-match resolution of the engine.
// The match export functions live in corrset_util_export.cpp.
#include "correspondence/corrset_util.h"

#include "correspondence/corrset_checks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace
{

using morph::all_rows_have;
using morph::kSortStepsPerValue;

// Sources of every target 0 .. n_numberofB-1, in increasing source order.
std::vector<std::vector<int>> build_groups(const std::vector<int>& arr1d_A2Bindex, int n_numberofB)
{
    std::vector<std::vector<int>> groups(static_cast<size_t>(n_numberofB));
    for (size_t i = 0; i < arr1d_A2Bindex.size(); i++)
        if (arr1d_A2Bindex[i] != -1) groups[static_cast<size_t>(arr1d_A2Bindex[i])].push_back(static_cast<int>(i));
    return groups;
}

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

// Keeps the k smallest non-NaN values offered, with their positions, ordered by
// (value, position); positions must be offered in increasing order.
inline void offer_candidate(double v, size_t p, size_t k, double* cand_value, size_t* cand_pos, size_t& count)
{
    if (count == k) {
        if (!(v < cand_value[k - 1])) return;
        count--;
    } else if (std::isnan(v)) {
        return;
    }
    size_t s = count;
    while (s > 0 && cand_value[s - 1] > v) {
        cand_value[s] = cand_value[s - 1];
        cand_pos[s] = cand_pos[s - 1];
        s--;
    }
    cand_value[s] = v;
    cand_pos[s] = p;
    count++;
}

// The first k selection steps on a reduced arrangement: the k values at
// positions 0 .. k-1 as they stand, followed by the candidates of the later
// positions in position order. During the first k steps a value at a later
// position moves only when chosen, so each later value that is not a
// candidate keeps k smaller (or equal and earlier) candidates in front of it
// and is never chosen; leaving it out changes no step.
void reduced_first_ranks(const double* head, size_t k, const double* cand_value, const size_t* cand_pos, size_t count,
                         int* out)
{
    const size_t m = k + count;
    std::vector<double> v(m);
    std::vector<size_t> p(m);
    for (size_t t = 0; t < k; t++) {
        v[t] = head[t];
        p[t] = t;
    }
    for (size_t c = 0; c < count; c++) {
        size_t s = k + c;
        while (s > k && p[s - 1] > cand_pos[c]) {
            v[s] = v[s - 1];
            p[s] = p[s - 1];
            s--;
        }
        v[s] = cand_value[c];
        p[s] = cand_pos[c];
    }
    for (size_t j = 0; j < k && j + 1 < m; j++) {
        size_t mi = j;
        for (size_t q = j + 1; q < m; q++)
            if (v[mi] > v[q]) mi = q;
        if (mi != j) {
            std::swap(v[j], v[mi]);
            std::swap(p[j], p[mi]);
        }
    }
    for (size_t t = 0; t < k; t++) out[t] = static_cast<int>(p[t]);
}

// The first k entries of the selection sort's index of v[0..n), exactly.
void first_ranks(const double* v, size_t n, size_t k, int* out)
{
    if (k == 0) return;
    if (2 * k >= n) {
        std::vector<int> order(n);
        selection_order(v, n, order.data());
        std::copy(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k), out);
        return;
    }
    std::vector<double> cand_value(k);
    std::vector<size_t> cand_pos(k);
    size_t count = 0;
    for (size_t p = k; p < n; p++) offer_candidate(v[p], p, k, cand_value.data(), cand_pos.data(), count);
    reduced_first_ranks(v, k, cand_value.data(), cand_pos.data(), count, out);
}

// first_ranks of the columns j0 .. j1-1 of a matrix, swept row by row;
// out[(j - j0) * k + t] is the row at rank t of column j.
void column_first_ranks(const ValueMatrix& m, size_t j0, size_t j1, size_t k, int* out)
{
    const size_t R = m.size(), width = j1 - j0;
    if (k == 0) return;
    if (2 * k >= R) {
        std::vector<double> column(R);
        for (size_t jj = 0; jj < width; jj++) {
            for (size_t i = 0; i < R; i++) column[i] = m[i][j0 + jj];
            first_ranks(column.data(), R, k, out + jj * k);
        }
        return;
    }
    std::vector<double> cand_value(width * k);
    std::vector<size_t> cand_pos(width * k);
    std::vector<size_t> count(width, 0);
    for (size_t i = k; i < R; i++) {
        const double* row = m[i].data() + j0;
        for (size_t jj = 0; jj < width; jj++)
            offer_candidate(row[jj], i, k, &cand_value[jj * k], &cand_pos[jj * k], count[jj]);
    }
    std::vector<double> head(k);
    for (size_t jj = 0; jj < width; jj++) {
        for (size_t t = 0; t < k; t++) head[t] = m[t][j0 + jj];
        reduced_first_ranks(head.data(), k, &cand_value[jj * k], &cand_pos[jj * k], count[jj], out + jj * k);
    }
}

} // namespace

bool q_normalize_points(std::vector<Coord3D_PCM> vec_input, std::vector<Coord3D_PCM>& vec_output,
                        NEWMAT::Matrix& x4x4_normalize)
{
    if (vec_input.empty()) {
        fputs("ERROR: Input array is null! \n", stderr);
        return false;
    }
    vec_output = vec_input;
    if (x4x4_normalize.Nrows() != 4 || x4x4_normalize.Ncols() != 4) x4x4_normalize.ReSize(4, 4);

    const double n = static_cast<double>(vec_input.size());
    double sx = 0, sy = 0, sz = 0;
    for (const Coord3D_PCM& p : vec_input) {
        sx += p.x;
        sy += p.y;
        sz += p.z;
    }
    const double cx = sx / n, cy = sy / n, cz = sz / n;

    for (Coord3D_PCM& p : vec_output) {
        p.x -= cx;
        p.y -= cy;
        p.z -= cz;
    }
    double sum_radius = 0;
    for (const Coord3D_PCM& p : vec_output) sum_radius += std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    const double d = sum_radius / n;

    // Coincident points give d = 0 and an infinite scale; that is not an error.
    const double s = 1.0 / d;
    for (Coord3D_PCM& p : vec_output) {
        p.x *= s;
        p.y *= s;
        p.z *= s;
    }

    x4x4_normalize(1, 1) = s;
    x4x4_normalize(1, 2) = 0;
    x4x4_normalize(1, 3) = 0;
    x4x4_normalize(1, 4) = -s * cx;
    x4x4_normalize(2, 1) = 0;
    x4x4_normalize(2, 2) = s;
    x4x4_normalize(2, 3) = 0;
    x4x4_normalize(2, 4) = -s * cy;
    x4x4_normalize(3, 1) = 0;
    x4x4_normalize(3, 2) = 0;
    x4x4_normalize(3, 3) = s;
    x4x4_normalize(3, 4) = -s * cz;
    x4x4_normalize(4, 1) = 0;
    x4x4_normalize(4, 2) = 0;
    x4x4_normalize(4, 3) = 0;
    x4x4_normalize(4, 4) = 1;
    return true;
}

bool q_sort1d(std::vector<double>& arr, std::vector<int>& arr_index)
{
    const size_t n = arr.size();
    if (n == 0) {
        fputs("ERROR: Input array is null! \n", stderr);
        return false;
    }
    if (arr_index.size() != n) arr_index.assign(n, -1);
    selection_order(arr.data(), n, arr_index.data());
    const std::vector<double> original = arr;
    for (size_t p = 0; p < n; p++) arr[p] = original[static_cast<size_t>(arr_index[p])];
    return true;
}

void q_sort1d_values(std::vector<double>& arr)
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
    selection_order(original.data(), n, order.data());
    for (size_t p = 0; p < n; p++) arr[p] = original[static_cast<size_t>(order[p])];
}

bool q_sort1d_first_ranks(const std::vector<double>& arr, size_t k, std::vector<int>& arr_index_first)
{
    const size_t n = arr.size();
    if (n == 0 || k > n) return false;
    arr_index_first.assign(k, 0);
    first_ranks(arr.data(), n, k, arr_index_first.data());
    return true;
}

bool q_sort2d(ValueMatrix& arr2d, IndexMatrix& arr2d_index, bool b_sort_every_row, bool b_ascend)
{
    if (arr2d.empty() || arr2d[0].empty()) {
        fputs("ERROR: Input array is null! \n", stderr);
        return false;
    }
    const size_t R = arr2d.size();
    const size_t C = arr2d[0].size();
    // Columns exist only when every row is as long as row 0.
    if (!b_sort_every_row && !all_rows_have(arr2d, C)) {
        fputs("ERROR: Input array rows differ in length! \n", stderr);
        return false;
    }
    if (arr2d_index.empty() || arr2d_index.size() != R || arr2d_index[0].size() != C)
        arr2d_index.assign(R, std::vector<int>(C, 0));

    if (b_sort_every_row) {
        // Rows before the first empty one are sorted, as a row-by-row run leaves them.
        size_t n_sortable = 0;
        while (n_sortable < R && !arr2d[n_sortable].empty()) n_sortable++;
        // q_sort1d fits each index row to its value row, so short rows are safe.
        morph_parallel_for(n_sortable, C * kSortStepsPerValue, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; i++) q_sort1d(arr2d[i], arr2d_index[i]);
        });
        if (n_sortable < R) {
            fputs("ERROR: Input array is null! \n", stderr);
            fputs("ERROR: Call q_sort1d() return false! \n", stderr);
            return false;
        }
        if (!b_ascend) {
            for (size_t i = 0; i < R; i++) {
                const size_t len = arr2d[i].size();
                for (size_t k = 0; k < len / 2; k++) {
                    std::swap(arr2d[i][k], arr2d[i][len - 1 - k]);
                    std::swap(arr2d_index[i][k], arr2d_index[i][len - 1 - k]);
                }
            }
        }
        return true;
    }

    ValueMatrix trans(C, std::vector<double>(R));
    IndexMatrix trans_index(C, std::vector<int>(R, 0));
    for (size_t i = 0; i < R; i++)
        for (size_t j = 0; j < C; j++) trans[j][i] = arr2d[i][j];
    morph_parallel_for(C, R * kSortStepsPerValue, [&](size_t begin, size_t end) {
        for (size_t j = begin; j < end; j++) q_sort1d(trans[j], trans_index[j]);
    });
    for (size_t i = 0; i < R; i++) {
        arr2d_index[i].resize(C); // a ragged index row is rebuilt; every entry is written below
        for (size_t j = 0; j < C; j++) {
            arr2d[i][j] = trans[j][i];
            arr2d_index[i][j] = trans_index[j][i];
        }
    }
    if (!b_ascend) {
        for (size_t l = 0; l < R / 2; l++) {
            for (size_t j = 0; j < C; j++) {
                std::swap(arr2d[l][j], arr2d[R - 1 - l][j]);
                std::swap(arr2d_index[l][j], arr2d_index[R - 1 - l][j]);
            }
        }
    }
    return true;
}

bool q_vote_simmatrix(const ValueMatrix& arr_simmatrix, int n_voteunit, ValueMatrix& arr_votematrix)
{
    if (arr_simmatrix.empty() || arr_simmatrix[0].empty() || !all_rows_have(arr_simmatrix, arr_simmatrix[0].size())) {
        fputs("ERROR: Invalid input arr_simmatrix size! \n", stderr);
        return false;
    }
    const size_t R = arr_simmatrix.size();
    const size_t C = arr_simmatrix[0].size();
    if (arr_votematrix.empty()) {
        arr_votematrix.assign(R, std::vector<double>(C, 0.0));
    } else if (arr_votematrix.size() != R || !all_rows_have(arr_votematrix, C)) {
        fputs("WARNING: Invalid input arr_votematrix size, orginal data will be deleted! \n", stderr);
        arr_votematrix.assign(R, std::vector<double>(C, 0.0));
    }

    // Only the first ranks of each row and column vote, so only those
    // selection steps are taken. A row or column shorter than the voting ranks
    // votes only the ranks it has.
    const size_t row_ranks = std::min(C, static_cast<size_t>(kVoteRanks));
    const size_t col_ranks = std::min(R, static_cast<size_t>(kVoteRanks));
    std::vector<int> rank_rows(R * row_ranks), rank_cols(C * col_ranks);
    morph_parallel_for(R, C, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; i++)
            first_ranks(arr_simmatrix[i].data(), C, row_ranks, &rank_rows[i * row_ranks]);
    });
    morph_parallel_for(C, R, [&](size_t begin, size_t end) {
        column_first_ranks(arr_simmatrix, begin, end, col_ranks, &rank_cols[begin * col_ranks]);
    });

    // Same order of additions as the full sorts' voting: rows, then columns.
    for (size_t i = 0; i < R; i++)
        for (size_t t = 0; t < row_ranks; t++)
            arr_votematrix[i][static_cast<size_t>(rank_rows[i * row_ranks + t])] +=
                static_cast<double>(kVoteRanks - static_cast<int>(t)) * n_voteunit;
    for (size_t j = 0; j < C; j++)
        for (size_t t = 0; t < col_ranks; t++)
            arr_votematrix[static_cast<size_t>(rank_cols[j * col_ranks + t])][j] +=
                static_cast<double>(kVoteRanks - static_cast<int>(t)) * n_voteunit;
    return true;
}

bool q_kill_allmultimatch(std::vector<int>& arr1d_A2Bindex, int n_numberofB)
{
    if (arr1d_A2Bindex.empty() || n_numberofB <= 0 ||
        !morph::match_entries_valid(arr1d_A2Bindex, static_cast<size_t>(n_numberofB))) {
        fputs("ERROR: Invalid input parameters! \n", stderr);
        return false;
    }
    const std::vector<std::vector<int>> groups = build_groups(arr1d_A2Bindex, n_numberofB);
    int n_killed = 0;
    for (const std::vector<int>& group : groups) {
        if (group.size() < 2) continue;
        for (int s : group) arr1d_A2Bindex[static_cast<size_t>(s)] = -1;
        n_killed += static_cast<int>(group.size());
    }
    printf("\t>>%d pairs got killed!\n", n_killed);
    return true;
}

bool q_killbadmultimatch_keeplowestcost(std::vector<int>& arr1d_A2Bindex, const std::vector<double>& arr1d_A2Bcost,
                                        int n_numberofB)
{
    if (arr1d_A2Bindex.empty() || arr1d_A2Bcost.empty() || n_numberofB < 1 ||
        arr1d_A2Bcost.size() < arr1d_A2Bindex.size() ||
        !morph::match_entries_valid(arr1d_A2Bindex, static_cast<size_t>(n_numberofB))) {
        fputs("ERROR: Invalid input parameters! \n", stderr);
        return false;
    }
    // A pair costing this much or more never wins (no candidate was found for it).
    constexpr double kLowestCostStart = 1000;
    const std::vector<std::vector<int>> groups = build_groups(arr1d_A2Bindex, n_numberofB);
    int n_killed = 0;
    for (const std::vector<int>& group : groups) {
        if (group.empty()) continue;
        double current = kLowestCostStart;
        int keeper = -1;
        for (int s : group) {
            if (arr1d_A2Bcost[static_cast<size_t>(s)] < current) {
                keeper = s;
                current = arr1d_A2Bcost[static_cast<size_t>(s)];
            }
        }
        if (keeper == -1) continue;
        for (int s : group) {
            if (s == keeper) continue;
            arr1d_A2Bindex[static_cast<size_t>(s)] = -1;
            n_killed++;
        }
    }
    printf("\t>>%d bad multi-matched pairs got killed!\n", n_killed);
    return true;
}

bool q_kill_badmultimatch_keephigestcost(std::vector<int>& arr1d_A2Bindex, const std::vector<double>& arr1d_A2Bcost,
                                         int n_numberofB)
{
    if (arr1d_A2Bindex.empty() || arr1d_A2Bcost.empty() || n_numberofB < 1 ||
        arr1d_A2Bcost.size() < arr1d_A2Bindex.size() ||
        !morph::match_entries_valid(arr1d_A2Bindex, static_cast<size_t>(n_numberofB))) {
        fputs("ERROR: Invalid input parameters! \n", stderr);
        return false;
    }
    // A pair costing this much or less never wins.
    constexpr double kHighestCostStart = -1.0;
    const std::vector<std::vector<int>> groups = build_groups(arr1d_A2Bindex, n_numberofB);
    for (size_t t = 0; t < groups.size(); t++) {
        if (groups[t].empty()) continue;
        printf("\t>>B[%d]-->", static_cast<int>(t));
        for (int s : groups[t]) printf("A[%d],", s);
        printf("\n");
    }
    int n_killed = 0;
    for (size_t t = 0; t < groups.size(); t++) {
        const std::vector<int>& group = groups[t];
        if (group.size() < 2) continue;
        double current = kHighestCostStart;
        int keeper = -1;
        for (int s : group) {
            if (arr1d_A2Bcost[static_cast<size_t>(s)] > current) {
                keeper = s;
                current = arr1d_A2Bcost[static_cast<size_t>(s)];
            }
        }
        if (keeper == -1) continue;
        for (int s : group) {
            if (s == keeper) continue;
            printf("\t>>A[%d]--->B[%d] killed\n", s, arr1d_A2Bindex[static_cast<size_t>(s)]);
            arr1d_A2Bindex[static_cast<size_t>(s)] = -1;
            n_killed++;
        }
    }
    printf("\t>>%d pairs got killed!\n", n_killed);
    return true;
}
