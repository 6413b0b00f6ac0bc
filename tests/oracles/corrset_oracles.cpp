// Straightforward versions of the sorting, voting, distance, context and
// initial-matching routines (see corrset_oracles.h).
#include "tests/oracles/corrset_oracles.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace
{

// True when every row of the matrix has exactly `cols` entries.
template <typename Row> bool all_rows_have_t(const std::vector<Row>& m, size_t cols)
{
    // A matrix without rows passes, so callers that need content test for emptiness themselves.
    for (const Row& row : m)
        if (row.size() != cols) return false;
    return true;
}

// Bits per word of the geodesic component marks.
constexpr size_t kMarkBits = 32;

// Point j has bit j % 32 of word j / 32: point 37 is bit 5 of word 1. The caller must size marks
// to cover j.
bool is_marked(const std::vector<uint32_t>& marks, size_t j)
{
    return (marks[j / kMarkBits] >> (j % kMarkBits)) & 1u;
}

void set_mark(std::vector<uint32_t>& marks, size_t j)
{
    marks[j / kMarkBits] |= (1u << (j % kMarkBits));
}

// A link made by either end holds in both directions.
void symmetrize(morph::ValueMatrix& path_lengths)
{
    const size_t n = path_lengths.size();
    for (size_t i = 0; i < n; i++) {
        for (size_t k = i; k < n; k++) {
            // The smaller value wins, so a real length kept by one end replaces the unreachable
            // value at the other.
            const double m = path_lengths[i][k] > path_lengths[k][i] ? path_lengths[k][i] : path_lengths[i][k];
            path_lengths[i][k] = m;
            path_lengths[k][i] = m;
        }
    }
}

// All-pairs shortest paths (Floyd-Warshall), in place.
void shortest_paths(morph::ValueMatrix& path_lengths)
{
    // j is the point passed through and has to be the outermost loop: when it is reached,
    // path_lengths already holds the best paths through the points before it. A NaN sum fails the
    // comparison and replaces nothing.
    const size_t n = path_lengths.size();
    for (size_t j = 0; j < n; j++)
        for (size_t k = 0; k < n; k++)
            for (size_t l = 0; l < n; l++)
                if (path_lengths[k][l] > path_lengths[k][j] + path_lengths[j][l])
                    path_lengths[k][l] = path_lengths[k][j] + path_lengths[j][l];
}

// A NaN entry fails the comparison and is not counted as unreachable.
bool has_unreachable(const morph::ValueMatrix& path_lengths)
{
    for (const auto& row : path_lengths)
        for (double v : row)
            if (v > morph::kUnreachableTest) return true;
    return false;
}

// Components of the graph: from the lowest unmarked point, everything it reaches.
std::vector<std::vector<size_t>> find_components(const morph::ValueMatrix& path_lengths)
{
    // Needs lengths that shortest_paths has already closed: one row then lists everything its
    // point reaches, and no search through the graph is needed.
    const size_t n = path_lengths.size();
    // Rounds up to whole words: 33 points need (33 + 31) / 32 = 2.
    std::vector<uint32_t> marks((n + kMarkBits - 1) / kMarkBits, 0u);
    std::vector<std::vector<size_t>> components;
    for (size_t l = 0; l < n; l++) {
        if (is_marked(marks, l)) continue;
        std::vector<size_t> members;
        // l itself always belongs, even when a NaN distance hides it.
        for (size_t other = 0; other < n; other++)
            if (other == l || path_lengths[l][other] < morph::kUnreachableTest) members.push_back(other);
        // Marking all members makes the outer loop skip them, so a component is listed once, from
        // its lowest point.
        for (size_t other : members) set_mark(marks, other);
        components.push_back(members);
    }
    return components;
}

// Links every pair of components at its closest pair (the first one found wins).
void join_components(const std::vector<std::vector<size_t>>& components, const morph::ValueMatrix& euclidean_distances,
                     morph::ValueMatrix& path_lengths)
{
    for (size_t a = 0; a < components.size(); a++) {
        for (size_t b = a + 1; b < components.size(); b++) {
            // Reading entry 0 relies on components never being empty, which find_components
            // ensures by including the starting point.
            size_t best_p = components[a][0], best_q = components[b][0];
            double best = euclidean_distances[best_p][best_q];
            for (size_t p : components[a]) {
                for (size_t q : components[b]) {
                    // The strict comparison keeps the earlier pair when distances are equal.
                    if (euclidean_distances[p][q] < best) {
                        best = euclidean_distances[p][q];
                        best_p = p;
                        best_q = q;
                    }
                }
            }
            // Only one direction is written. The caller has to run symmetrize, which copies the
            // length to the other direction, and then shortest_paths, which carries it to the
            // other points.
            path_lengths[best_p][best_q] = euclidean_distances[best_p][best_q];
        }
    }
}

// Every row of m has exactly cols entries.
bool all_rows_have(const morph::ValueMatrix& m, size_t cols)
{
    for (const auto& row : m)
        if (row.size() != cols) return false;
    return true;
}

// A distance context matrix is square: n rows of n entries, n >= 1.
bool is_square(const morph::ValueMatrix& m)
{
    // The emptiness tests come first because m[0] may only be read when a row exists.
    return !m.empty() && !m[0].empty() && all_rows_have(m, m.size());
}

// Common start of the three context comparisons: checks the inputs and shapes
// the output to n_a x n_b.
bool check_context_inputs(const morph::ValueMatrix& distances_a, const morph::ValueMatrix& distances_b)
{
    // A is checked before B, so when both are wrong only A is reported.
    if (!is_square(distances_a)) {
        fputs("ERROR: Invalid input arr_dismatrix_A size! \n", stderr);
        return false;
    }
    if (!is_square(distances_b)) {
        fputs("ERROR: Invalid input arr_dismatrix_B size! \n", stderr);
        return false;
    }
    return true;
}

void shape_simmatrix(size_t n_a, size_t n_b, morph::ValueMatrix& arr_simmatrix)
{
    // A matrix that already has the right shape keeps its old values here. The comparisons then
    // assign every entry, so none of them survive.
    if (arr_simmatrix.empty()) {
        arr_simmatrix.assign(n_a, std::vector<double>(n_b, 0.0));
    } else if (arr_simmatrix.size() != n_a || !all_rows_have(arr_simmatrix, n_b)) {
        fputs("WARNING: arr_simmatrix is not empty, and has wrong size, original data will be deleted! \n", stderr);
        arr_simmatrix.assign(n_a, std::vector<double>(n_b, 0.0));
    }
}

// Clamps a sample position to 0 .. n-1.
size_t clamp_position(double pos, size_t n)
{
    // Written as a negation so that NaN also gives 0; converting NaN or a negative value to size_t
    // would be undefined. n must be at least 1, or n - 1 wraps around.
    if (!(pos > 0)) return 0;
    if (pos > static_cast<double>(n - 1)) return n - 1;
    return static_cast<size_t>(pos);
}

// Histogram bin of a value: floor(x / w) clamped to 0 .. n_bin-1. A zero
// width (all distances 0) gives 0 / 0, which lands in bin 0.
size_t bin_of(double x, double w, int n_bin)
{
    // With a largest value of 10 and 5 bins the width is 2: the value 3 falls in bin 1, and 10
    // gives 5, which is clamped to the last bin, 4.
    const double b = std::floor(x / w);
    if (!(b > 0)) return 0;
    if (b > static_cast<double>(n_bin - 1)) return static_cast<size_t>(n_bin - 1);
    return static_cast<size_t>(b);
}

void count_bins(const std::vector<double>& context, double w, int n_bin, std::vector<long long>& counts)
{
    // Starts from zero on every call, so the caller can reuse one vector for many rows.
    counts.assign(static_cast<size_t>(n_bin), 0);
    for (double x : context) counts[bin_of(x, w, n_bin)]++;
}

double sum_all(const morph::ValueMatrix& m)
{
    double s = 0;
    for (const auto& row : m)
        for (double v : row) s += v;
    return s;
}

} // namespace

