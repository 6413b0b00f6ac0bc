// Manifold refinement: neighbouring points of A move alike.
#include "correspondence_extra/corrset_flowfit.h"

#include "correspondence/corrset_checks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace morph
{

namespace
{

// The shift added to every coordinate of B before displacements are taken.
constexpr double kUnitShift = 1.0;
// Pi cut to seven decimals: the manifold refinement's angle thresholds were
// set with this value, and its results depend on it; it is not the shared kPi.
constexpr double kTruncatedPi = 3.1415926;
constexpr double kDegreesPerHalfTurn = 180.0;
// Stage 1 starts every search above any angle.
constexpr double kAngleStart = 360.0;
// Stage 2 weighs an angle in units of 30 degrees; 1e10 marks "no candidate".
constexpr double kAngleUnit = 30.0;
constexpr double kNoCandidateScore = 1e10;
// Flags of the constraint array that change the second stage.
constexpr int kFlagLengthTerm = 1;
constexpr int kFlagCandidateLimit = 2;
// Points a set needs, more than this.
constexpr size_t kMinPointsExclusive = 4;

struct Vec3 {
    double x = 0, y = 0, z = 0;
};

// Displacement of every point under the current matching and its neighbours'
// average direction and length. An unmatched point has no displacement and
// takes no part in any average.
struct FlowState {
    std::vector<bool> has_move;
    std::vector<double> len;
    std::vector<Vec3> dir;
    std::vector<Vec3> avg_dir;
    std::vector<double> avg_len;
};

void compute_flow(const std::vector<int>& match, const std::vector<MatchPoint>& vec_A,
                  const std::vector<MatchPoint>& vec_B_shift, const IndexMatrix& neighbours, size_t n_neighbours,
                  FlowState& s)
{
    const size_t n_A = vec_A.size();
    s.has_move.assign(n_A, false);
    s.len.assign(n_A, 0.0);
    s.dir.assign(n_A, Vec3());
    s.avg_dir.assign(n_A, Vec3());
    s.avg_len.assign(n_A, 0.0);
    for (size_t i = 0; i < n_A; i++) {
        if (match[i] < 0) continue;
        const MatchPoint& b = vec_B_shift[static_cast<size_t>(match[i])];
        const double dx = vec_A[i].x - b.x, dy = vec_A[i].y - b.y, dz = vec_A[i].z - b.z;
        const double l = std::sqrt(dx * dx + dy * dy + dz * dz);
        s.has_move[i] = true;
        s.len[i] = l;
        s.dir[i] = {dx / l, dy / l, dz / l};
    }
    for (size_t i = 0; i < n_A; i++) {
        Vec3 sum;
        double sum_len = 0;
        size_t count = 0;
        // Position 0 of the sorted row is (normally) the point itself.
        for (size_t n = 1; n <= n_neighbours; n++) {
            const size_t j = static_cast<size_t>(neighbours[i][n]);
            if (!s.has_move[j]) continue;
            sum.x += s.dir[j].x;
            sum.y += s.dir[j].y;
            sum.z += s.dir[j].z;
            sum_len += s.len[j];
            count++;
        }
        if (count == 0) continue;
        const double c = static_cast<double>(count);
        s.avg_dir[i] = {sum.x / c, sum.y / c, sum.z / c};
        s.avg_len[i] = sum_len / c;
    }
}

// Angle in degrees between the unit vector from b to a and avg.
double angle_to(const MatchPoint& a, const MatchPoint& b, const Vec3& avg, double& dist)
{
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    dist = std::sqrt(dx * dx + dy * dy + dz * dz);
    const double dot = dx / dist * avg.x + dy / dist * avg.y + dz / dist * avg.z;
    // Not clamped: a product that rounds above 1 gives NaN, which never wins.
    return std::acos(dot) / kTruncatedPi * kDegreesPerHalfTurn;
}

} // namespace

bool corrset_flowfit(const std::vector<int>& arr1d_A2Bindex_initial, const std::vector<MatchPoint>& vec_A,
                     const std::vector<MatchPoint>& vec_B, const ValueMatrix& arr_dismatrix_A,
                     const ValueMatrix& arr_dismatrix_B, const ValueMatrix& arr_votematrix,
                     const bool arr_constrainter[kFlagCount], int n_iter_max, int K_neighbor, int K_candidate,
                     std::vector<double>& arr1d_A2Bcost, std::vector<int>& arr1d_A2Bindex)
{
    morph::RunContext run;
    return corrset_flowfit(arr1d_A2Bindex_initial, vec_A, vec_B, arr_dismatrix_A, arr_dismatrix_B, arr_votematrix,
                           arr_constrainter, n_iter_max, K_neighbor, K_candidate, arr1d_A2Bcost, arr1d_A2Bindex, run);
}

bool corrset_flowfit(const std::vector<int>& arr1d_A2Bindex_initial, const std::vector<MatchPoint>& vec_A,
                     const std::vector<MatchPoint>& vec_B, const ValueMatrix& arr_dismatrix_A,
                     const ValueMatrix& arr_dismatrix_B, const ValueMatrix& arr_votematrix,
                     const bool arr_constrainter[kFlagCount], int n_iter_max, int K_neighbor, int K_candidate,
                     std::vector<double>& arr1d_A2Bcost, std::vector<int>& arr1d_A2Bindex, morph::RunContext& run)
{
    if (arr1d_A2Bindex_initial.empty() || vec_A.empty() || vec_B.empty() || arr_dismatrix_A.empty() ||
        arr_dismatrix_B.empty() || arr_votematrix.empty()) {
        morph::complain(run, "ERROR: At least one input para is empty! \n");
        morph::fail(run, morph::Failure::input, morph::Stage::manifold_refinement);
        return false;
    }
    const size_t n_A = vec_A.size(), n_B = vec_B.size();
    // Every row is checked, not only row 0: each is read as a whole.
    if (arr1d_A2Bindex_initial.size() != n_A || arr_dismatrix_A.size() != n_A ||
        !morph::all_rows_have(arr_dismatrix_A, n_A) || arr_votematrix.size() != n_A) {
        morph::complain(run, "ERROR: The size of at least one input vector is invalid (related to A)! \n");
        morph::fail(run, morph::Failure::input, morph::Stage::manifold_refinement);
        return false;
    }
    if (arr_dismatrix_B.size() != n_B || !morph::all_rows_have(arr_dismatrix_B, n_B) ||
        !morph::all_rows_have(arr_votematrix, n_B)) {
        morph::complain(run, "ERROR: The size of at least one input vector is invalid (related to B)! \n");
        morph::fail(run, morph::Failure::input, morph::Stage::manifold_refinement);
        return false;
    }
    if (n_A <= kMinPointsExclusive || n_B <= kMinPointsExclusive) {
        morph::complain(run, "ERROR: Input array/arrays should have more than 4 points! \n");
        morph::fail(run, morph::Failure::input, morph::Stage::manifold_refinement);
        return false;
    }
    if (n_A > n_B) {
        morph::complain(run, "ERROR: size(A) should <= size(B)! \n");
        morph::fail(run, morph::Failure::input, morph::Stage::manifold_refinement);
        return false;
    }
    bool any_flag = false;
    for (int f = 0; f < kFlagCount; f++) any_flag = any_flag || arr_constrainter[f];
    if (!any_flag) {
        morph::complain(run, "ERROR: At least 1 n_constrainter needed! \n");
        morph::fail(run, morph::Failure::input, morph::Stage::manifold_refinement);
        return false;
    }
    if (!morph::match_entries_valid(arr1d_A2Bindex_initial, n_B)) {
        morph::complain(run, "ERROR: Invalid input parameters! \n");
        morph::fail(run, morph::Failure::input, morph::Stage::manifold_refinement);
        return false;
    }

    arr1d_A2Bcost.clear();
    arr1d_A2Bindex.assign(n_A, -1);
    morph::say(run, "\t0. preliminery computation\n");

    ValueMatrix sorted_A = arr_dismatrix_A, sorted_B = arr_dismatrix_B, sorted_vote = arr_votematrix;
    IndexMatrix neighbours, index_B_unused, candidates;
    if (!sort_rows(sorted_A, neighbours, true, true, run) || !sort_rows(sorted_B, index_B_unused, true, true, run) ||
        !sort_rows(sorted_vote, candidates, true, false, run)) {
        morph::complain(run, "ERROR: q_sort2d() return false! \n");
        morph::fail(run, morph::Failure::internal, morph::Stage::manifold_refinement);
        return false;
    }
    // Neighbours are positions 1..K of a row of |A|, candidates 0..limit-1
    // of a row of |B|: larger values would read past the rows.
    const size_t n_neighbours = K_neighbor <= 0 ? 0 : std::min(static_cast<size_t>(K_neighbor), n_A - 1);
    const bool b_length_term = arr_constrainter[kFlagLengthTerm];
    const bool b_limit = arr_constrainter[kFlagCandidateLimit];
    size_t n_candidates = n_B;
    if (b_limit) n_candidates = K_candidate <= 0 ? 0 : std::min(static_cast<size_t>(K_candidate), n_B);

    morph::say(run, "\t1. do artificial uint shift on B \n");
    std::vector<MatchPoint> vec_B_shift = vec_B;
    for (MatchPoint& p : vec_B_shift) {
        p.x += kUnitShift;
        p.y += kUnitShift;
        p.z += kUnitShift;
    }

    morph::say(
        run,
        "\t2. minimize the total direction difference in a manifold way (optimize the local avg dir iteratively) \n");
    arr1d_A2Bindex = arr1d_A2Bindex_initial;
    arr1d_A2Bcost.assign(n_A, -1.0);

    FlowState s;
    std::vector<int> next(n_A);
    for (int k = 0; k < n_iter_max; k++) {
        compute_flow(arr1d_A2Bindex, vec_A, vec_B_shift, neighbours, n_neighbours, s);
        double total = 0;
        for (size_t i = 0; i < n_A; i++) {
            double best = kAngleStart;
            int partner = -1;
            for (size_t j = 0; j < n_B; j++) {
                double dist = 0;
                const double angle = angle_to(vec_A[i], vec_B_shift[j], s.avg_dir[i], dist);
                if (angle < best) {
                    best = angle;
                    partner = static_cast<int>(j);
                }
            }
            next[i] = partner;
            total += best;
        }
        morph::say(run, "\t\t(%4d).    avgdirerr=%.4f\n", k, total / static_cast<double>(n_A));
        arr1d_A2Bindex = next;
    }

    morph::say(run,
               "\t3. further minimize the total dir, dis different in a manifold way, also limit the candidates to "
               "several top voted ones \n");
    arr1d_A2Bcost.assign(n_A, -1.0);
    for (int l = 0; l < n_iter_max; l++) {
        compute_flow(arr1d_A2Bindex, vec_A, vec_B_shift, neighbours, n_neighbours, s);
        double total = 0;
        for (size_t i = 0; i < n_A; i++) {
            double best = kNoCandidateScore;
            int partner = -1;
            for (size_t n = 0; n < n_candidates; n++) {
                const size_t c = static_cast<size_t>(candidates[i][n]);
                double dist = 0;
                double score = std::fabs(angle_to(vec_A[i], vec_B_shift[c], s.avg_dir[i], dist) / kAngleUnit);
                if (b_length_term) score += std::fabs(dist / s.avg_len[i] - 1.0);
                if (score < best) {
                    best = score;
                    partner = static_cast<int>(c);
                }
            }
            next[i] = partner;
            arr1d_A2Bcost[i] = best;
            total += best;
        }
        morph::say(run, "\t\t(%4d).    avgdirdiserr=%.4f\n", l, total / static_cast<double>(n_A));
        arr1d_A2Bindex = next;
    }
    return true;
}

} // namespace morph
