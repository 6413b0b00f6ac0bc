/*
 * Measures how far apart two trees lie and compares whole placements with each other. A gauge is
 * built first for a pair of trees; both_way_median then reads it and rebuilds only the moved
 * tree's cable, so the gauge can serve each matrix tried on that pair. twin_starts derives
 * alternatives to a winner from the principal frame of the moved tree, while find_ambiguity puts
 * candidates through turn_between and placements_apart to find a rival. Non-finite points and
 * distances are dropped before a median, box or mean is formed.
 */
#include "search/placement_choice.h"

#include "correspondence/affine_transform.h"
#include "correspondence/model_fit.h"
#include "search/global_starts.h"
#include "support/parallel.h"
#include "verdict/alignment_score.h"
#include "verdict/cable_sample.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace morph
{

namespace
{

// Appends to out without clearing it, so that both directions can be pooled. A negative or
// non-finite distance is left out rather than counted as zero or as far away.
void add_distances(const PointSet& points, const std::vector<size_t>& nodes, const CableIndex& cable,
                   std::vector<double>& out)
{
    for (size_t j : nodes) {
        const CableHit hit = cable_nearest(cable, points[j]);
        if (hit.distance >= 0 && std::isfinite(hit.distance)) out.push_back(hit.distance);
    }
}

// About the steps per node of a cable index's build, or of the two samples:
// trees of a few thousand nodes stay on one thread.
constexpr size_t kGaugeStepsPerNode = 32;

void sampled_nodes(const PointSet& points, const std::vector<int>& parents, std::vector<size_t>& nodes)
{
    CableSample sample;
    sample_cable(points, parents, kAlignmentSamplePoints, sample);
    nodes = sample.nodes;
}

// The box starts inside out, lo at +infinity and hi at -infinity, so without a finite point lo
// stays above hi and the result is 0. One bad coordinate drops the whole point.
double diagonal_of(const PointSet& points)
{
    double lo[3] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                    std::numeric_limits<double>::infinity()};
    double hi[3] = {-lo[0], -lo[1], -lo[2]};
    for (const MatchPoint& p : points) {
        const double c[3] = {p.x, p.y, p.z};
        if (!(std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2]))) continue;
        for (int k = 0; k < 3; k++) {
            lo[k] = std::min(lo[k], c[k]);
            hi[k] = std::max(hi[k], c[k]);
        }
    }
    if (!(lo[0] <= hi[0])) return 0;
    return std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                     (hi[2] - lo[2]) * (hi[2] - lo[2]));
}

} // namespace

// The two parts write different fields of the gauge, so they can run at once without a lock.
void placement_gauge_build(const TreePair& trees, PlacementGauge& gauge, int threads)
{
    // The fixed tree's cable on one thread, the rest on another.
    parallel_for(threads, 2, kGaugeStepsPerNode * std::min(trees.fixed.size(), trees.moving.size()),
                 [&](size_t begin, size_t end) {
                     for (size_t part = begin; part < end; part++) {
                         if (part == 0) {
                             std::vector<std::pair<int, int>> links;
                             std::vector<int> alone;
                             tree_links(trees.fixed_parents, trees.fixed.size(), links, alone);
                             cable_index_build(trees.fixed, links, alone, gauge.fixed_cable);
                             continue;
                         }
                         // Links come from the parents and the node count, not from positions, so
                         // they hold for the tree under any matrix.
                         tree_links(trees.moving_parents, trees.moving.size(), gauge.moving_links, gauge.moving_alone);
                         sampled_nodes(trees.fixed, trees.fixed_parents, gauge.fixed_nodes);
                         sampled_nodes(trees.moving, trees.moving_parents, gauge.moving_nodes);
                     }
                 });
}

double both_way_median(const TreePair& trees, const PlacementGauge& gauge, const NEWMAT::Matrix& matrix)
{
    PointSet moved;
    apply_affine(matrix, trees.moving, moved);
    CableIndex moved_cable;
    cable_index_build(moved, gauge.moving_links, gauge.moving_alone, moved_cable);
    std::vector<double> d;
    d.reserve(gauge.fixed_nodes.size() + gauge.moving_nodes.size());
    add_distances(moved, gauge.moving_nodes, gauge.fixed_cable, d);
    add_distances(trees.fixed, gauge.fixed_nodes, moved_cable, d);
    if (d.empty()) return std::numeric_limits<double>::infinity();
    // Of the four distances 1, 2, 3 and 9 this picks index 2, the value 3.
    const auto middle = d.begin() + static_cast<long>(d.size() / 2);
    std::nth_element(d.begin(), middle, d.end());
    return *middle;
}

