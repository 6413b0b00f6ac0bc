/*
 * Pairs the nodes of two small trees one to one under a placement, scores the placement by the
 * capped distances of its pairs, and improves it by pairing and refitting in turn. pairing_sets
 * has to fill the PairingSets first, since the node lists, cap and centroid it sets are read by
 * every later step. Control runs from polish_with_hops through polish_through_models to
 * polish_by_assignment, and each placement is paired through assign, which answers a repeated
 * matrix from the memo. The memo's key is the matrix alone, so one PairingSets belongs to one pair
 * of trees.
 */
#include "search/assignment_polish.h"

#include "correspondence/affine_transform.h"
#include "correspondence/corrset_checks.h"
#include "correspondence/corrset_distance.h"
#include "correspondence/corrset_refine.h"
#include "search/node_assignment.h"
#include "support/math_constants.h"
#include "support/order_statistics.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace morph
{

namespace
{

// Gives ascending indices into the original points, not copies, so that pairs built from them
// still address the whole trees.
std::vector<size_t> finite_nodes(const PointSet& points)
{
    std::vector<size_t> nodes;
    for (size_t i = 0; i < points.size(); i++)
        if (finite_point(points[i])) nodes.push_back(i);
    return nodes;
}

// The median distance of the nodes to their nearest other node (the upper of
// two middle values); 0 when no two nodes are apart.
double node_spacing(const PointSet& points, const std::vector<size_t>& nodes)
{
    // Squared distances keep the same order as distances, so one root at the end is enough. Nodes
    // at x = 0, 1, 3 and 7 give squares 1, 1, 4 and 16; the upper median 4 makes the spacing 2. A
    // lone node has no finite nearest distance and adds nothing, while coinciding nodes add zeros.
    std::vector<double> nearest;
    for (size_t a : nodes) {
        double best = std::numeric_limits<double>::infinity();
        for (size_t b : nodes)
            if (b != a) best = std::min(best, squared_distance(points[a], points[b]));
        if (std::isfinite(best)) nearest.push_back(best);
    }
    if (nearest.empty()) return 0;
    return std::sqrt(upper_median(std::move(nearest)));
}

// Writes to out only once the assignment has succeeded; on a false return out is as the caller
// left it.
bool assign_afresh(const TreePair& trees, const PairingSets& sets, const NEWMAT::Matrix& matrix, AssignedPairs& out)
{
    const double scale = mean_scale(matrix);
    // The negated comparison also turns away a NaN scale, which would otherwise reach the
    // divisions below.
    if (!(scale > 0) || !std::isfinite(scale)) return false;
    PointSet moved;
    apply_affine(matrix, trees.moving, moved);
    // The smaller set forms the rows, so there are enough columns for each row to have one of its
    // own.
    const std::vector<size_t>& rows = sets.moving_rows ? sets.moving : sets.fixed;
    const std::vector<size_t>& cols = sets.moving_rows ? sets.fixed : sets.moving;
    // The cap is kept in the moving tree's units but d2 is measured in the fixed tree's, hence the
    // scale: a spacing of 10 at scale 2 caps d2 at 400, a distance of 20.
    const double cap2 = sets.spacing * scale * sets.spacing * scale;
    std::vector<double> costs(rows.size() * cols.size());
    for (size_t r = 0; r < rows.size(); r++)
        for (size_t c = 0; c < cols.size(); c++) {
            const size_t m = sets.moving_rows ? rows[r] : cols[c];
            const size_t f = sets.moving_rows ? cols[c] : rows[r];
            const double d2 = squared_distance(moved[m], trees.fixed[f]);
            // A moved node may overflow to infinity; the cap keeps it finite.
            costs[r * cols.size() + c] = std::isfinite(d2) ? std::min(d2, cap2) : cap2;
        }
    std::vector<size_t> column_of_row;
    if (!assign_rows(costs, rows.size(), cols.size(), column_of_row)) return false;
    out.pairs = ICPPairs();
    out.distances.clear();
    double sum = 0;
    for (size_t r = 0; r < rows.size(); r++) {
        const size_t m = sets.moving_rows ? rows[r] : cols[column_of_row[r]];
        const size_t f = sets.moving_rows ? cols[column_of_row[r]] : rows[r];
        out.pairs.index_a.push_back(static_cast<int>(f));
        out.pairs.index_b.push_back(static_cast<int>(m));
        // Stored without the cap, and possibly infinite, because kept_pairs has to tell the pairs
        // beyond the cap from those within it.
        const double d = std::sqrt(squared_distance(moved[m], trees.fixed[f])) / scale;
        out.distances.push_back(d);
        const double capped = std::isfinite(d) ? std::min(d, sets.spacing) : sets.spacing;
        sum += capped * capped;
    }
    // With a spacing of 10, pairs at distances 5 and 30 add 25 and 100, so the cost is 125 / 200 =
    // 0.625.
    out.cost = sum / (static_cast<double>(rows.size()) * sets.spacing * sets.spacing);
    out.made = true;
    return true;
}

// Integer keys give the map a strict order even for NaN entries, which doubles would not. Matrices
// differing in the last bit, or by 0 against -0, count as different.
std::array<std::uint64_t, 16> matrix_bits(const NEWMAT::Matrix& matrix)
{
    std::array<std::uint64_t, 16> bits{};
    for (size_t r = 0; r < 4; r++)
        for (size_t c = 0; c < 4; c++) {
            const double v = matrix(static_cast<int>(r) + 1, static_cast<int>(c) + 1);
            std::memcpy(&bits[4 * r + c], &v, sizeof v);
        }
    return bits;
}

// assign_afresh, or what it gave for the same matrix before.
bool assign(const TreePair& trees, PairingSets& sets, const NEWMAT::Matrix& matrix, AssignedPairs& out)
{
    const std::array<std::uint64_t, 16> key = matrix_bits(matrix);
    const auto known = sets.memo.find(key);
    if (known != sets.memo.end()) {
        out = known->second;
        return out.made;
    }
    // Clears what the caller passed in, so that a failed assignment leaves made false. Failures
    // are stored too and are not tried again; once the memo is full, new placements are still
    // assigned but not stored.
    out = AssignedPairs();
    assign_afresh(trees, sets, matrix, out);
    if (sets.memo.size() < kAssignmentMemoEntries) sets.memo.emplace(key, out);
    return out.made;
}

// The pairs the model is refitted to: those within the spacing, or all
// while fewer than half are.
ICPPairs kept_pairs(const AssignedPairs& assigned, double spacing)
{
    ICPPairs kept;
    for (size_t k = 0; k < assigned.distances.size(); k++) {
        if (!(assigned.distances[k] <= spacing)) continue;
        kept.index_a.push_back(assigned.pairs.index_a[k]);
        kept.index_b.push_back(assigned.pairs.index_b[k]);
    }
    // Of ten pairs, five within the spacing are kept alone, but with four all ten are returned, so
    // a poor start is still pulled by its distant pairs.
    if (2 * kept.index_a.size() < assigned.distances.size()) return assigned.pairs;
    return kept;
}

} // namespace

size_t assignment_tries(const TreePair& trees)
{
    const size_t n_fixed = finite_nodes(trees.fixed).size(), n_moving = finite_nodes(trees.moving).size();
    const size_t fewer = std::min(n_fixed, n_moving), more = std::max(n_fixed, n_moving);
    if (fewer <= kSearchSettings.assignment_fewer_nodes && more <= kSearchSettings.assignment_more_nodes)
        return kEveryTry;
    if (fewer <= kSearchSettings.wider_fewer_nodes && more <= kSearchSettings.wider_more_nodes)
        return kSearchSettings.polished_tries;
    return 0;
}

bool pairing_sets(const TreePair& trees, PairingSets& sets)
{
    sets.fixed = finite_nodes(trees.fixed);
    sets.moving = finite_nodes(trees.moving);
    // On equal counts the moving nodes become the rows.
    sets.moving_rows = sets.moving.size() <= sets.fixed.size();
    sets.spacing = kSearchSettings.cap_spacings * node_spacing(trees.moving, sets.moving);
    PointSet finite;
    for (size_t i : sets.moving) finite.push_back(trees.moving[i]);
    sets.moving_centroid = centroid_of(finite);
    return !sets.fixed.empty() && !sets.moving.empty() && sets.spacing > 0;
}

// The sets are not const because a placement not met before is added to the memo.
double assignment_cost(const TreePair& trees, PairingSets& sets, const NEWMAT::Matrix& matrix)
{
    AssignedPairs assigned;
    if (!assign(trees, sets, matrix, assigned)) return std::numeric_limits<double>::infinity();
    return assigned.cost;
}

bool polish_by_assignment(const TreePair& trees, PairingSets& sets, const NEWMAT::Matrix& start,
                          const ModelChoice& model, AssignedFit& fit)
{
    fit = AssignedFit();
    NEWMAT::Matrix current = start;
    ICPPairs last;
    bool any = false;
    for (int round = 0; round < kSearchSettings.assignment_rounds; round++) {
        AssignedPairs assigned;
        if (!assign(trees, sets, current, assigned)) break;
        // A refit need not lower the cost, as it sees only the kept pairs, so the best placement
        // is held apart from the current one.
        if (!any || assigned.cost < fit.cost) {
            fit.matrix = current;
            fit.cost = assigned.cost;
        }
        any = true;
        const ICPPairs kept = kept_pairs(assigned, sets.spacing);
        // The same pairs would give the same fit again. The first round has no earlier pairs to
        // compare with.
        if (round > 0 && kept.index_a == last.index_a && kept.index_b == last.index_b) break;
        NEWMAT::Matrix next(4, 4);
        // A failed fit ends the rounds but keeps the best placement found so far.
        if (!fit_model_to_pairs(trees.fixed, trees.moving, kept, model, next)) break;
        fit.rounds = round + 1;
        last = kept;
        current = next;
    }
    return any;
}

bool polish_through_models(const TreePair& trees, PairingSets& sets, const NEWMAT::Matrix& start,
                           const ModelChoice& model, AssignedFit& fit)
{
    if (model.model != Model::affine) return polish_by_assignment(trees, sets, start, model, fit);
    AssignedFit narrow, direct;
    const bool a = polish_by_assignment(trees, sets, start, ModelChoice{Model::similarity, true}, narrow);
    if (a) {
        // The copy is needed: polish_by_assignment resets its fit before it reads start, so
        // passing narrow.matrix itself would lose the start. Callers must likewise not pass
        // fit.matrix as start.
        const NEWMAT::Matrix similar = narrow.matrix;
        polish_by_assignment(trees, sets, similar, model, narrow);
    }
    const bool b = polish_by_assignment(trees, sets, start, model, direct);
    if (!a && !b) return false;
    // On equal costs the route through the similarity wins.
    fit = (a && (!b || !(direct.cost < narrow.cost))) ? narrow : direct;
    return true;
}

namespace
{

// The placement turned by `degrees` about the moving tree's axis `axis`
// through its centroid c: M T(c) R T(-c).
NEWMAT::Matrix turned(const NEWMAT::Matrix& matrix, const MatchPoint& c, int axis, double degrees)
{
    const double a = degrees * kPi / 180;
    // The other two axes in cyclic order, which gives all three turns the same sense: axis 2 takes
    // i = 0 and j = 1, turning x towards y for positive degrees.
    const int i = (axis + 1) % 3, j = (axis + 2) % 3;
    double rotation[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    rotation[axis][axis] = 1;
    rotation[i][i] = rotation[j][j] = std::cos(a);
    rotation[i][j] = -std::sin(a);
    rotation[j][i] = std::sin(a);
    return matrix * transform_through(rotation, c, c);
}

} // namespace

bool polish_with_hops(const TreePair& trees, PairingSets& sets, const NEWMAT::Matrix& start, const ModelChoice& model,
                      AssignedFit& fit)
{
    if (!polish_through_models(trees, sets, start, model, fit)) return false;
    const MatchPoint& c = sets.moving_centroid;
    for (int round = 0; round < kSearchSettings.hop_rounds; round++) {
        // Every hop of a round leaves from the same fit; best only collects the winner, so the
        // order of axes and angles matters only between equal costs.
        AssignedFit best = fit;
        for (int axis = 0; axis < 3; axis++)
            for (double degrees : kSearchSettings.hop_degrees) {
                AssignedFit hop;
                if (polish_through_models(trees, sets, turned(fit.matrix, c, axis, degrees), model, hop) &&
                    hop.cost < best.cost)
                    best = hop;
            }
        // Demanding a strict drop stops the search from wandering among placements of equal cost.
        if (!(best.cost < fit.cost)) break;
        fit = best;
    }
    return true;
}

} // namespace morph
