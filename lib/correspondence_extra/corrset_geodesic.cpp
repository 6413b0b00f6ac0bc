#include "correspondence_extra/corrset_geodesic.h"

#include "correspondence/corrset_distance.h"
#include "correspondence/corrset_first_ranks.h"
#include "support/parallel.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace morph
{

namespace
{

// Bits per word of the geodesic component marks.
constexpr size_t kMarkBits = 32;

bool is_marked(const std::vector<uint32_t>& marks, size_t j)
{
    return (marks[j / kMarkBits] >> (j % kMarkBits)) & 1u;
}

void set_mark(std::vector<uint32_t>& marks, size_t j)
{
    marks[j / kMarkBits] |= (1u << (j % kMarkBits));
}

// A link made by either end holds in both directions.
void symmetrize(ValueMatrix& path_lengths)
{
    const size_t n = path_lengths.size();
    for (size_t i = 0; i < n; i++) {
        for (size_t k = i; k < n; k++) {
            const double m = path_lengths[i][k] > path_lengths[k][i] ? path_lengths[k][i] : path_lengths[i][k];
            path_lengths[i][k] = m;
            path_lengths[k][i] = m;
        }
    }
}

// All-pairs shortest paths (Floyd-Warshall), in place. Every entry is >= 0
// or NaN, so row j and column j cannot change in round j: the rows of a round
// are independent of each other, and row j itself can be left out.
void shortest_paths(ValueMatrix& path_lengths)
{
    const size_t n = path_lengths.size();
    for (size_t j = 0; j < n; j++) {
        const double* via = path_lengths[j].data();
        for (size_t k = 0; k < n; k++) {
            if (k == j) continue;
            double* row = path_lengths[k].data();
            const double to_j = row[j];
            for (size_t l = 0; l < n; l++) {
                const double through = to_j + via[l];
                if (row[l] > through) row[l] = through;
            }
        }
    }
}

bool has_unreachable(const ValueMatrix& path_lengths)
{
    for (const auto& row : path_lengths)
        for (double v : row)
            if (v > kUnreachableTest) return true;
    return false;
}

// Components of the graph: from the lowest unmarked point, everything it reaches.
std::vector<std::vector<size_t>> find_components(const ValueMatrix& path_lengths)
{
    const size_t n = path_lengths.size();
    std::vector<uint32_t> marks((n + kMarkBits - 1) / kMarkBits, 0u);
    std::vector<std::vector<size_t>> components;
    for (size_t l = 0; l < n; l++) {
        if (is_marked(marks, l)) continue;
        std::vector<size_t> members;
        // l itself always belongs, even when a NaN distance hides it.
        for (size_t other = 0; other < n; other++)
            if (other == l || path_lengths[l][other] < kUnreachableTest) members.push_back(other);
        for (size_t other : members) set_mark(marks, other);
        components.push_back(members);
    }
    return components;
}

// Links every pair of components at its closest pair (the first one found wins).
void join_components(const std::vector<std::vector<size_t>>& components, const std::vector<MatchPoint>& points,
                     ValueMatrix& path_lengths)
{
    for (size_t a = 0; a < components.size(); a++) {
        for (size_t b = a + 1; b < components.size(); b++) {
            size_t best_p = components[a][0], best_q = components[b][0];
            double best = morph::point_distance(points, best_p, best_q);
            for (size_t p : components[a]) {
                for (size_t q : components[b]) {
                    const double d = morph::point_distance(points, p, q);
                    if (d < best) {
                        best = d;
                        best_p = p;
                        best_q = q;
                    }
                }
            }
            path_lengths[best_p][best_q] = morph::point_distance(points, best_p, best_q);
        }
    }
}

} // namespace

bool geodesic_distance_matrix(std::vector<MatchPoint> vec_input, int neighbour_count, ValueMatrix& arr_dismatrix,
                              morph::RunContext& run)
{
    if (vec_input.empty()) {
        morph::complain(run, "ERROR: q_compute_dismatrix_geodesic: Input array is empty! \n");
        morph::fail(run, morph::Failure::input, morph::Stage::geodesic_distance);
        return false;
    }
    const size_t n = vec_input.size();
    if (neighbour_count < 2 || static_cast<size_t>(neighbour_count) > n) {
        morph::complain(run, "ERROR: q_compute_dismatrix_geodesic: Input K is invalid! \n");
        morph::fail(run, morph::Failure::input, morph::Stage::geodesic_distance);
        return false;
    }
    if (!arr_dismatrix.empty()) {
        morph::warn(run,
                    "WARNING: q_compute_dismatrix_geodesic: Input arr_dismatrix is not empty, original data will be "
                    "deleted! \n");
        arr_dismatrix.clear();
    }

    // Keep rank 0 (the point itself) and its neighbour_count nearest other points of each
    // row of the Euclidean matrix; only those ranks of the row sort are taken.
    // The Euclidean entries are recomputed where needed instead of kept.
    const size_t n_keep = std::min(static_cast<size_t>(neighbour_count) + 1, n);
    ValueMatrix path_lengths(n, std::vector<double>(n, kUnreachable));
    morph::parallel_for(run.threads, n, n, [&](size_t begin, size_t end) {
        std::vector<double> row(n);
        std::vector<int> nearest;
        for (size_t i = begin; i < end; i++) {
            for (size_t j = 0; j < n; j++) row[j] = morph::point_distance(vec_input, i, j);
            sort_first_ranks(row, n_keep, nearest);
            for (int c : nearest) path_lengths[i][static_cast<size_t>(c)] = row[static_cast<size_t>(c)];
        }
    });

    // One joining pass connects every component; a second failure can only
    // come from NaN or huge coordinates, and would otherwise never end.
    bool joined = false;
    while (true) {
        symmetrize(path_lengths);
        shortest_paths(path_lengths);
        if (!has_unreachable(path_lengths)) break;
        if (joined) {
            morph::complain(run, "ERROR: q_compute_dismatrix_geodesic: components could not be joined! \n");
            morph::fail(run, morph::Failure::input, morph::Stage::geodesic_distance);
            return false;
        }
        join_components(find_components(path_lengths), vec_input, path_lengths);
        joined = true;
    }
    arr_dismatrix = std::move(path_lengths);
    return true;
}

bool geodesic_distance_matrix(std::vector<MatchPoint> vec_input, int neighbour_count, ValueMatrix& arr_dismatrix)
{
    morph::RunContext run;
    return geodesic_distance_matrix(std::move(vec_input), neighbour_count, arr_dismatrix, run);
}

} // namespace morph