// Sorts arr ascending and leaves in arr_index where each value came from: {3, 1, 2} becomes {1, 2,
// 3} with indices {1, 2, 0}. The old content of arr_index is discarded. Empty input is an error.
bool sort_with_index_oracle(std::vector<double>& arr, std::vector<int>& arr_index)
{
    const size_t n = arr.size();
    if (n == 0) {
        fputs("ERROR: Input array is null! \n", stderr);
        return false;
    }
    if (arr_index.size() != n) arr_index.assign(n, -1);
    for (size_t i = 0; i < n; i++) arr_index[i] = static_cast<int>(i);

    // Selection sort with a strict comparison: the first minimum of the current
    // arrangement is taken, and a NaN is never chosen nor displaced by one.
    for (size_t j = 0; j + 1 < n; j++) {
        // Swapping over a distance does not keep equal values in input order: {2, 2, 1} ends with
        // indices {2, 1, 0}. Code that ranks by these indices inherits that order of ties.
        size_t m = j;
        for (size_t k = j + 1; k < n; k++)
            if (arr[m] > arr[k]) m = k;
        if (m != j) {
            std::swap(arr[j], arr[m]);
            std::swap(arr_index[j], arr_index[m]);
        }
    }
    return true;
}

// Sorts each row or each column of arr2d in place. arr2d_index receives the original column
// numbers when rows are sorted and the original row numbers when columns are. Descending order is
// the ascending result reversed, so equal values come out in the reverse of their ascending order.
bool sort_rows_oracle(morph::ValueMatrix& arr2d, morph::IndexMatrix& arr2d_index, bool b_sort_every_row, bool b_ascend)
{
    if (arr2d.empty() || arr2d[0].empty()) {
        fputs("ERROR: Input array is null! \n", stderr);
        return false;
    }
    const size_t n_rows = arr2d.size();
    const size_t n_cols = arr2d[0].size();
    // Columns exist only when every row is as long as row 0.
    if (!b_sort_every_row && !all_rows_have_t(arr2d, n_cols)) {
        fputs("ERROR: Input array rows differ in length! \n", stderr);
        return false;
    }
    // Only the length of the first index row is tested here; index rows of another length are
    // refitted further down in both modes.
    if (arr2d_index.empty() || arr2d_index.size() != n_rows || arr2d_index[0].size() != n_cols)
        arr2d_index.assign(n_rows, std::vector<int>(n_cols, 0));

    if (b_sort_every_row) {
        // sort_with_index fits each index row to its value row, so short rows are safe.
        for (size_t i = 0; i < n_rows; i++) {
            // An empty row after row 0 fails here, when the rows before it have already been
            // sorted.
            if (!sort_with_index_oracle(arr2d[i], arr2d_index[i])) {
                fputs("ERROR: Call q_sort1d() return false! \n", stderr);
                return false;
            }
        }
        if (!b_ascend) {
            for (size_t i = 0; i < n_rows; i++) {
                // Each row is reversed over its own length, as rows may differ in this mode.
                // Values and indices swap together to stay paired.
                const size_t len = arr2d[i].size();
                for (size_t k = 0; k < len / 2; k++) {
                    std::swap(arr2d[i][k], arr2d[i][len - 1 - k]);
                    std::swap(arr2d_index[i][k], arr2d_index[i][len - 1 - k]);
                }
            }
        }
        return true;
    }

    // Columns are copied out as rows, so that the one-dimensional sort can work on each of them.
    morph::ValueMatrix trans(n_cols, std::vector<double>(n_rows));
    morph::IndexMatrix trans_index(n_cols, std::vector<int>(n_rows, 0));
    for (size_t i = 0; i < n_rows; i++)
        for (size_t j = 0; j < n_cols; j++) trans[j][i] = arr2d[i][j];
    for (size_t j = 0; j < n_cols; j++) {
        if (!sort_with_index_oracle(trans[j], trans_index[j])) {
            fputs("ERROR: Call q_sort1d() return false! \n", stderr);
            return false;
        }
    }
    for (size_t i = 0; i < n_rows; i++) {
        arr2d_index[i].resize(n_cols); // a ragged index row is rebuilt; every entry is written below
        for (size_t j = 0; j < n_cols; j++) {
            arr2d[i][j] = trans[j][i];
            arr2d_index[i][j] = trans_index[j][i];
        }
    }
    if (!b_ascend) {
        // Swapping whole rows from the outside in reverses every column at once, which works
        // because all columns have n_rows entries.
        for (size_t l = 0; l < n_rows / 2; l++) {
            for (size_t j = 0; j < n_cols; j++) {
                std::swap(arr2d[l][j], arr2d[n_rows - 1 - l][j]);
                std::swap(arr2d_index[l][j], arr2d_index[n_rows - 1 - l][j]);
            }
        }
    }
    return true;
}

