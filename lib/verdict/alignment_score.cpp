#include "verdict/alignment_score.h"

#include "correspondence/affine_transform.h"
#include "correspondence/corrset_checks.h"
#include "correspondence/corrset_distance.h"
#include "correspondence/icp_pairing.h"
#include "support/newmat_guard.h"
#include "support/parallel.h"
#include "verdict/cable_distance.h"
#include "verdict/matrix_reading.h"

#include <newmat/newmatap.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>

namespace morph
{

namespace
{

constexpr double kPi = 3.14159265358979323846;

// The chance re-orientations: a fixed set of uniformly drawn rotations, each
// turning by at least kMinChanceTurnDeg (a small turn is no unrelated
// placement). Their own generator and seed, so that the set never changes.
constexpr int kChanceRotations = 16;
constexpr double kMinChanceTurnDeg = 45;
constexpr uint32_t kChanceRotationSeed = 20240613;
// Sample nodes per direction for the chance figures and the trees' scales:
// a median of this many is steady, and the cost stays small.
constexpr size_t kChancePoints = 250;

// Rounds of a refit at most, and the change (a share of the sample's RMS
// radius) below which it has converged.
constexpr int kRefitRounds = 12;
constexpr double kRefitConverged = 1e-6;
// Moved sample nodes a refit works on: enough to fix 12 parameters far
// beyond the jitter, few enough to keep the rounds cheap.
constexpr size_t kRefitPoints = 500;
// Moved sample nodes the mirror refits work on: a tree's handedness shows
// on fewer nodes than the refit's own figures need, and five refits stay cheap.
constexpr size_t kMirrorPoints = 120;
// Fewest pairs a refit takes.
constexpr size_t kMinRefitPairs = 5;
// Nearest-cable queries between two looks at a cancel: a few milliseconds.
constexpr size_t kCancelCheckPoints = 4096;

// The agreement's kernel width, as a share of the fixed tree's scale.
constexpr double kAgreementWidth = 0.1;

struct Rotation {
    double r[3][3];
};

MatchPoint rotate_about(const Rotation& rot, const MatchPoint& c, const MatchPoint& p, bool inverse)
{
    const double v[3] = {p.x - c.x, p.y - c.y, p.z - c.z};
    double w[3];
    for (int i = 0; i < 3; i++)
        w[i] = inverse ? rot.r[0][i] * v[0] + rot.r[1][i] * v[1] + rot.r[2][i] * v[2]
                       : rot.r[i][0] * v[0] + rot.r[i][1] * v[1] + rot.r[i][2] * v[2];
    return {c.x + w[0], c.y + w[1], c.z + w[2]};
}

// Uniform rotations (unit quaternions from three uniforms) drawn from the
// raw 32-bit output of a fixed generator, which is the same everywhere.
const std::vector<Rotation>& chance_rotations()
{
    static const std::vector<Rotation> set = [] {
        std::mt19937 gen(kChanceRotationSeed);
        const auto uniform = [&] { return static_cast<double>(gen()) / 4294967296.0; };
        std::vector<Rotation> out;
        while (out.size() < static_cast<size_t>(kChanceRotations)) {
            const double u1 = uniform(), u2 = uniform(), u3 = uniform();
            const double w = std::sqrt(1 - u1) * std::sin(2 * kPi * u2), x = std::sqrt(1 - u1) * std::cos(2 * kPi * u2);
            const double y = std::sqrt(u1) * std::sin(2 * kPi * u3), z = std::sqrt(u1) * std::cos(2 * kPi * u3);
            const double turn = 2 * std::acos(std::min(1.0, std::fabs(w))) * 180 / kPi;
            if (turn < kMinChanceTurnDeg) continue;
            out.push_back({{{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                            {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                            {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}}});
        }
        return out;
    }();
    return set;
}

// About the steps a tree's sample and cable index take per node (the
// index's sorting passes): trees of a few thousand nodes stay on one thread.
constexpr size_t kTreeStepsPerNode = 32;

// At most kAlignmentSamplePoints nodes at equal path length along the parent
// links laid end to end in file order (one pass, unlike the matching's
// sample, which also keeps the ends and fills its budget exactly), or evenly
// in file order without links.
void spaced_nodes(const PointSet& points, const std::vector<int>& parents, std::vector<size_t>& nodes)
{
    nodes.clear();
    const size_t n = points.size();
    if (n <= kAlignmentSamplePoints) {
        for (size_t j = 0; j < n; j++) nodes.push_back(j);
        return;
    }
    const auto link = [&](size_t j) {
        if (j >= parents.size() || parents[j] < 0 || static_cast<size_t>(parents[j]) >= n) return 0.0;
        const double d = std::sqrt(squared_distance(points[j], points[static_cast<size_t>(parents[j])]));
        return std::isfinite(d) ? d : 0.0;
    };
    double cable = 0;
    for (size_t j = 0; j < n; j++) cable += link(j);
    if (!(cable > 0)) {
        for (size_t k = 0; k < kAlignmentSamplePoints; k++) nodes.push_back(k * n / kAlignmentSamplePoints);
        return;
    }
    const double spacing = cable / static_cast<double>(kAlignmentSamplePoints);
    double along = 0, next = 0.5 * spacing;
    for (size_t j = 0; j < n; j++) {
        along += link(j);
        if (along < next) continue;
        nodes.push_back(j);
        while (next <= along) next += spacing;
    }
}

void sample_tree(const PointSet& points, const std::vector<int>& parents, SampledTree& tree)
{
    std::vector<size_t> spaced;
    spaced_nodes(points, parents, spaced);
    tree.nodes.clear();
    tree.points.clear();
    for (size_t j : spaced)
        if (finite_point(points[j])) {
            tree.nodes.push_back(j);
            tree.points.push_back(points[j]);
        }
    std::vector<std::pair<int, int>> links;
    std::vector<int> alone;
    // The whole cable: the sample's own links would cut the corners of
    // every curved branch by more than a right registration's residual.
    tree_links(parents, points.size(), links, alone);
    cable_index_build(points, links, alone, tree.cable);
    double c[3] = {0, 0, 0};
    for (const MatchPoint& p : tree.points) {
        c[0] += p.x;
        c[1] += p.y;
        c[2] += p.z;
    }
    const double n = std::max<double>(1, static_cast<double>(tree.points.size()));
    tree.centroid = {c[0] / n, c[1] / n, c[2] / n};
    double s = 0;
    for (const MatchPoint& p : tree.points) {
        const double dx = p.x - tree.centroid.x, dy = p.y - tree.centroid.y, dz = p.z - tree.centroid.z;
        s += dx * dx + dy * dy + dz * dz;
    }
    tree.radius = std::sqrt(s / n);
}

// Every k-th point, so that at most `most` remain.
PointSet thinned(const PointSet& points, size_t most)
{
    const size_t step = std::max<size_t>(1, (points.size() + most - 1) / most);
    PointSet out;
    for (size_t i = 0; i < points.size(); i += step) out.push_back(points[i]);
    return out;
}

// Distances of points to a cable (a point without a hit is left out).
std::vector<double> distances_to(const PointSet& points, const CableIndex& cable)
{
    std::vector<double> out;
    out.reserve(points.size());
    for (const MatchPoint& p : points) {
        const CableHit hit = cable_nearest(cable, p);
        if (hit.distance >= 0) out.push_back(hit.distance);
    }
    return out;
}

// The median distance of a tree to its own cable under each chance
// re-orientation, and the median of those.
double own_scale(const SampledTree& tree)
{
    const PointSet few = thinned(tree.points, kChancePoints);
    std::vector<double> medians;
    PointSet turned(few.size());
    for (const Rotation& rot : chance_rotations()) {
        for (size_t i = 0; i < few.size(); i++) turned[i] = rotate_about(rot, tree.centroid, few[i], false);
        medians.push_back(median_of(distances_to(turned, tree.cable)));
    }
    return median_of(medians);
}

// The median distance of the sampled nodes with one parent and one child
// from the segment joining the two.
double roughness(const PointSet& points, const std::vector<int>& parents, const std::vector<size_t>& nodes)
{
    const size_t n = points.size();
    if (parents.size() != n) return 0;
    std::vector<int> child(n, -1), children(n, 0);
    for (size_t j = 0; j < n; j++) {
        const int p = parents[j];
        if (p < 0 || static_cast<size_t>(p) >= n || static_cast<size_t>(p) == j) continue;
        children[static_cast<size_t>(p)]++;
        child[static_cast<size_t>(p)] = static_cast<int>(j);
    }
    std::vector<double> d;
    for (size_t j : nodes) {
        const int p = parents[j];
        if (p < 0 || static_cast<size_t>(p) >= n || static_cast<size_t>(p) == j || children[j] != 1) continue;
        const double dist =
            segment_distance(points[static_cast<size_t>(p)], points[static_cast<size_t>(child[j])], points[j]);
        if (std::isfinite(dist)) d.push_back(dist);
    }
    return median_of(d);
}

// The closeness of a placement: the smaller of the two directions' medians.
double closeness(const std::vector<double>& a, const std::vector<double>& b)
{
    if (a.empty() || b.empty()) return a.empty() ? median_of(b) : median_of(a);
    return std::min(median_of(a), median_of(b));
}

// Least squares target ~ L source + t over the pairs (normal equations of
// the centred pairs). Returns false when the sources fix no affine map.
bool fit_affine_pairs(const PointSet& source, const PointSet& target, double m[4][4])
{
    const size_t n = source.size();
    double cs[3] = {0, 0, 0}, ct[3] = {0, 0, 0};
    for (size_t k = 0; k < n; k++) {
        const double s[3] = {source[k].x, source[k].y, source[k].z}, t[3] = {target[k].x, target[k].y, target[k].z};
        for (int i = 0; i < 3; i++) {
            cs[i] += s[i];
            ct[i] += t[i];
        }
    }
    for (int i = 0; i < 3; i++) {
        cs[i] /= static_cast<double>(n);
        ct[i] /= static_cast<double>(n);
    }
    double sxx[3][3] = {}, stx[3][3] = {};
    for (size_t k = 0; k < n; k++) {
        const double s[3] = {source[k].x - cs[0], source[k].y - cs[1], source[k].z - cs[2]};
        const double t[3] = {target[k].x - ct[0], target[k].y - ct[1], target[k].z - ct[2]};
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) {
                sxx[i][j] += s[i] * s[j];
                stx[i][j] += t[i] * s[j];
            }
    }
    // The inverse of sxx by cofactors.
    double inv[3][3];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            const int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
            inv[i][j] = sxx[i1][j1] * sxx[i2][j2] - sxx[i1][j2] * sxx[i2][j1];
        }
    const double det = sxx[0][0] * inv[0][0] + sxx[0][1] * inv[1][0] + sxx[0][2] * inv[2][0];
    const double trace = sxx[0][0] + sxx[1][1] + sxx[2][2];
    // Below this share of the trace cubed the sources lie (nearly) in a plane.
    constexpr double kFlatShare = 1e-12;
    if (!(std::fabs(det) > kFlatShare * trace * trace * trace) || !std::isfinite(det)) return false;
    for (int i = 0; i < 3; i++) {
        double row_t = ct[i];
        for (int j = 0; j < 3; j++) {
            double l = 0;
            for (int k = 0; k < 3; k++) l += stx[i][k] * inv[k][j];
            m[i][j] = l / det;
        }
        for (int j = 0; j < 3; j++) row_t -= m[i][j] * cs[j];
        m[i][3] = row_t;
    }
    m[3][0] = m[3][1] = m[3][2] = 0;
    m[3][3] = 1;
    return true;
}

bool fit_model_pairs(const PointSet& source, const PointSet& target, Model model, double m[4][4])
{
    if (model == Model::affine) return fit_affine_pairs(source, target, m);
    const OrthogonalFitSettings settings{model == Model::similarity, 1.0, false};
    const NewmatLock lock(newmat_mutex());
    NEWMAT::Matrix fit(4, 4);
    if (!fit_orthogonal_model(source, target, settings, fit) || fit.IsZero()) return false;
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) m[r][c] = fit(r + 1, c + 1);
    return true;
}

// The pairs of a placement that a refit keeps: the nearest cable points of
// the points within kMedianCutFactor median distances, as the refinement cuts its pairs.
void kept_pairs(const PointSet& points, const CableIndex& cable, std::vector<size_t>& kept, PointSet& targets,
                std::vector<double>& distances)
{
    std::vector<CableHit> hits(points.size());
    std::vector<double> all;
    for (size_t i = 0; i < points.size(); i++) {
        hits[i] = cable_nearest(cable, points[i]);
        if (hits[i].distance >= 0) all.push_back(hits[i].distance);
    }
    const double cut = kMedianCutFactor * median_of(all);
    kept.clear();
    targets.clear();
    distances.clear();
    for (size_t i = 0; i < points.size(); i++)
        if (hits[i].distance >= 0 && hits[i].distance <= cut) {
            kept.push_back(i);
            targets.push_back(hits[i].point);
            distances.push_back(hits[i].distance);
        }
}

RefitFigures refit(const PointSet& start, double radius, const CableIndex& fixed_cable, Model model)
{
    RefitFigures out;
    PointSet current = start, source, targets, next;
    std::vector<size_t> kept;
    std::vector<double> distances;
    const double settled = kRefitConverged * std::max(radius, 1e-300);
    for (int round = 1; round <= kRefitRounds; round++) {
        kept_pairs(current, fixed_cable, kept, targets, distances);
        if (kept.size() < kMinRefitPairs) break;
        source.clear();
        for (size_t i : kept) source.push_back(current[i]);
        double m[4][4];
        if (!fit_model_pairs(source, targets, model, m)) break;
        apply_affine(affine_rows(m), current, next);
        double change = 0;
        for (size_t i = 0; i < current.size(); i++)
            change = std::max(change, std::sqrt(squared_distance(next[i], current[i])));
        if (!std::isfinite(change)) break;
        current.swap(next);
        out.ran = true;
        out.rounds = round;
        if (change <= settled) break;
    }
    kept_pairs(current, fixed_cable, kept, targets, distances);
    out.residual = median_of(distances);
    double s = 0;
    for (size_t i : kept) s += squared_distance(current[i], start[i]);
    out.shift = kept.empty() ? 0 : std::sqrt(s / static_cast<double>(kept.size()));
    return out;
}

// The start reflected across each principal plane of its own and through its
// centroid, each refitted, the one of the least residual: the four improper
// maps that keep the sample's principal axes, so that a result which is the
// mirror image of a tree with a near plane of symmetry (a principal plane)
// comes back to its right placement.
RefitFigures mirror_refit(const PointSet& start, double radius, const CableIndex& fixed_cable, Model model)
{
    RefitFigures best;
    if (start.size() < kMinRefitPairs) return best;
    double c[3] = {0, 0, 0};
    for (const MatchPoint& p : start) {
        c[0] += p.x;
        c[1] += p.y;
        c[2] += p.z;
    }
    const double n = static_cast<double>(start.size());
    for (double& v : c) v /= n;
    double axes[9];
    {
        // The principal axes: the singular vectors of the covariance.
        const NewmatLock lock(newmat_mutex());
        NEWMAT::Matrix cov(3, 3), u(3, 3), v(3, 3);
        NEWMAT::DiagonalMatrix d(3);
        cov = 0.0;
        for (const MatchPoint& p : start) {
            const double w[3] = {p.x - c[0], p.y - c[1], p.z - c[2]};
            for (int a = 0; a < 3; a++)
                for (int b = 0; b < 3; b++) cov(a + 1, b + 1) += w[a] * w[b] / n;
        }
        NEWMAT::SVD(cov, d, u, v, true, false);
        for (int a = 0; a < 3; a++)
            for (int b = 0; b < 3; b++) axes[3 * a + b] = u(a + 1, b + 1);
    }
    PointSet reflected(start.size());
    for (int k = 0; k < 4; k++) {
        for (size_t i = 0; i < start.size(); i++) {
            const double v[3] = {start[i].x - c[0], start[i].y - c[1], start[i].z - c[2]};
            double w[3] = {-v[0], -v[1], -v[2]};
            if (k < 3) {
                // Across the plane normal to axis k (column k).
                const double along = v[0] * axes[k] + v[1] * axes[3 + k] + v[2] * axes[6 + k];
                for (int a = 0; a < 3; a++) w[a] = v[a] - 2 * along * axes[3 * a + k];
            }
            reflected[i] = {c[0] + w[0], c[1] + w[1], c[2] + w[2]};
        }
        const RefitFigures r = refit(reflected, radius, fixed_cable, model);
        if (r.ran && (!best.ran || r.residual < best.residual)) best = r;
    }
    return best;
}

double share_within(const std::vector<double>& d, double limit)
{
    if (d.empty()) return 0;
    return static_cast<double>(std::count_if(d.begin(), d.end(), [&](double x) { return x <= limit; })) /
           static_cast<double>(d.size());
}

// The RMS of the distances over their median, both at least `floor` (a
// median of rounding noise is no distance): 1 for none.
double tail_of(const std::vector<double>& d, double floor)
{
    if (d.empty()) return 1;
    double sum2 = 0;
    for (double x : d) sum2 += x * x;
    const double rms = std::sqrt(sum2 / static_cast<double>(d.size()));
    return std::max(rms, floor) / std::max(median_of(d), floor);
}

// A figure as the reasons print it.
std::string g3(double value)
{
    char text[32];
    snprintf(text, sizeof text, "%.3g", value);
    return text;
}

} // namespace