// On failure degrees and mirrored keep the values they came in with.
bool turn_between(const NEWMAT::Matrix& a, const NEWMAT::Matrix& b, double& degrees, bool& mirrored)
{
    double ra[3][3], rb[3][3], sa, sb;
    if (!orthogonal_part(a, ra, sa) || !orthogonal_part(b, rb, sb)) return false;
    degrees = rotation_angle_deg(ra, rb);
    mirrored = (determinant3(ra) < 0) != (determinant3(rb) < 0);
    return true;
}

// Not symmetric: the diagonal is that of the tree moved by a, so swapping a and b can change the
// result when their scales differ. An RMS of 6 over a diagonal of 200 gives 0.03.
double placements_apart(const PointSet& moving, const NEWMAT::Matrix& a, const NEWMAT::Matrix& b)
{
    PointSet pa, pb;
    apply_affine(a, moving, pa);
    apply_affine(b, moving, pb);
    const double diagonal = diagonal_of(pa);
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i < pa.size(); i++) {
        const double dx = pa[i].x - pb[i].x, dy = pa[i].y - pb[i].y, dz = pa[i].z - pb[i].z;
        const double d2 = dx * dx + dy * dy + dz * dz;
        if (!std::isfinite(d2)) continue;
        sum += d2;
        n++;
    }
    if (n == 0 || !(diagonal > 0)) return 0;
    return std::sqrt(sum / static_cast<double>(n)) / diagonal;
}

void twin_starts(const PointSet& moving, const NEWMAT::Matrix& winner, bool mirror, RunContext& run,
                 std::vector<NEWMAT::Matrix>& twins)
{
    twins.clear();
    PointSet moved;
    apply_affine(winner, moving, moved);
    PrincipalFrame frame;
    if (!principal_frame(moved, frame, run)) return;
    const MatchPoint centre{frame.centre[0], frame.centre[1], frame.centre[2]};
    // A half turn about axis u is 2uu' - I; the reflection across the plane
    // normal to u is its negative.
    for (int sign : {1, -1}) {
        // The turns come first and the reflections after them: three twins without mirror, six
        // with it.
        if (sign < 0 && !mirror) break;
        for (int k = 0; k < 3; k++) {
            // For an axis along x this gives diag(1, -1, -1), and with sign -1 diag(-1, 1, 1).
            double half_turn[3][3];
            for (int r = 0; r < 3; r++)
                for (int c = 0; c < 3; c++)
                    half_turn[r][c] = sign * (2 * frame.axes[r][k] * frame.axes[c][k] - (r == c ? 1.0 : 0.0));
            const NEWMAT::Matrix about = transform_through(half_turn, centre, centre);
            // The winner acts first and the turn second, because the frame was taken from the tree
            // already moved by the winner.
            twins.push_back(about * winner);
        }
    }
}

void find_ambiguity(const PointSet& moving, const WeighedPlacement& winner, const std::vector<WeighedPlacement>& others,
                    Ambiguity& ambiguity)
{
    ambiguity = Ambiguity();
    // Written as a negated >= so that a NaN score also ends here, with ambiguity left at its
    // defaults.
    if (!(winner.score >= kAmbiguousLeast)) return;
    // For a winner at 0.8 the score must lie between 0.784 and about 0.816. The cheap score tests
    // come first and the pass over every node last.
    for (const WeighedPlacement& other : others) {
        // Within the share either way: a placement that scores far better
        // than a winner the assigned pairs chose is a disagreement of the
        // criteria, not a second placement as good.
        if (!(other.score >= kAmbiguousShare * winner.score && other.score * kAmbiguousShare <= winner.score)) continue;
        if (ambiguity.ambiguous && !(other.score > ambiguity.score)) continue;
        double turn = 0;
        bool mirrored = false;
        if (!turn_between(winner.matrix, other.matrix, turn, mirrored)) continue;
        // The winner's own entry drops out here, having no turn and no mirror against itself.
        if (!(turn >= kAmbiguousTurnDeg || mirrored)) continue;
        if (!(placements_apart(moving, winner.matrix, other.matrix) >= kAmbiguousApart)) continue;
        ambiguity.ambiguous = true;
        ambiguity.other = other.name;
        ambiguity.matrix = other.matrix;
        ambiguity.turn_deg = turn;
        ambiguity.mirrored = mirrored;
        ambiguity.score = other.score;
    }
}

} // namespace morph