// Adds votes to arr_votematrix, where a smaller value in arr_simmatrix means a better match. Every
// row votes for its smallest columns and every column for its smallest rows. Votes already in a
// matrix of the right shape are kept, so repeated calls add up; a caller that wants a fresh count
// must clear it first.
bool vote_similarity_matrix_oracle(const morph::ValueMatrix& arr_simmatrix, int n_voteunit,
                                   morph::ValueMatrix& arr_votematrix)
{
    if (arr_simmatrix.empty() || arr_simmatrix[0].empty() || !all_rows_have_t(arr_simmatrix, arr_simmatrix[0].size())) {
        fputs("ERROR: Invalid input arr_simmatrix size! \n", stderr);
        return false;
    }
    const size_t n_rows = arr_simmatrix.size();
    const size_t n_cols = arr_simmatrix[0].size();
    if (arr_votematrix.empty()) {
        arr_votematrix.assign(n_rows, std::vector<double>(n_cols, 0.0));
    } else if (arr_votematrix.size() != n_rows || !all_rows_have_t(arr_votematrix, n_cols)) {
        fputs("WARNING: Invalid input arr_votematrix size, orginal data will be deleted! \n", stderr);
        arr_votematrix.assign(n_rows, std::vector<double>(n_cols, 0.0));
    }

    // Sorting works in place, so rows and columns each get their own copy and the input stays as
    // it was.
    morph::ValueMatrix sorted_rows = arr_simmatrix;
    morph::IndexMatrix rank_rows;
    morph::ValueMatrix sorted_cols = arr_simmatrix;
    morph::IndexMatrix rank_cols;
    if (!sort_rows_oracle(sorted_rows, rank_rows, true, true) ||
        !sort_rows_oracle(sorted_cols, rank_cols, false, true)) {
        fputs("ERROR: q_sort2d() return false! \n", stderr);
        return false;
    }

    // A row or column shorter than the voting ranks votes only the ranks it has.
    const size_t row_ranks = std::min(n_cols, static_cast<size_t>(morph::kVoteRanks));
    // Without this limit a matrix with fewer rows than kVoteRanks would be read past its last
    // rank.
    const size_t col_ranks = std::min(n_rows, static_cast<size_t>(morph::kVoteRanks));
    // Rank 0 gives kVoteRanks times n_voteunit and each further rank one unit less, down to a
    // single unit at the last voting rank.
    for (size_t i = 0; i < n_rows; i++)
        for (size_t t = 0; t < row_ranks; t++)
            arr_votematrix[i][static_cast<size_t>(rank_rows[i][t])] +=
                static_cast<double>(morph::kVoteRanks - static_cast<int>(t)) * n_voteunit;
    // Here rank_cols[t][j] is the row at rank t of column j, so the rank is the first subscript. A
    // cell that is first in both its row and its column receives the top vote twice.
    for (size_t j = 0; j < n_cols; j++)
        for (size_t t = 0; t < col_ranks; t++)
            arr_votematrix[static_cast<size_t>(rank_cols[t][j])][j] +=
                static_cast<double>(morph::kVoteRanks - static_cast<int>(t)) * n_voteunit;
    return true;
}