double median_of(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

namespace
{

// The power of two near a set's extent (0 without one), by which the
// evidence divides both trees: exact, so a tree in any unit gives the same
// ratios, and squared distances neither overflow nor underflow.
int extent_exponent(const PointSet& points)
{
    double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    bool any = false;
    for (const MatchPoint& p : points) {
        if (!finite_point(p)) continue;
        const double v[3] = {p.x, p.y, p.z};
        for (int k = 0; k < 3; k++) {
            lo[k] = any ? std::min(lo[k], v[k]) : v[k];
            hi[k] = any ? std::max(hi[k], v[k]) : v[k];
        }
        any = true;
    }
    const double extent = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    return extent > 0 && std::isfinite(extent) ? std::ilogb(extent) : 0;
}

PointSet scaled_by(const PointSet& points, int exponent)
{
    PointSet out(points.size());
    for (size_t i = 0; i < points.size(); i++)
        out[i] = {std::ldexp(points[i].x, exponent), std::ldexp(points[i].y, exponent),
                  std::ldexp(points[i].z, exponent)};
    return out;
}

// Every figure in units of length multiplied by 2^exponent.
void scale_lengths(AlignmentEvidence& e, int exponent)
{
    const auto by = [&](double& x) { x = std::ldexp(x, exponent); };
    for (double* x : {&e.fixed_scale, &e.moved_scale, &e.scale, &e.fixed_roughness, &e.moved_roughness, &e.tolerance,
                      &e.region, &e.closeness, &e.chance_median, &e.affine_refit.shift, &e.affine_refit.residual,
                      &e.model_refit.shift, &e.model_refit.residual, &e.mirror_refit.shift, &e.mirror_refit.residual,
                      &e.mirror_own.shift, &e.mirror_own.residual})
        by(*x);
    for (double& x : e.moved_distances) by(x);
    for (double& x : e.fixed_distances) by(x);
}

} // namespace

double small_sample_allowance(const AlignmentEvidence& e, const VerdictSettings& settings)
{
    const double n = std::min(e.fixed_samples, e.moved_samples);
    return n > 0 && n < settings.small_sample ? std::sqrt(settings.small_sample / n) : 1.0;
}

namespace
{

// One tree's half of a score, on its scaled points.
void prepare_half(const PointSet& points, const std::vector<int>& parents, SampledTree& tree, double& scale,
                  double& rough, const std::atomic<bool>* cancel = nullptr)
{
    sample_tree(points, parents, tree);
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return;
    scale = own_scale(tree);
    rough = roughness(points, parents, tree.nodes);
}

// The evidence from the two trees' halves, whose scales and roughness
// `evidence` holds already; `exponent` scaled both.
void measure_halves(const SampledTree& f, const SampledTree& m, int exponent, const double matrix[4][4],
                    const ModelChoice& model, const VerdictSettings& settings, bool with_mirror,
                    AlignmentEvidence& evidence, const std::atomic<bool>* cancel = nullptr)
{
    evidence.fixed_samples = static_cast<int>(f.points.size());
    evidence.moved_samples = static_cast<int>(m.points.size());
    evidence.scale = std::min(evidence.fixed_scale, evidence.moved_scale);
    const auto cancelled = [cancel](size_t i) {
        return i % kCancelCheckPoints == 0 && cancel != nullptr && cancel->load(std::memory_order_relaxed);
    };

    for (size_t i = 0; i < m.points.size(); i++) {
        if (cancelled(i)) return;
        const CableHit hit = cable_nearest(f.cable, m.points[i]);
        if (hit.distance < 0) continue;
        evidence.moved_distances.push_back(hit.distance);
        evidence.moved_nodes.push_back(static_cast<int>(m.nodes[i]));
        evidence.nearest_fixed_nodes.push_back(hit.node);
    }
    for (size_t i = 0; i < f.points.size(); i++) {
        if (cancelled(i)) return;
        const CableHit hit = cable_nearest(m.cable, f.points[i]);
        if (hit.distance < 0) continue;
        evidence.fixed_distances.push_back(hit.distance);
        evidence.fixed_nodes.push_back(static_cast<int>(f.nodes[i]));
    }

    const PointSet refit_start = thinned(m.points, kRefitPoints);
    evidence.affine_refit = refit(refit_start, m.radius, f.cable, Model::affine);
    evidence.model_refit =
        model.model == Model::affine ? evidence.affine_refit : refit(refit_start, m.radius, f.cable, model.model);
    if (with_mirror && !model.b_mirror) {
        // Rigid refits: a fitted scale shrinks a tree into the other's densest part.
        const PointSet few = thinned(m.points, kMirrorPoints);
        evidence.mirror_own = model.model == Model::rigid && few.size() == refit_start.size()
                                  ? evidence.model_refit
                                  : refit(few, m.radius, f.cable, Model::rigid);
        evidence.mirror_refit = mirror_refit(few, m.radius, f.cable, Model::rigid);
        evidence.mirror_measured = evidence.mirror_refit.ran && evidence.mirror_own.ran;
    }

    evidence.tolerance = std::max(settings.tolerance_residuals * evidence.affine_refit.residual *
                                      small_sample_allowance(evidence, settings),
                                  settings.min_tolerance_share * evidence.scale);
    evidence.region = settings.region_tolerances * evidence.tolerance;
    const auto judge = [&](const std::vector<double>& d, double& judged, double& close) {
        judged = share_within(d, evidence.region);
        const double near = share_within(d, evidence.tolerance);
        close = judged > 0 ? near / judged : 0;
    };
    judge(evidence.moved_distances, evidence.moved_judged, evidence.moved_close);
    judge(evidence.fixed_distances, evidence.fixed_judged, evidence.fixed_close);

    // Chance: the moved tree turned about its centroid; the fixed sample is
    // turned the other way, which leaves its distances to the turned cable.
    const PointSet few_moved = thinned(m.points, kChancePoints), few_fixed = thinned(f.points, kChancePoints);
    PointSet turned_moved(few_moved.size()), turned_fixed(few_fixed.size());
    std::vector<double> chance;
    for (const Rotation& rot : chance_rotations()) {
        for (size_t i = 0; i < few_moved.size(); i++)
            turned_moved[i] = rotate_about(rot, m.centroid, few_moved[i], false);
        for (size_t i = 0; i < few_fixed.size(); i++)
            turned_fixed[i] = rotate_about(rot, m.centroid, few_fixed[i], true);
        chance.push_back(closeness(distances_to(turned_moved, f.cable), distances_to(turned_fixed, m.cable)));
    }
    std::sort(chance.begin(), chance.end());
    evidence.chance_median = chance.empty() ? 0 : chance[chance.size() / 4];
    evidence.closeness = closeness(evidence.moved_distances, evidence.fixed_distances);
    // A chance closeness of rounding noise is taken at the rounding floor.
    const double floor = settings.rounding_share * evidence.scale;
    evidence.chance_ratio =
        evidence.closeness > floor ? evidence.closeness / std::max(evidence.chance_median, floor) : 0;

    const AxisReading axes = read_axes(matrix, settings.imaging_alike_ratio, settings.imaging_axis_scale);
    evidence.singular_ratio = axes.valid ? axes.axis_ratio : 0;
    evidence.imaging = axes.imaging;
    evidence.imaging_scale = axes.imaging_scale;
    for (int k = 0; k < 3; k++) evidence.imaging_axis[k] = axes.imaging_axis[k];
    const MatrixReading reading = read_matrix(axes.valid ? axes.rest : matrix);
    for (double s : reading.shear) evidence.max_shear = std::max(evidence.max_shear, std::fabs(s));
    evidence.matrix_scale = std::cbrt(std::fabs(reading.determinant));
    evidence.size_ratio = f.radius > 0 ? m.radius / f.radius : 0;
    scale_lengths(evidence, exponent);
}

} // namespace

PreparedFixed prepare_fixed(const PointSet& points, const std::vector<int>& parents, int threads,
                            const std::atomic<bool>* cancel)
{
    // Each step of a large tree takes a while: a cancel waits for one at most.
    const auto cancelled = [cancel]() { return cancel != nullptr && cancel->load(std::memory_order_relaxed); };
    PreparedFixed prepared;
    prepared.exponent = extent_exponent(points);
    parallel_for(threads, 2, kTreeStepsPerNode * points.size(), [&](size_t begin, size_t end) {
        for (size_t part = begin; part < end && !cancelled(); part++)
            if (part == 0)
                prepare_half(scaled_by(points, -prepared.exponent), parents, prepared.tree, prepared.scale,
                             prepared.roughness, cancel);
            else
                kdtree_build(points, prepared.nodes);
    });
    prepared.ready = !cancelled();
    return prepared;
}

void measure_alignment(const PointSet& fixed_in, const std::vector<int>& fixed_parents, const PointSet& moved_in,
                       const std::vector<int>& moved_parents, const double matrix[4][4], const ModelChoice& model,
                       const VerdictSettings& settings, bool with_mirror, AlignmentEvidence& evidence, int threads)
{
    evidence = AlignmentEvidence();
    evidence.model = model.model;
    const int exponent = extent_exponent(fixed_in) != 0 ? extent_exponent(fixed_in) : extent_exponent(moved_in);
    const PointSet fixed = scaled_by(fixed_in, -exponent), moved = scaled_by(moved_in, -exponent);
    SampledTree f, m;
    // Each tree's sample, cable, scale and roughness are its own: one tree
    // per thread.
    parallel_for(threads, 2, kTreeStepsPerNode * std::min(fixed.size(), moved.size()), [&](size_t begin, size_t end) {
        for (size_t t = begin; t < end; t++) {
            const bool is_fixed = t == 0;
            prepare_half(is_fixed ? fixed : moved, is_fixed ? fixed_parents : moved_parents, is_fixed ? f : m,
                         is_fixed ? evidence.fixed_scale : evidence.moved_scale,
                         is_fixed ? evidence.fixed_roughness : evidence.moved_roughness);
        }
    });
    measure_halves(f, m, exponent, matrix, model, settings, with_mirror, evidence);
}

void measure_alignment(const PointSet& fixed, const std::vector<int>& fixed_parents, const PreparedFixed& prepared,
                       const PointSet& moved_in, const std::vector<int>& moved_parents, const double matrix[4][4],
                       const ModelChoice& model, const VerdictSettings& settings, bool with_mirror,
                       AlignmentEvidence& evidence, int threads, const std::atomic<bool>* cancel)
{
    // A fixed tree of no extent is scaled by the moved tree's, which the record cannot know.
    const int exponent = prepared.exponent != 0 ? prepared.exponent : extent_exponent(moved_in);
    if (!prepared.ready || exponent != prepared.exponent) {
        measure_alignment(fixed, fixed_parents, moved_in, moved_parents, matrix, model, settings, with_mirror, evidence,
                          threads);
        return;
    }
    evidence = AlignmentEvidence();
    evidence.model = model.model;
    SampledTree m;
    prepare_half(scaled_by(moved_in, -exponent), moved_parents, m, evidence.moved_scale, evidence.moved_roughness,
                 cancel);
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return;
    evidence.fixed_scale = prepared.scale;
    evidence.fixed_roughness = prepared.roughness;
    measure_halves(prepared.tree, m, exponent, matrix, model, settings, with_mirror, evidence, cancel);
}

namespace
{

// What the reasons print: a figure with three digits, a length in the
// file's units.
std::string units(double length)
{
    return g3(length) + " units";
}

// Whether a figure lies within its good limit widened for a small sample.
bool small_pass(double figure, double limit, const AlignmentEvidence& e, const VerdictSettings& s)
{
    const double widening = small_sample_allowance(e, s);
    return std::min(e.fixed_samples, e.moved_samples) >= s.small_good_min_samples && widening > 1 &&
           figure <= limit * widening;
}

// The checks' sentences name the gap as the median distance between the cables.
CheckOutcome scale_check(const AlignmentEvidence& e, const VerdictSettings& s)
{
    if (!(e.scale > 0))
        return {AlignmentCheck::scale, false, true,
                "cable distances: the trees' scale is 0 (no extent above the coordinates' rounding)"};
    const double share = e.closeness / e.scale;
    // A few dozen nodes leave their jitter large against their own scale.
    const bool widened = std::min(e.fixed_samples, e.moved_samples) >= s.min_widened_samples;
    const double good = s.good_scale_share * (widened ? small_sample_allowance(e, s) : 1.0);
    CheckOutcome c{AlignmentCheck::scale, share <= good, share > s.failed_scale_share,
                   "cable distances: median gap " + units(e.closeness) + ", " + g3(share) + " of the trees' scale of " +
                       units(e.scale) + " (good needs <= " + g3(good) + ", failed beyond " + g3(s.failed_scale_share) +
                       ")"};
    c.small_pass = small_pass(share, s.good_scale_share, e, s);
    return c;
}

CheckOutcome roughness_check(const AlignmentEvidence& e, const VerdictSettings& s)
{
    const double rough = std::max(e.fixed_roughness, e.moved_roughness);
    if (!(rough > 0)) return {AlignmentCheck::roughness, true, false, "roughness: no unbranched node to measure"};
    const double ratio = e.closeness / rough;
    return {AlignmentCheck::roughness, ratio <= s.max_roughness, false,
            "roughness: median gap " + units(e.closeness) + ", " + g3(ratio) + " x the tracings' roughness of " +
                units(rough) + " (good needs <= " + g3(s.max_roughness) + ")"};
}

CheckOutcome chance_check(const AlignmentEvidence& e, const VerdictSettings& s)
{
    CheckOutcome c{AlignmentCheck::chance, e.chance_ratio <= s.good_chance_ratio,
                   e.chance_ratio > s.failed_chance_ratio,
                   "chance: median gap " + units(e.closeness) + ", " + g3(e.chance_ratio) + " x the " +
                       units(e.chance_median) + " of random turns (good needs <= " + g3(s.good_chance_ratio) +
                       ", failed beyond " + g3(s.failed_chance_ratio) + ")"};
    c.small_pass = small_pass(e.chance_ratio, s.good_chance_ratio, e, s);
    return c;
}

CheckOutcome partial_check(const AlignmentEvidence& e, const VerdictSettings& s)
{
    // The covering side: more of it judged, or as much and closer.
    const bool moved_covers =
        e.moved_judged > e.fixed_judged || (e.moved_judged == e.fixed_judged && e.moved_close >= e.fixed_close);
    const double covered = moved_covers ? e.moved_judged : e.fixed_judged;
    const double covered_close = moved_covers ? e.moved_close : e.fixed_close;
    const double overlap = moved_covers ? e.fixed_judged : e.moved_judged;
    const double overlap_close = moved_covers ? e.fixed_close : e.moved_close;
    return {AlignmentCheck::partial,
            covered >= s.covered_share && covered_close >= s.covered_close_share && overlap >= s.overlap_share &&
                overlap_close >= s.overlap_close_share,
            false,
            "overlap: " + g3(covered) + " of one tree lies within " + units(e.region) + " of the other's cable, " +
                g3(covered_close) + " of it within " + units(e.tolerance) + ", and " + g3(overlap) + " of the other, " +
                g3(overlap_close) + " of it close (good needs >= " + g3(s.covered_share) + ", " +
                g3(s.covered_close_share) + ", " + g3(s.overlap_share) + " and " + g3(s.overlap_close_share) + ")"};
}

CheckOutcome tail_check(const AlignmentEvidence& e, const VerdictSettings& s)
{
    const double floor = s.rounding_share * e.scale;
    const double moved = tail_of(e.moved_distances, floor), fixed = tail_of(e.fixed_distances, floor);
    const std::vector<double>& d = moved <= fixed ? e.moved_distances : e.fixed_distances;
    double sum2 = 0;
    for (double x : d) sum2 += x * x;
    const double rms = d.empty() ? 0 : std::sqrt(sum2 / static_cast<double>(d.size()));
    const double tail = std::min(moved, fixed);
    return {AlignmentCheck::tail, tail <= s.max_tail, false,
            "tail: RMS gap " + units(rms) + ", " + g3(tail) + " x the median gap of " + units(median_of(d)) +
                ", in the direction with the smaller tail (good needs <= " + g3(s.max_tail) +
                ", the same shape <= " + g3(s.aligned_tail) + ")",
            tail > s.aligned_tail};
}

CheckOutcome matrix_check(const AlignmentEvidence& e, const VerdictSettings& s)
{
    const double size = e.size_ratio > 0 ? std::max(e.size_ratio, 1 / e.size_ratio) : 0;
    std::string sentence = "matrix: smallest over largest axis " + g3(e.singular_ratio) + ", shear " + g3(e.max_shear) +
                           ", sizes " + g3(size) + " x apart (good needs >= " + g3(s.min_axis_ratio) +
                           ", <= " + g3(s.max_shear) + " and <= " + g3(s.max_size_ratio) + "; failed below " +
                           g3(s.failed_axis_ratio) + ")";
    if (e.imaging)
        sentence += "; an imaging axis scale of " + g3(e.imaging_scale) + " measured along (" + g3(e.imaging_axis[0]) +
                    ", " + g3(e.imaging_axis[1]) + ", " + g3(e.imaging_axis[2]) + ") of the moving tree";
    return {AlignmentCheck::matrix,
            e.singular_ratio >= s.min_axis_ratio && e.max_shear <= s.max_shear && size > 0 && size <= s.max_size_ratio,
            e.singular_ratio < s.failed_axis_ratio, sentence};
}

CheckOutcome absurd_check(const AlignmentEvidence& e, const VerdictSettings& s)
{
    if (!(e.trees_size_ratio > 0))
        return {AlignmentCheck::absurd, true, false, "matrix scale: the trees' sizes unknown"};
    const double factor = e.matrix_scale / e.trees_size_ratio;
    const double apart = factor > 0 ? std::max(factor, 1 / factor) : 0;
    const bool absurd = !(apart > 0) || apart > s.absurd_scale_factor;
    return {AlignmentCheck::absurd, !absurd, absurd,
            "matrix scale: the map scales by " + g3(e.matrix_scale) + ", " + g3(factor) +
                " x the trees' size ratio of " + g3(e.trees_size_ratio) + " (failed beyond " +
                g3(s.absurd_scale_factor) + " x either way; the same shape needs <= " + g3(s.aligned_scale_factor) +
                " x)",
            absurd || apart > s.aligned_scale_factor};
}

// A result whose mirror image, refitted, lies clearly closer is itself a
// mirror image (or another wrong placement) of a tree of few features.
CheckOutcome mirror_check(const AlignmentEvidence& e, const VerdictSettings& s)
{
    const double floor = std::max(s.min_tolerance_share, s.rounding_share) * e.scale;
    const double own = std::max(e.mirror_own.residual, floor), mirror = std::max(e.mirror_refit.residual, floor);
    const double ratio = own > 0 ? mirror / own : 1;
    // A few dozen nodes leave both refits noisy: the limit narrows as the tolerance widens.
    const double least = s.min_mirror_ratio / small_sample_allowance(e, s);
    const bool passed = ratio >= least;
    CheckOutcome c{AlignmentCheck::mirror, passed, false,
                   "mirror: the result's mirror image refitted leaves " + units(mirror) + ", " + g3(ratio) +
                       " x the result's own " + units(own) + " (good needs >= " + g3(least) + ")",
                   !passed};
    const bool small =
        std::min(e.fixed_samples, e.moved_samples) >= s.small_good_min_samples && small_sample_allowance(e, s) > 1;
    c.confirms = small && ratio >= s.small_mirror_ratio;
    c.unmirrored = small && ratio >= s.small_unmirrored_ratio;
    return c;
}

// An affine map lays any four nodes exactly onto any four others: on too
// few samples its fit says nothing.
CheckOutcome samples_check(const AlignmentEvidence& e, const VerdictSettings& s)
{
    const int n = std::min(e.fixed_samples, e.moved_samples);
    const bool passed = e.model != Model::affine || n >= s.min_affine_samples;
    return {AlignmentCheck::samples, passed, false,
            "samples: " + std::to_string(n) + " nodes judged (an affine fit needs >= " + g3(s.min_affine_samples) + ")",
            !passed};
}

} // namespace

void judge_alignment(const AlignmentEvidence& e, const VerdictSettings& s, bool with_model, bool refined,
                     std::vector<CheckOutcome>& outcomes)
{
    outcomes.clear();
    const double floor = std::max(s.min_tolerance_share, s.rounding_share) * e.scale;
    // A closeness far from the trees' scale or an implausible matrix says
    // the placement is off; the other checks, that the trees differ.
    for (CheckOutcome c : {scale_check(e, s), roughness_check(e, s), chance_check(e, s), partial_check(e, s),
                           tail_check(e, s), matrix_check(e, s), absurd_check(e, s)}) {
        const bool placement =
            c.check == AlignmentCheck::scale || c.check == AlignmentCheck::matrix || c.check == AlignmentCheck::absurd;
        c.misplaced = c.misplaced || (placement && !c.passed);
        outcomes.push_back(c);
    }
    const auto fit_check = [&](const RefitFigures& r, Model model) {
        const double residual = std::max(r.residual, floor);
        const double ratio = residual > 0 ? r.shift / residual : 0;
        // A small tree's refinement ends in its one-to-one polish, no fixed
        // point of nearest-cable refits.
        const bool small = small_sample_allowance(e, s) > 1;
        const double most = refined && !small ? s.max_refined_refit_shift : s.max_refit_shift;
        const std::string name = std::string(model_name(model)) + " refit: ";
        outcomes.push_back({AlignmentCheck::model_fit, r.ran && ratio <= most, false,
                            r.ran ? name + "moves the tree " + units(r.shift) + ", " + g3(ratio) +
                                        " x its residual of " + units(residual) + " (good needs <= " + g3(most) + ")"
                                  : name + "too few pairs to refit",
                            !r.ran || ratio > s.aligned_refit_shift});
        outcomes.back().small_pass = r.ran && small_pass(ratio, most, e, s);
    };
    fit_check(e.affine_refit, Model::affine);
    if (with_model) outcomes.push_back(samples_check(e, s));
    if (with_model && e.mirror_measured) outcomes.push_back(mirror_check(e, s));
    if (!with_model || e.model == Model::affine) return;
    fit_check(e.model_refit, e.model);
    const double ratio = std::max(e.model_refit.residual, floor) / std::max(e.affine_refit.residual, floor);
    const bool wide = ratio <= s.max_narrow_ratio;
    outcomes.push_back({AlignmentCheck::model_width, wide, false,
                        "model: an affine fit leaves " + g3(ratio) + " x less, " + units(e.affine_refit.residual) +
                            " against " + units(e.model_refit.residual) + " (good needs <= " + g3(s.max_narrow_ratio) +
                            "); the model " + (wide ? "is wide enough" : "may be too narrow")});
    // An affine refit of a few dozen nodes folds them closer than their noise.
    outcomes.back().small_pass = small_pass(ratio, s.max_narrow_ratio, e, s);
}

double alignment_agreement(const AlignmentEvidence& e)
{
    const double width = kAgreementWidth * e.fixed_scale;
    const auto kernel_mean = [&](const std::vector<double>& d) {
        if (d.empty()) return 0.0;
        double s = 0;
        for (double x : d) s += width > 0 ? std::exp(-(x / width) * (x / width)) : (x == 0 ? 1.0 : 0.0);
        return s / static_cast<double>(d.size());
    };
    return 0.5 * (kernel_mean(e.moved_distances) + kernel_mean(e.fixed_distances));
}

namespace
{

AlignmentScore score_of(const AlignmentEvidence& evidence, const VerdictSettings& settings)
{
    std::vector<CheckOutcome> outcomes;
    judge_alignment(evidence, settings, false, false, outcomes);
    AlignmentScore score;
    score.score = alignment_agreement(evidence);
    score.good = true;
    for (const CheckOutcome& c : outcomes)
        if (!c.passed) {
            score.good = false;
            if (score.reason.empty()) score.reason = c.sentence;
        }
    return score;
}

} // namespace

AlignmentScore score_alignment(const PointSet& fixed, const std::vector<int>& fixed_parents, const PointSet& moved,
                               const std::vector<int>& moved_parents, const double matrix[4][4], int threads)
{
    const VerdictSettings settings;
    AlignmentEvidence evidence;
    measure_alignment(fixed, fixed_parents, moved, moved_parents, matrix, ModelChoice{}, settings, false, evidence,
                      threads);
    return score_of(evidence, settings);
}

AlignmentScore score_alignment(const PointSet& fixed, const std::vector<int>& fixed_parents,
                               const PreparedFixed& prepared, const PointSet& moved,
                               const std::vector<int>& moved_parents, const double matrix[4][4], int threads,
                               const std::atomic<bool>* cancel)
{
    const VerdictSettings settings;
    AlignmentEvidence evidence;
    measure_alignment(fixed, fixed_parents, prepared, moved, moved_parents, matrix, ModelChoice{}, settings, false,
                      evidence, threads, cancel);
    return score_of(evidence, settings);
}

} // namespace morph
