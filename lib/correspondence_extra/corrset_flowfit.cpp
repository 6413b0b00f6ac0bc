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
// The value must stay above every real score: an angle term is at most about 6 (180 / 30), and a
// candidate has to score strictly below this to be taken.
constexpr double kNoCandidateScore = 1e10;
// Flags of the constraint array that change the second stage.
constexpr int kFlagLengthTerm = 1;
// Without this flag k_candidate is ignored and the second stage goes through all of B.
constexpr int kFlagCandidateLimit = 2;
// Points a set needs, more than this.
constexpr size_t kMinPointsExclusive = 4;

// The zero defaults matter: a point without matched neighbours keeps a zero average, whose dot
// product with any direction is 0.
struct Vec3 {
    double x = 0, y = 0, z = 0;
};

// Displacement of every point under the current matching and its neighbours'
// average direction and length. An unmatched point has no displacement and
// takes no part in any average.
struct FlowState {
    // Tells an unmatched point apart from a matched one, since len and dir hold zeros for the
    // former.
    std::vector<bool> has_move;
    std::vector<double> len;
    std::vector<Vec3> dir;
    // Plain means of unit vectors, not scaled back to length 1, so they get shorter the more the
    // neighbours disagree.
    std::vector<Vec3> avg_dir;
    std::vector<double> avg_len;
};

// Works in two loops because an average may need the direction of a neighbour with a higher index,
// so all displacements must exist first.
void compute_flow(const std::vector<int>& match, const std::vector<MatchPoint>& points_a,
                  const std::vector<MatchPoint>& points_b_shift, const IndexMatrix& neighbours, size_t n_neighbours,
                  FlowState& s)
{
    const size_t size_a = points_a.size();
    // The caller reuses one state for all passes, so everything is reset here; otherwise a point
    // that has lost its partner would keep its old displacement.
    s.has_move.assign(size_a, false);
    s.len.assign(size_a, 0.0);
    s.dir.assign(size_a, Vec3());
    s.avg_dir.assign(size_a, Vec3());
    s.avg_len.assign(size_a, 0.0);
    for (size_t i = 0; i < size_a; i++) {
        if (match[i] < 0) continue;
        const MatchPoint& b = points_b_shift[static_cast<size_t>(match[i])];
        const double dx = points_a[i].x - b.x, dy = points_a[i].y - b.y, dz = points_a[i].z - b.z;
        const double l = std::sqrt(dx * dx + dy * dy + dz * dz);
        s.has_move[i] = true;
        s.len[i] = l;
        // Only the direction is kept here, so long and short moves weigh the same in the average;
        // the length is averaged separately.
        s.dir[i] = {dx / l, dy / l, dz / l};
    }
    for (size_t i = 0; i < size_a; i++) {
        Vec3 sum;
        double sum_len = 0;
        size_t count = 0;
        // Position 0 of the sorted row is (normally) the point itself.
        for (size_t n = 1; n <= n_neighbours; n++) {
            const size_t j = static_cast<size_t>(neighbours[i][n]);
            // Skipped neighbours are not replaced by farther ones: with K = 5 and two unmatched,
            // the average is over three.
            if (!s.has_move[j]) continue;
            sum.x += s.dir[j].x;
            sum.y += s.dir[j].y;
            sum.z += s.dir[j].z;
            sum_len += s.len[j];
            count++;
        }
        if (count == 0) continue;
        const double c = static_cast<double>(count);
        // For neighbour directions (1,0,0) and (0,1,0) the average is (0.5,0.5,0), of length 0.71.
        // A candidate lying exactly along it has a dot product of 0.71 and so an angle of 45
        // degrees, not 0. This leaves the order of candidates by angle alone unchanged, but it
        // does weigh against the length term of stage 2.
        s.avg_dir[i] = {sum.x / c, sum.y / c, sum.z / c};
        s.avg_len[i] = sum_len / c;
    }
}

// Angle in degrees between the unit vector from b to a and avg.
double angle_to(const MatchPoint& a, const MatchPoint& b, const Vec3& avg, double& dist)
{
    // Taken from b to a, the same sense as in compute_flow; reversing only one of the two would
    // turn every angle into its supplement.
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    dist = std::sqrt(dx * dx + dy * dy + dz * dz);
    const double dot = dx / dist * avg.x + dy / dist * avg.y + dz / dist * avg.z;
    // Not clamped: a product that rounds above 1 gives NaN, which never wins.
    return std::acos(dot) / kTruncatedPi * kDegreesPerHalfTurn;
}

} // namespace