// Fills an n x n matrix in point order, with each pair computed in both directions. Earlier
// content is dropped with a warning, but empty input returns before arr_dismatrix is touched.
bool euclidean_distance_matrix_oracle(std::vector<morph::MatchPoint> vec_input, morph::ValueMatrix& arr_dismatrix)
{
    if (vec_input.empty()) {
        fputs("ERROR: q_compute_dismatrix_euclidian: Input array is null! \n", stderr);
        return false;
    }
    if (!arr_dismatrix.empty()) {
        fputs("WARNING: q_compute_dismatrix_euclidian: arr_dismatrix is not empty, original data will be deleted! \n",
              stderr);
        arr_dismatrix.clear();
    }
    const size_t n = vec_input.size();
    arr_dismatrix.assign(n, std::vector<double>(n, -1.0));
    for (size_t i = 0; i < n; i++)
        for (size_t j = 0; j < n; j++)
            arr_dismatrix[i][j] = std::sqrt(morph::squared_distance(vec_input[i], vec_input[j]));
    return true;
}

// Gives each point its squared distances to all points in ascending order. Column k is therefore
// the k-th nearest distance and no longer point k, and the indices that would tell which point it
// was are thrown away.
bool sorted_distance_matrix_oracle(std::vector<morph::MatchPoint> vec_input, morph::ValueMatrix& arr_dismatrix)
{
    if (vec_input.empty()) {
        fputs("ERROR: q_compute_dismatrix: Input array is null! \n", stderr);
        return false;
    }
    const size_t n = vec_input.size();
    arr_dismatrix.clear();
    arr_dismatrix.assign(n, std::vector<double>(n, 0.0));
    for (size_t i = 0; i < n; i++)
        for (size_t j = 0; j < n; j++) arr_dismatrix[i][j] = morph::squared_distance(vec_input[i], vec_input[j]);
    morph::IndexMatrix unused_index;
    if (!sort_rows_oracle(arr_dismatrix, unused_index, true, true)) {
        fputs("ERROR: q_compute_dismatrix: Call q_sort2d return false! \n", stderr);
        return false;
    }
    return true;
}

