// Normalization, sorting, voting and multi-match resolution of the engine.
// The match export functions live in corrset_util_export.cpp.
#include "correspondence/corrset_util.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace {

// True when every row of the matrix has exactly `cols` entries.
template <typename Row>
bool all_rows_have(const std::vector<Row>& m, size_t cols)
{
    for (const Row& row : m)
        if (row.size() != cols) return false;
    return true;
}

// Match entries are -1 or a target index; costs, when given, cover every source.
bool match_input_valid(const std::vector<int>& arr1d_A2Bindex, int n_numberofB)
{
    for (int t : arr1d_A2Bindex)
        if (t < -1 || t >= n_numberofB) return false;
    return true;
}

// Sources of every target 0 .. n_numberofB-1, in increasing source order.
std::vector<std::vector<int>> build_groups(const std::vector<int>& arr1d_A2Bindex, int n_numberofB)
{
    std::vector<std::vector<int>> groups(static_cast<size_t>(n_numberofB));
    for (size_t i = 0; i < arr1d_A2Bindex.size(); i++)
        if (arr1d_A2Bindex[i] != -1) groups[static_cast<size_t>(arr1d_A2Bindex[i])].push_back(static_cast<int>(i));
    return groups;
}

}  // namespace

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
    for (size_t i = 0; i < n; i++) arr_index[i] = static_cast<int>(i);

    // Selection sort with a strict comparison: the first minimum of the current
    // arrangement is taken, and a NaN is never chosen nor displaced by one.
    for (size_t j = 0; j + 1 < n; j++) {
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
        // q_sort1d fits each index row to its value row, so short rows are safe.
        for (size_t i = 0; i < R; i++) {
            if (!q_sort1d(arr2d[i], arr2d_index[i])) {
                fputs("ERROR: Call q_sort1d() return false! \n", stderr);
                return false;
            }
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
    for (size_t j = 0; j < C; j++) {
        if (!q_sort1d(trans[j], trans_index[j])) {
            fputs("ERROR: Call q_sort1d() return false! \n", stderr);
            return false;
        }
    }
    for (size_t i = 0; i < R; i++) {
        arr2d_index[i].resize(C);  // a ragged index row is rebuilt; every entry is written below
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

    ValueMatrix sorted_rows = arr_simmatrix;
    IndexMatrix rank_rows;
    ValueMatrix sorted_cols = arr_simmatrix;
    IndexMatrix rank_cols;
    if (!q_sort2d(sorted_rows, rank_rows, true, true) || !q_sort2d(sorted_cols, rank_cols, false, true)) {
        fputs("ERROR: q_sort2d() return false! \n", stderr);
        return false;
    }

    // A row or column shorter than the voting ranks votes only the ranks it has.
    const size_t row_ranks = std::min(C, static_cast<size_t>(kVoteRanks));
    const size_t col_ranks = std::min(R, static_cast<size_t>(kVoteRanks));
    for (size_t i = 0; i < R; i++)
        for (size_t t = 0; t < row_ranks; t++)
            arr_votematrix[i][static_cast<size_t>(rank_rows[i][t])] +=
                static_cast<double>(kVoteRanks - static_cast<int>(t)) * n_voteunit;
    for (size_t j = 0; j < C; j++)
        for (size_t t = 0; t < col_ranks; t++)
            arr_votematrix[static_cast<size_t>(rank_cols[t][j])][j] +=
                static_cast<double>(kVoteRanks - static_cast<int>(t)) * n_voteunit;
    return true;
}

bool q_kill_allmultimatch(std::vector<int>& arr1d_A2Bindex, int n_numberofB)
{
    if (arr1d_A2Bindex.empty() || n_numberofB <= 0 || !match_input_valid(arr1d_A2Bindex, n_numberofB)) {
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
        arr1d_A2Bcost.size() < arr1d_A2Bindex.size() || !match_input_valid(arr1d_A2Bindex, n_numberofB)) {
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
        arr1d_A2Bcost.size() < arr1d_A2Bindex.size() || !match_input_valid(arr1d_A2Bindex, n_numberofB)) {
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