bool corrset_flowfit(const std::vector<int>& initial_match_a_to_b, const std::vector<MatchPoint>& points_a,
                     const std::vector<MatchPoint>& points_b, const ValueMatrix& distances_a,
                     const ValueMatrix& distances_b, const ValueMatrix& arr_votematrix,
                     const bool arr_constrainter[kFlagCount], int n_iter_max, int k_neighbor, int k_candidate,
                     std::vector<double>& cost_a_to_b, std::vector<int>& match_a_to_b)
{
    // This context ends with the call, so a failure recorded in it is lost and the caller learns
    // only the returned bool.
    morph::RunContext run;
    return corrset_flowfit(initial_match_a_to_b, points_a, points_b, distances_a, distances_b, arr_votematrix,
                           arr_constrainter, n_iter_max, k_neighbor, k_candidate, cost_a_to_b, match_a_to_b, run);
}

bool corrset_flowfit(const std::vector<int>& initial_match_a_to_b, const std::vector<MatchPoint>& points_a,
                     const std::vector<MatchPoint>& points_b, const ValueMatrix& distances_a,
                     const ValueMatrix& distances_b, const ValueMatrix& arr_votematrix,
                     const bool arr_constrainter[kFlagCount], int n_iter_max, int k_neighbor, int k_candidate,
                     std::vector<double>& cost_a_to_b, std::vector<int>& match_a_to_b, morph::RunContext& run)
{
    // All refusals come before the outputs are touched, so refused input leaves cost_a_to_b and
    // match_a_to_b as they were.
    if (initial_match_a_to_b.empty() || points_a.empty() || points_b.empty() || distances_a.empty() ||
        distances_b.empty() || arr_votematrix.empty()) {
        morph::complain(run, "ERROR: At least one input para is empty! \n");
        morph::fail(run, morph::Failure::input, morph::Stage::manifold_refinement);
        return false;
    }
    const size_t size_a = points_a.size(), size_b = points_b.size();
    // Every row is checked, not only row 0: each is read as a whole.
    if (initial_match_a_to_b.size() != size_a || distances_a.size() != size_a ||
        !morph::all_rows_have(distances_a, size_a) || arr_votematrix.size() != size_a) {
        morph::complain(run, "ERROR: The size of at least one input vector is invalid (related to A)! \n");
        morph::fail(run, morph::Failure::input, morph::Stage::manifold_refinement);
        return false;
    }
    if (distances_b.size() != size_b || !morph::all_rows_have(distances_b, size_b) ||
        !morph::all_rows_have(arr_votematrix, size_b)) {
        morph::complain(run, "ERROR: The size of at least one input vector is invalid (related to B)! \n");
        morph::fail(run, morph::Failure::input, morph::Stage::manifold_refinement);
        return false;
    }
    if (size_a <= kMinPointsExclusive || size_b <= kMinPointsExclusive) {
        morph::complain(run, "ERROR: Input array/arrays should have more than 4 points! \n");
        morph::fail(run, morph::Failure::input, morph::Stage::manifold_refinement);
        return false;
    }
    if (size_a > size_b) {
        morph::complain(run, "ERROR: size(A) should <= size(B)! \n");
        morph::fail(run, morph::Failure::input, morph::Stage::manifold_refinement);
        return false;
    }
    // Any flag satisfies this check, even one that stage 2 does not look at; stage 2 then scores
    // all of B by angle alone.
    bool any_flag = false;
    for (int f = 0; f < kFlagCount; f++) any_flag = any_flag || arr_constrainter[f];
    if (!any_flag) {
        morph::complain(run, "ERROR: At least 1 n_constrainter needed! \n");
        morph::fail(run, morph::Failure::input, morph::Stage::manifold_refinement);
        return false;
    }
    // compute_flow uses each non-negative entry as an index into B without a check of its own, so
    // it relies on this one.
    if (!morph::match_entries_valid(initial_match_a_to_b, size_b)) {
        morph::complain(run, "ERROR: Invalid input parameters! \n");
        morph::fail(run, morph::Failure::input, morph::Stage::manifold_refinement);
        return false;
    }

    cost_a_to_b.clear();
    // initial_match_a_to_b is read again further down, so it must not be the same vector as
    // match_a_to_b. If a sort fails, the caller is left with this all -1 matching and empty costs.
    match_a_to_b.assign(size_a, -1);
    morph::say(run, "\t0. preliminery computation\n");

    // The sorts work on copies because the inputs are const. Later steps read only the index
    // matrices: neighbours lists the nearest points first, candidates the highest votes first.
    ValueMatrix sorted_a = distances_a, sorted_b = distances_b, sorted_vote = arr_votematrix;
    IndexMatrix neighbours, index_b_unused, candidates;
    if (!sort_rows(sorted_a, neighbours, true, true, run) || !sort_rows(sorted_b, index_b_unused, true, true, run) ||
        !sort_rows(sorted_vote, candidates, true, false, run)) {
        morph::complain(run, "ERROR: q_sort2d() return false! \n");
        morph::fail(run, morph::Failure::internal, morph::Stage::manifold_refinement);
        return false;
    }
    // Neighbours are positions 1..K of a row of |A|, candidates 0..limit-1
    // of a row of |B|: larger values would read past the rows.
    const size_t n_neighbours = k_neighbor <= 0 ? 0 : std::min(static_cast<size_t>(k_neighbor), size_a - 1);
    const bool b_length_term = arr_constrainter[kFlagLengthTerm];
    const bool b_limit = arr_constrainter[kFlagCandidateLimit];
    size_t n_candidates = size_b;
    // The sign is tested before the cast, as a negative int would become a huge size_t. With |B| =
    // 8, a k_candidate of 3 gives 3, 20 gives 8, and 0 gives none, which leaves every point
    // unmatched after a stage 2 pass.
    if (b_limit) n_candidates = k_candidate <= 0 ? 0 : std::min(static_cast<size_t>(k_candidate), size_b);

    morph::say(run, "\t1. do artificial uint shift on B \n");
    std::vector<MatchPoint> points_b_shift = points_b;
    // A point that coincides with its partner now has the displacement (-1,-1,-1), of length 1.73,
    // instead of a zero one without direction. Only coordinates change, so indices into the
    // shifted copy are valid for points_b too.
    for (MatchPoint& p : points_b_shift) {
        p.x += kUnitShift;
        p.y += kUnitShift;
        p.z += kUnitShift;
    }

    morph::say(
        run,
        "\t2. minimize the total direction difference in a manifold way (optimize the local avg dir iteratively) \n");
    // With n_iter_max of 0 or less neither stage runs and this initial matching is the result.
    match_a_to_b = initial_match_a_to_b;
    cost_a_to_b.assign(size_a, -1.0);

    FlowState s;
    std::vector<int> next(size_a);
    for (int k = 0; k < n_iter_max; k++) {
        // The flow is fixed for the whole pass, so the result does not depend on the order in
        // which points are visited.
        compute_flow(match_a_to_b, points_a, points_b_shift, neighbours, n_neighbours, s);
        double total = 0;
        for (size_t i = 0; i < size_a; i++) {
            double best = kAngleStart;
            int partner = -1;
            // Nothing reserves a point of B, so several points of A may end with the same partner.
            // With a zero average every angle is 90 degrees and the tie goes to the lowest index.
            for (size_t j = 0; j < size_b; j++) {
                double dist = 0;
                const double angle = angle_to(points_a[i], points_b_shift[j], s.avg_dir[i], dist);
                if (angle < best) {
                    best = angle;
                    partner = static_cast<int>(j);
                }
            }
            next[i] = partner;
            // A point for which every angle was NaN adds the starting 360 here and becomes
            // unmatched.
            total += best;
        }
        morph::say(run, "\t\t(%4d).    avgdirerr=%.4f\n", k, total / static_cast<double>(size_a));
        match_a_to_b = next;
    }

    morph::say(run,
               "\t3. further minimize the total dir, dis different in a manifold way, also limit the candidates to "
               "several top voted ones \n");
    cost_a_to_b.assign(size_a, -1.0);
    // Starts from the matching stage 1 ended with; there is no early stop when a pass changes
    // nothing.
    for (int l = 0; l < n_iter_max; l++) {
        compute_flow(match_a_to_b, points_a, points_b_shift, neighbours, n_neighbours, s);
        double total = 0;
        for (size_t i = 0; i < size_a; i++) {
            double best = kNoCandidateScore;
            int partner = -1;
            for (size_t n = 0; n < n_candidates; n++) {
                const size_t c = static_cast<size_t>(candidates[i][n]);
                double dist = 0;
                double score = std::fabs(angle_to(points_a[i], points_b_shift[c], s.avg_dir[i], dist) / kAngleUnit);
                // An angle of 15 degrees gives 0.5; a distance of 12 against an average of 10 adds
                // 0.2, so the score is 0.7. When no neighbour is matched the average length is 0
                // and the ratio infinite, so no candidate wins and the point becomes unmatched.
                if (b_length_term) score += std::fabs(dist / s.avg_len[i] - 1.0);
                if (score < best) {
                    best = score;
                    partner = static_cast<int>(c);
                }
            }
            next[i] = partner;
            // Overwritten in each pass, so the last one counts. The score is measured against the
            // flow of the matching before that pass, not of the one returned.
            cost_a_to_b[i] = best;
            // A point without a candidate adds 1e10, so a single one dominates the printed
            // average.
            total += best;
        }
        morph::say(run, "\t\t(%4d).    avgdirdiserr=%.4f\n", l, total / static_cast<double>(size_a));
        match_a_to_b = next;
    }
    // Success means that the passes ran; single points may still be -1 in the matching.
    return true;
}

} // namespace morph