// Approximates distances along the shape: each point keeps links to its nearest neighbours, the
// links are made mutual, and shortest paths run over them. If the graph falls apart, the
// components are joined at their closest points and the paths are computed again.
bool geodesic_distance_matrix_oracle(std::vector<morph::MatchPoint> vec_input, int neighbour_count,
                                     morph::ValueMatrix& arr_dismatrix)
{
    if (vec_input.empty()) {
        fputs("ERROR: q_compute_dismatrix_geodesic: Input array is empty! \n", stderr);
        return false;
    }
    const size_t n = vec_input.size();
    // At neighbour_count = n, or n - 1, no link is cut and the full graph is used.
    if (neighbour_count < 2 || static_cast<size_t>(neighbour_count) > n) {
        fputs("ERROR: q_compute_dismatrix_geodesic: Input K is invalid! \n", stderr);
        return false;
    }
    if (!arr_dismatrix.empty()) {
        fputs("WARNING: q_compute_dismatrix_geodesic: Input arr_dismatrix is not empty, original data will be "
              "deleted! \n",
              stderr);
        // Cleared before the work starts, so a failure after this point leaves the output empty.
        arr_dismatrix.clear();
    }

    morph::ValueMatrix euclidean_distances;
    if (!euclidean_distance_matrix_oracle(vec_input, euclidean_distances)) {
        fputs("ERROR: q_compute_dismatrix_geodesic() return false! \n", stderr);
        return false;
    }
    morph::ValueMatrix path_lengths = euclidean_distances;
    {
        // The sorted values themselves are not used, only order. path_lengths has to stay in point
        // order, because its subscripts are points. With n = 6 and neighbour_count = 2, ranks 0 to
        // 2 keep their lengths and ranks 3 to 5 are cut.
        morph::ValueMatrix sorted = euclidean_distances;
        morph::IndexMatrix order;
        if (!sort_rows_oracle(sorted, order, true, true)) {
            fputs("ERROR: q_compute_dismatrix_geodesic() return false! \n", stderr);
            return false;
        }
        // Keep rank 0 (the point itself) and its K nearest other points.
        for (size_t i = 0; i < n; i++)
            for (size_t r = static_cast<size_t>(neighbour_count) + 1; r < n; r++)
                path_lengths[i][static_cast<size_t>(order[i][r])] = morph::kUnreachable;
    }

    // One joining pass connects every component; a second failure can only
    // come from NaN or huge coordinates, and would otherwise never end.
    bool joined = false;
    while (true) {
        // Has to come before shortest_paths on both passes: cutting by rank can drop a link at one
        // end only, and joining writes just one direction.
        symmetrize(path_lengths);
        shortest_paths(path_lengths);
        if (!has_unreachable(path_lengths)) break;
        if (joined) {
            fputs("ERROR: q_compute_dismatrix_geodesic: components could not be joined! \n", stderr);
            return false;
        }
        // Joined pairs get their straight-line distance, so paths between components have finite
        // lengths on the next pass.
        join_components(find_components(path_lengths), euclidean_distances, path_lengths);
        joined = true;
    }
    arr_dismatrix = path_lengths;
    return true;
}

