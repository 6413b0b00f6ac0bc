// The matching pipeline: initial matching, refinement, mapping back.
#include "correspondence/match_engine.h"

#include "correspondence/affine_transform.h"
#include "correspondence/corrset_checks.h"
#include "correspondence/corrset_normalize.h"
#include "correspondence/corrset_seed_lean.h"
#include "correspondence/corrset_warpfit.h"
#include "support/newmat_guard.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

namespace morph
{

namespace
{

// Sample size of the affine refinement's RANSAC search.
constexpr int kRansacSamplePairs = 5;
// corrset_seed refuses smaller sets with a message of its own, which a
// degenerate set that small keeps.
constexpr size_t kSeedMinPoints = 5;

bool all_coincide(const std::vector<MatchPoint>& points)
{
    for (const MatchPoint& p : points)
        if (!(p.x == points[0].x && p.y == points[0].y && p.z == points[0].z)) return false;
    return true;
}

// True when the normalization of the set gives finite coordinates that do
// not all coincide, and a finite matrix. It does not for a NaN or infinite
// coordinate, for coincident points (zero mean radius, infinite scale), or
// for values so large that their sums or squares overflow (an infinite mean
// radius scales every point to the origin).
bool normalizes_finitely(const std::vector<MatchPoint>& points)
{
    std::vector<MatchPoint> normalized;
    NEWMAT::Matrix x4x4_norm(4, 4);
    if (!normalize_point_set(points, normalized, x4x4_norm)) return false;
    for (const MatchPoint& p : normalized)
        if (!morph::finite_point(p)) return false;
    for (int r = 1; r <= 4; r++)
        for (int c = 1; c <= 4; c++)
            if (!std::isfinite(x4x4_norm(r, c))) return false;
    return !all_coincide(normalized);
}

// The normalization squares each point's offset from the centre: offsets
// beyond this overflow the square (three of them summed), offsets below
// kSmallestSpread lose their digits in it.
const double kLargestSpread = std::sqrt(DBL_MAX / 3.0);
const double kSmallestSpread = std::sqrt(DBL_MIN);

// Why a set that normalizes_finitely refuses does not normalize, naming the
// value and the bound it passed: a NaN or infinite coordinate, a centre or
// an offset too large, or a spread too small.
std::string normalization_fault(const std::vector<MatchPoint>& points)
{
    char text[256];
    for (size_t k = 0; k < points.size(); k++)
        if (!morph::finite_point(points[k])) {
            std::snprintf(text, sizeof text, "point %zu has a NaN or infinite coordinate (%g, %g, %g)", k, points[k].x,
                          points[k].y, points[k].z);
            return text;
        }
    double centre[3] = {0, 0, 0}, largest = 0;
    for (const MatchPoint& p : points) {
        centre[0] += p.x;
        centre[1] += p.y;
        centre[2] += p.z;
        largest = std::max({largest, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
    }
    double spread = 0;
    for (const MatchPoint& p : points) {
        const double n = static_cast<double>(points.size());
        spread = std::max(
            {spread, std::fabs(p.x - centre[0] / n), std::fabs(p.y - centre[1] / n), std::fabs(p.z - centre[2] / n)});
    }
    if (!std::isfinite(spread) || spread > kLargestSpread) {
        std::snprintf(text, sizeof text,
                      "a coordinate of %g lies too far out (the points must lie within %g of their centre)", largest,
                      kLargestSpread);
        return text;
    }
    std::snprintf(text, sizeof text,
                  "its points lie within %g of their centre, too close together (at least %g is needed)", spread,
                  kSmallestSpread);
    return text;
}

// The streamed initial matching of the settings' voters.
bool streamed_seed(const PointSet& vec_1, const PointSet& vec_2, const morph::ContextVoters& voters,
                   morph::InitialMatch& initial, morph::RunContext& run)
{
    int arr_voter[kFlagCount] = {0};
    arr_voter[0] = voters.nn ? 1 : 0;
    arr_voter[1] = voters.linear ? 1 : 0;
    arr_voter[2] = voters.histogram ? 1 : 0;
    return corrset_seed_streamed(vec_1, vec_2, arr_voter, voters.n_bin, initial.norm_1, initial.norm_2,
                                 initial.x4x4_norm_1, initial.x4x4_norm_2, initial.match, run);
}

// Step (3) with the affine refinement: RANSAC's transform T between the
// normalized sets, which must not be the zero matrix of a search that
// accepted nothing.
bool refine_affine(const morph::InitialMatch& initial, const morph::MatchSettings& settings, int n_affineweight,
                   std::vector<int>& working, NEWMAT::Matrix& x4x4_t, morph::RansacHypotheses& hypotheses,
                   morph::RunContext& run)
{
    // corrset_warpfit reads the vote matrix for its shape only.
    ValueMatrix arr_votematrix(initial.norm_1.size());
    arr_votematrix[0].assign(initial.norm_2.size(), 0.0);
    // Zeroed so that a search that accepts nothing is seen, not read as garbage.
    x4x4_t = 0.0;
    morph::say(run, "(3). refine matching - affine based \n");
    // A rotation between the normalized sets is a similarity between the
    // caller's; this scale makes it rigid there.
    const double d_rigid_scale = initial.x4x4_norm_1(1, 1) / initial.x4x4_norm_2(1, 1);
    std::vector<double> arr1d_cost;
    hypotheses.n_wanted = settings.n_hypotheses;
    if (!corrset_warpfit(initial.match, initial.norm_1, initial.norm_2, arr_votematrix, settings.ransac_iterations,
                         kRansacSamplePairs, n_affineweight, settings.model, d_rigid_scale, arr1d_cost, x4x4_t, working,
                         run, settings.n_hypotheses > 0 ? &hypotheses : nullptr)) {
        morph::complain(run, "ERROR: corrset_warpfit() return false! \n");
        morph::fail(run, morph::Failure::internal, morph::Stage::affine_refinement);
        return false;
    }
    if (x4x4_t.IsZero()) {
        morph::complain(run, "ERROR: corrset_warpfit() found no usable affine transform! \n");
        morph::fail(run, morph::Failure::input, morph::Stage::affine_refinement);
        return false;
    }
    return true;
}

// Step (5): the working match mapped back to A's order and, with T, M and
// every point of B carried into A's frame.
// Outputs: result.match; with T also result.moved and result.x4x4_b_to_a
bool map_back(const PointSet& points_a, const PointSet& points_b, bool b_swap, const std::vector<int>& working,
              const morph::InitialMatch& initial, const NEWMAT::Matrix* x4x4_t,
              const morph::RansacHypotheses& hypotheses, morph::MatchResult& result, morph::RunContext& run)
{
    morph::say(run, "(5). do some transfroms according to the result of step (1)! \n");
    std::vector<int> arr1d_result;
    NEWMAT::Matrix x4x4_m(4, 4);
    try {
        if (!b_swap) {
            morph::say(run, "\tvec_1=vec_A,vec_2=vec_B --> do nothing\n");
            arr1d_result = working;
        } else {
            morph::say(run, "\tvec_1=vec_B,vec_2=vec_A --> do swap!\n");
            if (!swap_match_back(working, static_cast<int>(points_a.size()), arr1d_result, run)) return false;
        }
        if (x4x4_t != nullptr) {
            // Products left to right, each inverse a full 4x4 inversion.
            const NEWMAT::Matrix x4x4_norm_1_inv = initial.x4x4_norm_1.i();
            const auto caller_frame = [&](const NEWMAT::Matrix& x4x4_normalized) {
                NEWMAT::Matrix x4x4_caller = x4x4_norm_1_inv * x4x4_normalized;
                x4x4_caller = x4x4_caller * initial.x4x4_norm_2;
                if (b_swap) {
                    const NEWMAT::Matrix x4x4_inv = x4x4_caller.i();
                    x4x4_caller = x4x4_inv;
                }
                return x4x4_caller;
            };
            x4x4_m = caller_frame(*x4x4_t);
            result.hypotheses.clear();
            // A hypothesis that cannot be inverted is no transform to try.
            for (const NEWMAT::Matrix& x4x4_h : hypotheses.transforms) try {
                    result.hypotheses.push_back(caller_frame(x4x4_h));
                } catch (NEWMAT::BaseException&) {
                }
        }
    } catch (NEWMAT::BaseException&) {
        morph::complain(run, "ERROR: the affine transform cannot be inverted! \n");
        morph::fail(run, morph::Failure::input, morph::Stage::transform);
        return false;
    }

    std::vector<MatchPoint> vec_invp;
    if (x4x4_t != nullptr) {
        // Row 4 is not divided out: M is affine.
        morph::apply_affine(x4x4_m, points_b, vec_invp);
        // A transform near a singular one can still overflow; such a result
        // is no registration and must not reach a file.
        for (const MatchPoint& p : vec_invp)
            if (!morph::finite_point(p)) {
                morph::complain(run, "ERROR: the inverse projection of point set B has non-finite coordinates! \n");
                morph::fail(run, morph::Failure::input, morph::Stage::inverse_projection);
                return false;
            }
        result.moved = std::move(vec_invp);
        result.x4x4_b_to_a = x4x4_m;
    }
    result.match = std::move(arr1d_result);
    return true;
}

} // namespace

bool match_point_sets(const PointSet& points_a, const PointSet& points_b, const MatchSettings& settings,
                      MatchResult& result, RunContext& run)
{
    return match_point_sets(points_a, points_b, settings, PipelineStages(), result, run);
}

bool match_point_sets(const PointSet& points_a, const PointSet& points_b, const MatchSettings& settings,
                      const PipelineStages& stages, MatchResult& result, RunContext& run)
{
    // newmat is shared by every run of the process; one run at a time uses it.
    const NewmatLock lock(newmat_mutex());
    say(run, "(1). make length(A) always < length(B) \n");
    const bool b_swap = points_a.size() > points_b.size();
    const PointSet& vec_1 = b_swap ? points_b : points_a;
    const PointSet& vec_2 = b_swap ? points_a : points_b;

    say(run, "(2). initial matching \n");
    if (vec_1.size() >= kSeedMinPoints && vec_2.size() >= kSeedMinPoints &&
        !(shape_usable(points_a, "point set A", run) && shape_usable(points_b, "point set B", run)))
        return false;
    InitialMatch initial;
    const bool b_seeded = stages.seed ? stages.seed(vec_1, vec_2, initial, run)
                                      : streamed_seed(vec_1, vec_2, settings.voters, initial, run);
    if (!b_seeded) {
        complain(run, "ERROR: corrset_seed() return false! \n");
        // The initial matching has recorded why; this keeps a stage for any other.
        fail(run, Failure::input, Stage::initial_matching);
        return false;
    }
    result.initial = initial.match;
    result.swapped = b_swap;

    std::vector<int> working = initial.match;
    const bool b_affine = settings.refinement == MatchRefinement::affine;
    NEWMAT::Matrix x4x4_t(4, 4);
    RansacHypotheses hypotheses;
    if (b_affine && !refine_affine(initial, settings, stages.n_affineweight, working, x4x4_t, hypotheses, run))
        return false;
    if (stages.refine && !stages.refine(initial, working, run)) return false;

    if (!map_back(points_a, points_b, b_swap, working, initial, b_affine ? &x4x4_t : nullptr, hypotheses, result, run))
        return false;
    say(run, "(5). print matching result \n");
    for (size_t j = 0; j < result.match.size(); j++)
        say(run, "\t(%4d).   vec1[%d] --> vec2[%d]\n", static_cast<int>(j), static_cast<int>(j), result.match[j]);
    return true;
}

bool shape_usable(const std::vector<MatchPoint>& points, const char* name, morph::RunContext& run)
{
    if (all_coincide(points)) {
        morph::complain(run, "ERROR: all points of %s coincide: there is no shape to match! \n", name);
        morph::fail(run, morph::Failure::input, morph::Stage::input_check);
        return false;
    }
    // Fewer places than a RANSAC sample has pairs: no sample could be fitted.
    const size_t n_distinct = morph::distinct_positions(points, kSeedMinPoints);
    if (n_distinct < kSeedMinPoints) {
        morph::complain(run, "ERROR: %s has only %d distinct positions, fewer than %d: there is no shape to match! \n",
                        name, static_cast<int>(n_distinct), static_cast<int>(kSeedMinPoints));
        morph::fail(run, morph::Failure::input, morph::Stage::input_check);
        return false;
    }
    if (!normalizes_finitely(points)) {
        morph::complain(run, "ERROR: %s cannot be normalized: %s! \n", name, normalization_fault(points).c_str());
        morph::fail(run, morph::Failure::input, morph::Stage::input_check);
        return false;
    }
    return true;
}

bool swap_match_back(const std::vector<int>& arr1d_1to2index, int n_numberof2, std::vector<int>& arr1d_2to1index)
{
    morph::RunContext run;
    return swap_match_back(arr1d_1to2index, n_numberof2, arr1d_2to1index, run);
}

bool swap_match_back(const std::vector<int>& arr1d_1to2index, int n_numberof2, std::vector<int>& arr1d_2to1index,
                     morph::RunContext& run)
{
    if (n_numberof2 < 0) {
        morph::complain(run, "ERROR: Invalid input parameters! \n");
        morph::fail(run, morph::Failure::input, morph::Stage::swap_back);
        return false;
    }
    for (int w : arr1d_1to2index)
        if (w < -1 || w >= n_numberof2) {
            morph::complain(run, "ERROR: Invalid input parameters! \n");
            morph::fail(run, morph::Failure::input, morph::Stage::swap_back);
            return false;
        }
    arr1d_2to1index.assign(static_cast<size_t>(n_numberof2), -1);
    // Increasing j: of several points naming the same partner the last wins.
    for (size_t j = 0; j < arr1d_1to2index.size(); j++)
        if (arr1d_1to2index[j] != -1) arr1d_2to1index[static_cast<size_t>(arr1d_1to2index[j])] = static_cast<int>(j);
    return true;
}

} // namespace morph