// Scores every row of A against every row of B as a sum of squared differences, so 0 is a perfect
// fit and smaller is better. The rows are read as curves of distance by rank: the caller must have
// sorted them ascending.
bool compare_contexts_nearest_oracle(const morph::ValueMatrix& distances_a, const morph::ValueMatrix& distances_b,
                                     morph::ValueMatrix& arr_simmatrix)
{
    if (!check_context_inputs(distances_a, distances_b)) return false;
    const size_t n_a = distances_a.size(), n_b = distances_b.size();
    shape_simmatrix(n_a, n_b, arr_simmatrix);

    // Stretches the ranks of B over those of A when the sets differ in size: with n_a = 6 and n_b
    // = 3, ranks 0, 1 and 2 of B meet ranks 0, 2 and 4 of A.
    const double r = static_cast<double>(n_a) / static_cast<double>(n_b);
    for (size_t i = 0; i < n_a; i++) {
        const std::vector<double>& a = distances_a[i];
        for (size_t j = 0; j < n_b; j++) {
            const std::vector<double>& b = distances_b[j];
            double score = 0;
            for (size_t k = 0; k < n_b; k++) {
                // Rounding can step past the end: with n_a = 5 and n_b = 10, k = 9 gives 4.5 + 0.5
                // = 5, which is clamped to 4.
                const size_t p = clamp_position(std::floor(static_cast<double>(k) * r + 0.5), n_a);
                const double d = a[p] - b[k];
                score += d * d;
            }
            arr_simmatrix[i][j] = score;
        }
    }
    return true;
}

// Same scoring as the nearest version, but A's curve is interpolated between two ranks instead of
// being read at the closest one.
bool compare_contexts_linear_oracle(const morph::ValueMatrix& distances_a, const morph::ValueMatrix& distances_b,
                                    morph::ValueMatrix& arr_simmatrix)
{
    if (!check_context_inputs(distances_a, distances_b)) return false;
    const size_t n_a = distances_a.size(), n_b = distances_b.size();
    shape_simmatrix(n_a, n_b, arr_simmatrix);

    const double r = static_cast<double>(n_a) / static_cast<double>(n_b);
    for (size_t i = 0; i < n_a; i++) {
        const std::vector<double>& a = distances_a[i];
        for (size_t j = 0; j < n_b; j++) {
            const std::vector<double>& b = distances_b[j];
            double score = 0;
            for (size_t k = 0; k < n_b; k++) {
                const double o = static_cast<double>(k) * r;
                const size_t lo = clamp_position(std::floor(o), n_a);
                const size_t hi = clamp_position(std::ceil(o), n_a);
                // With n_a = 3 and n_b = 2, k = 1 falls at 1.5, so lo = 1, hi = 2 and t = 0.5, the
                // mean of both entries. At a whole position lo equals hi and t is 0. Past the last
                // rank both are clamped to it, and v is that last entry.
                const double t = o - static_cast<double>(lo);
                const double v = (1 - t) * a[lo] + t * a[hi];
                const double d = v - b[k];
                score += d * d;
            }
            arr_simmatrix[i][j] = score;
        }
    }
    return true;
}

// Compares how often distances of each size occur, so the order within a row does not matter here.
// Smaller scores are again better.
bool compare_contexts_histogram_oracle(const morph::ValueMatrix& distances_a, const morph::ValueMatrix& distances_b,
                                       int n_bin, morph::ValueMatrix& arr_simmatrix)
{
    if (!check_context_inputs(distances_a, distances_b)) return false;
    // Checked before n_bin is used as a divisor and as the size of the counts.
    if (n_bin < 1) {
        fputs("ERROR: n_bin should > 0! \n", stderr);
        return false;
    }
    const size_t n_a = distances_a.size(), n_b = distances_b.size();
    shape_simmatrix(n_a, n_b, arr_simmatrix);

    // The largest distance of both matrices together sets the bin width, so that a bin covers the
    // same range in A and in B.
    double c = 0;
    for (const morph::ValueMatrix* m : {&distances_a, &distances_b})
        for (const auto& row : *m)
            for (double x : row)
                if (x > c) c = x;
    const double w = c / n_bin;

    std::vector<long long> count_a, count_b;
    for (size_t i = 0; i < n_a; i++) {
        count_bins(distances_a[i], w, n_bin, count_a);
        for (size_t j = 0; j < n_b; j++) {
            count_bins(distances_b[j], w, n_bin, count_b);
            // Counts {3, 1} against {2, 2} score 1 + 1 = 2. The sum is kept in integers and
            // converted only when stored.
            long long score = 0;
            for (size_t b = 0; b < count_a.size(); b++) {
                const long long d = count_a[b] - count_b[b];
                score += d * d;
            }
            arr_simmatrix[i][j] = static_cast<double>(score);
        }
    }
    return true;
}

// Makes the first guess at which point of B belongs to each point of A. Both sets are normalized
// and turned into distance matrices, whose sorted rows describe each point; the chosen comparisons
// then vote, and a clear winner becomes the match. Bad arguments return before any output is
// changed, while a later failure leaves the outputs partly filled.
bool corrset_seed_oracle(const std::vector<morph::MatchPoint>& points_a, const std::vector<morph::MatchPoint>& points_b,
                         int n_method, int neighbour_count, const int arr_voter[morph::kFlagCount], int n_bin,
                         std::vector<morph::MatchPoint>& points_a_norm, std::vector<morph::MatchPoint>& points_b_norm,
                         NEWMAT::Matrix& x4x4_a_norm, NEWMAT::Matrix& x4x4_b_norm, morph::ValueMatrix& distances_a,
                         morph::ValueMatrix& distances_b, morph::ValueMatrix& arr_votematrix,
                         std::vector<int>& match_a_to_b)
{
    // Fewer points than this leave too few ranks to vote with.
    constexpr size_t kMinPoints = 5;
    const size_t n_a = points_a.size(), n_b = points_b.size();
    if (n_b < kMinPoints || n_a < kMinPoints) {
        fputs("ERROR: Input array/arrays should have more than 4 points! \n", stderr);
        return false;
    }
    if (n_method != 0 && n_method != 1) {
        fputs("ERROR: n_method shoud be 0:(Euclidian based) or 1:(Geodesic based)! \n", stderr);
        return false;
    }
    // The count has to suit both sets, and is tested here so that a bad one is reported before any
    // output is cleared.
    if (n_method == 1 && (neighbour_count < 2 || static_cast<size_t>(neighbour_count) > n_a ||
                          static_cast<size_t>(neighbour_count) > n_b)) {
        fputs("ERROR: K is invalid! \n", stderr);
        return false;
    }
    // A null table counts as having no voter switched on.
    bool any_voter = false;
    if (arr_voter != nullptr)
        for (int i = 0; i < morph::kFlagCount; i++)
            if (arr_voter[i] != 0) any_voter = true;
    if (!any_voter) {
        fputs("ERROR: At least 1 voter needed! \n", stderr);
        return false;
    }
    const bool use_nn = arr_voter[0] != 0, use_linear = arr_voter[1] != 0, use_histogram = arr_voter[2] != 0;
    // Stricter than the histogram comparison itself, which accepts a single bin: one bin would
    // hold every distance and tell no points apart. n_bin is ignored when that voter is off.
    if (use_histogram && n_bin <= 1) {
        fputs("ERROR: n_bin should > 1! \n", stderr);
        return false;
    }

    points_a_norm.clear();
    points_b_norm.clear();
    distances_a.clear();
    distances_b.clear();
    // Voting adds to what is there, so votes from an earlier call would otherwise count again.
    arr_votematrix.clear();
    // -1 means no match, and stays for every point whose top vote is tied.
    match_a_to_b.assign(n_a, -1);

    printf("\t1. normalize two input point clouds \n");
    if (!morph::normalize_point_set(points_a, points_a_norm, x4x4_a_norm) ||
        !morph::normalize_point_set(points_b, points_b_norm, x4x4_b_norm)) {
        fputs("ERROR: q_normalize_points() return false! \n", stderr);
        return false;
    }

    if (n_method == 1) {
        printf("\t2. compute the Geodesic distance, and dismatrix \n");
        // Only NaN coordinates can make these fail; report it rather than go on.
        if (!geodesic_distance_matrix_oracle(points_a_norm, neighbour_count, distances_a) ||
            !geodesic_distance_matrix_oracle(points_b_norm, neighbour_count, distances_b)) {
            fputs("ERROR: q_compute_dismatrix_geodesic() return false! \n", stderr);
            return false;
        }
        printf("\t3. rescaling the point clouds B to A according to the average pairwise geodesic distance \n");
        // The diagonal is zero, so the sum covers n * (n - 1) ordered pairs: 20 for 5 points.
        const double mean_A = sum_all(distances_a) / (static_cast<double>(n_a) * static_cast<double>(n_a - 1));
        const double mean_B = sum_all(distances_b) / (static_cast<double>(n_b) * static_cast<double>(n_b - 1));
        // Means of 6 for A and 3 for B give f = 2, which brings B's mean to A's. Only the
        // distances are scaled; points_b_norm stays as normalized. The Euclidean branch has no
        // such step.
        const double f = mean_A / mean_B;
        printf("\t\t>>d_rescalefactor_B=%f\n", f);
        for (auto& row : distances_b)
            for (double& v : row) v *= f;
    } else {
        printf("\t2. compute the Euclidian distance, and dismatrix \n");
        if (!euclidean_distance_matrix_oracle(points_a_norm, distances_a) ||
            !euclidean_distance_matrix_oracle(points_b_norm, distances_b)) {
            fputs("ERROR: q_compute_dismatrix_euclidian() return false! \n", stderr);
            return false;
        }
    }

    printf("\t4. compute the context similarity use different methods \n");
    printf("\t\t>>sort dismatrix\n");
    // Sorting is done on copies, because distances_a and distances_b go back to the caller in
    // point order.
    morph::ValueMatrix context_A = distances_a, context_B = distances_b;
    morph::IndexMatrix index_A, index_B;
    if (!sort_rows_oracle(context_A, index_A, true, true) || !sort_rows_oracle(context_B, index_B, true, true)) {
        fputs("ERROR: q_sort2d() return false! \n", stderr);
        return false;
    }

    // A matrix stays empty when its voter is off, and the table below keeps it from being voted
    // on.
    morph::ValueMatrix sim_nn, sim_linear, sim_histogram;
    if (use_nn) {
        printf("\t\t>>compute the similarity based on NN interpolated distant context curve\n");
        if (!compare_contexts_nearest_oracle(context_A, context_B, sim_nn)) {
            fputs("ERROR: q_comare_context_nn() return false! \n", stderr);
            return false;
        }
    }
    if (use_linear) {
        printf("\t\t>>compute the similarity based on Linear interpolated distant context curve\n");
        if (!compare_contexts_linear_oracle(context_A, context_B, sim_linear)) {
            fputs("ERROR: q_comare_context_linear() return false! \n", stderr);
            return false;
        }
    }
    if (use_histogram) {
        printf("\t\t>>compute the similarity based on Histogram curve of distant context\n");
        if (!compare_contexts_histogram_oracle(context_A, context_B, n_bin, sim_histogram)) {
            fputs("ERROR: q_comare_context_histogram() return false! \n", stderr);
            return false;
        }
    }

    printf("\t5. vote and do initial match \n");
    // Pairs each switch with its progress line and its matrix, so that the voters run in a fixed
    // order and weigh the same, one unit each.
    const struct {
        bool on;
        const char* line;
        const morph::ValueMatrix* sim;
    } voters[] = {
        {use_nn, "\t\t>>vote based on the arr_simmatrix_nn", &sim_nn},
        {use_linear, "\t\t>>vote based on the arr_simmatrix_linear", &sim_linear},
        {use_histogram, "\t\t>>vote based on the arr_simmatrix_histogram", &sim_histogram},
    };
    for (const auto& voter : voters) {
        if (!voter.on) continue;
        printf("%s\n", voter.line);
        if (!vote_similarity_matrix_oracle(*voter.sim, 1, arr_votematrix)) {
            fputs("ERROR: q_vote_simmatrix() return false! \n", stderr);
            return false;
        }
    }

    // A copy is sorted, so arr_votematrix still has one column per point of B for the caller.
    morph::ValueMatrix ranked = arr_votematrix;
    morph::IndexMatrix ranked_index;
    // Sorted descending, so ranks 0 and 1 are the two highest votes: {3, 9, 5, 0, 0} matches
    // column 1, while {9, 9, 2, 0, 0} gives no match. Rank 1 exists because B has at least 5
    // points. Nothing stops two points of A from taking the same point of B.
    if (!sort_rows_oracle(ranked, ranked_index, true, false)) {
        fputs("ERROR: q_sort2d() return false! \n", stderr);
        return false;
    }
    // Only a unique top vote makes a match.
    for (size_t i = 0; i < n_a; i++)
        if (ranked[i][0] > ranked[i][1]) match_a_to_b[i] = ranked_index[i][0];

    printf("\tInitial match exit sucess!\n");
    return true;
}
