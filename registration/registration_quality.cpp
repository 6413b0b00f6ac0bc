/*
 * Measures a registration first and judges it afterwards. assess_registration counts the seed
 * pairs that end up close, then has measure_alignment fill the evidence, whose lists of sampled
 * nodes drive the nearest-node searches and the choice of final pairs. The results become a list
 * of findings, and the failed ones settle the verdict and its main reason. Distances stay in file
 * units, except for the nearest-node summaries and shares, which are taken after division by
 * q.unit.
 */
#include "registration/registration_quality.h"

#include "correspondence/affine_transform.h"
#include "correspondence/kdtree.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

namespace morph
{

namespace
{

const double kInf = std::numeric_limits<double>::infinity();
// Nearest cable points farther than this many median distances are no pairs
// of an unrefined run's final correspondence, as the refinement cuts its own.
constexpr double kFinalPairCut = 2.5;

// A NaN coordinate makes the result NaN, and a test of the form d <= limit is then false, so such
// a pair does not count as close.
double distance(const Coord3D_PCM& a, const Coord3D_PCM& b)
{
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The nearest point of `to` of each listed point of `from`, and the distance.
void nearest_nodes(const PointSet& from, const std::vector<int>& listed, const PointSet& to, std::vector<int>& nearest,
                   std::vector<double>& distances)
{
    KdTree tree;
    kdtree_build(to, tree);
    // Both lists are refilled in step with `listed`: entry k of each belongs to node listed[k].
    // final_correspondence walks them side by side and relies on this.
    nearest.clear();
    distances.clear();
    for (int i : listed) {
        double d2 = 0;
        nearest.push_back(kdtree_nearest(tree, from[static_cast<size_t>(i)], d2));
        distances.push_back(std::sqrt(d2));
    }
}

std::vector<double> divided(std::vector<double> values, double unit)
{
    for (double& v : values) v /= unit;
    return values;
}

// For an even count this takes the upper of the two middle values, unlike summarize_distances: 1,
// 2, 3, 10 gives 3 here and 2.5 there. It serves the pair cut, not a reported median.
double median_of(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double share_within(const std::vector<double>& distances, double limit)
{
    if (distances.empty()) return 0;
    // The limit itself counts as within. A NaN distance is not counted but stays in the divisor,
    // so it lowers the share.
    const size_t n =
        static_cast<size_t>(std::count_if(distances.begin(), distances.end(), [&](double d) { return d <= limit; }));
    return static_cast<double>(n) / static_cast<double>(distances.size());
}

double bounding_diagonal(const PointSet& points)
{
    // Starting with lo above hi marks an axis as having no finite value yet. Such an axis adds
    // nothing to the sum below, so an empty set has a diagonal of 0 instead of an infinite one.
    double lo[3] = {kInf, kInf, kInf}, hi[3] = {-kInf, -kInf, -kInf};
    for (const Coord3D_PCM& p : points) {
        const double v[3] = {p.x, p.y, p.z};
        for (int k = 0; k < 3; k++)
            if (std::isfinite(v[k])) {
                lo[k] = std::min(lo[k], v[k]);
                hi[k] = std::max(hi[k], v[k]);
            }
    }
    double s = 0;
    for (int k = 0; k < 3; k++)
        if (hi[k] >= lo[k]) s += (hi[k] - lo[k]) * (hi[k] - lo[k]);
    return std::sqrt(s);
}

// Each sample's nodes and their nearest node of the other tree (the
// refinement's pairing, in both directions).
struct NodePairing {
    // Entry k belongs to entry k of the evidence's moved_nodes or fixed_nodes. The distances are
    // in file units.
    std::vector<int> moved_nearest, fixed_nearest;
    std::vector<double> moved_distances, fixed_distances;
};

// The final correspondence and its residuals (see RegistrationQuality).
void final_correspondence(const PointSet& fixed, const RegistrationResult& result, const NodePairing& pairing,
                          RegistrationQuality& q)
{
    // Read here, not filled: measure_alignment must have run on q.evidence before this call.
    const AlignmentEvidence& e = q.evidence;
    std::vector<std::pair<std::pair<int, int>, double>> kept;
    const auto keep = [&](const std::vector<double>& d, const std::vector<int>& first, const std::vector<int>& second,
                          bool first_is_fixed) {
        // Each direction has its own cut. Distances 1, 2, 2, 9 have the median 2, so the cut is 5
        // and the pair at 9 is dropped. With a median of 0, just the pairs at distance 0 remain.
        const double cut = kFinalPairCut * median_of(d);
        for (size_t k = 0; k < d.size(); k++) {
            // A negative index means there is no partner and must not reach the array accesses
            // below. The negated comparison also drops a NaN distance, which d[k] > cut would let
            // through.
            if (first[k] < 0 || second[k] < 0 || !(d[k] <= cut)) continue;
            // Pairs are stored as (fixed, moving) whichever side was searched from; otherwise the
            // same pair found from both sides would not compare equal.
            kept.push_back({first_is_fixed ? std::pair{first[k], second[k]} : std::pair{second[k], first[k]}, d[k]});
        }
    };
    q.pairs_from_refinement = result.refine.ran;
    if (result.refine.ran) {
        keep(pairing.moved_distances, e.moved_nodes, pairing.moved_nearest, false);
        keep(pairing.fixed_distances, e.fixed_nodes, pairing.fixed_nearest, true);
    } else {
        // One direction is enough here, and these distances run to the nearest point on the cable,
        // not to the node named in the pair.
        keep(e.moved_distances, e.moved_nodes, e.nearest_fixed_nodes, false);
    }
    // A pair found from both sides is one pair.
    std::sort(kept.begin(), kept.end());
    std::vector<double> residuals;
    for (size_t k = 0; k < kept.size(); k++) {
        const auto& [pair, d] = kept[k];
        // Sorting has put equal pairs next to each other with the smaller distance first, so
        // skipping the later ones keeps the smaller residual.
        if (k > 0 && kept[k - 1].first == pair) continue;
        q.final_pairs.push_back(pair);
        // Measured between the nodes themselves, so it can exceed d in an unrefined run: a moved
        // node 1 away from a segment may be 5 away from that segment's nearer end, giving a
        // residual of 1 and a final distance of 5.
        q.final_distances.push_back(
            distance(fixed[static_cast<size_t>(pair.first)], result.moved[static_cast<size_t>(pair.second)]));
        residuals.push_back(d);
    }
    q.residuals = summarize_distances(residuals);
}

} // namespace

// Takes its list by value because the median needs it sorted, and callers such as cable_json still
// need their own order. For 3 and 4 the rms is sqrt(12.5), about 3.54, the median 3.5 and the
// largest 4.
DistanceSummary summarize_distances(std::vector<double> distances)
{
    DistanceSummary s;
    s.count = static_cast<int>(distances.size());
    if (distances.empty()) return s;
    double sum2 = 0;
    for (double d : distances) sum2 += d * d;
    s.rms = std::sqrt(sum2 / static_cast<double>(distances.size()));
    std::sort(distances.begin(), distances.end());
    const size_t n = distances.size();
    s.median = n % 2 == 1 ? distances[n / 2] : 0.5 * (distances[n / 2 - 1] + distances[n / 2]);
    s.max = distances.back();
    return s;
}

RegistrationQuality assess_registration(const PointSet& fixed, const std::vector<int>& fixed_parents,
                                        const PointSet& moving, const std::vector<int>& moving_parents,
                                        const RegistrationResult& result, const RegistrationOptions& options,
                                        double unit)
{
    const auto start = std::chrono::steady_clock::now();
    RegistrationQuality q;
    // The unit is a divisor and a factor of the limits below, so zero, negative and non-finite
    // values are replaced before any use.
    q.unit = std::isfinite(unit) && unit > 0 ? unit : 1.0;
    q.size = bounding_diagonal(fixed);
    std::vector<double> seed_distances;
    for (const auto& [i, j] : result.matches) {
        const double d = distance(fixed[static_cast<size_t>(i)], result.moved[static_cast<size_t>(j)]);
        // The limit is scaled to file units: with a unit of 3, pairs up to 6 apart are kept.
        if (d <= kCloseUnits * q.unit) seed_distances.push_back(d);
    }
    q.seed_pairs = summarize_distances(seed_distances);

    const AffineRows ransac = affine_rows(result.ransac_matrix);
    for (const auto& [i, j] : result.matches) {
        // RANSAC's matrix is applied to the unmoved node, because result.moved already carries the
        // final transform.
        const Coord3D_PCM p = apply_affine(ransac, moving[static_cast<size_t>(j)]);
        if (distance(p, fixed[static_cast<size_t>(i)]) <= kCloseUnits * q.unit) q.ransac_inliers++;
    }

    const ModelChoice model{options.model, options.mirror};
    // Has to come before the searches and final_correspondence, which take their sampled nodes
    // from q.evidence.
    measure_alignment(fixed, fixed_parents, result.moved, moving_parents, result.matrix, model, q.evidence);
    q.agreement = alignment_agreement(q.evidence);
    // The nearest-node figures over the cable samples, so that they cost no more than the evidence.
    NodePairing pairing;
    nearest_nodes(result.moved, q.evidence.moved_nodes, fixed, pairing.moved_nearest, pairing.moved_distances);
    nearest_nodes(fixed, q.evidence.fixed_nodes, result.moved, pairing.fixed_nearest, pairing.fixed_distances);
    // Divided copies are used for the shares and summaries; pairing itself stays in file units for
    // final_correspondence.
    const std::vector<double> moved_to_fixed = divided(pairing.moved_distances, q.unit);
    const std::vector<double> fixed_to_moved = divided(pairing.fixed_distances, q.unit);
    q.moved_close = share_within(moved_to_fixed, kCloseUnits);
    q.fixed_close = share_within(fixed_to_moved, kCloseUnits);
    q.moved_to_fixed = summarize_distances(moved_to_fixed);
    q.fixed_to_moved = summarize_distances(fixed_to_moved);
    final_correspondence(fixed, result, pairing, q);

    // The refinement's end and the final pairs come first: without them no
    // figure of the trees can make the result good.
    struct Finding {
        // passed says whether the check held; gross marks a failure bad enough to make the verdict
        // failed instead of doubtful.
        bool passed, gross;
        std::string sentence;
    };
    std::vector<Finding> findings;
    if (result.refine.ran) {
        q.at_round_cap = result.refine.hit_round_cap;
        findings.push_back(
            {!q.at_round_cap, false,
             q.at_round_cap
                 ? "refinement: stopped at its cap of " + std::to_string(kRefineRoundCap) + " rounds without settling"
                 : "refinement: settled after " + std::to_string(result.refine.rounds) + " rounds"});
    }
    const bool has_pairs = !q.final_pairs.empty();
    // Having no pairs is a gross failure, so it alone makes the verdict failed. Stopping at the
    // round cap is not gross and by itself gives doubtful.
    findings.push_back(
        {has_pairs, !has_pairs, has_pairs ? std::to_string(q.final_pairs.size()) + " final pairs" : "no final pairs"});
    std::vector<CheckOutcome> checks;
    judge_alignment(q.evidence, true, result.refine.ran, checks);
    for (const CheckOutcome& c : checks) findings.push_back({c.passed, c.gross, c.sentence});

    // The main reason: the first check failed by far, else the first failed.
    bool good = true, gross = false;
    for (const Finding& f : findings) {
        q.reasons.push_back(f.sentence + (f.passed ? ": passed" : ": failed"));
        if (f.passed) continue;
        // A gross failure replaces a milder reason once, and later ones do not replace it. If the
        // round cap fails first and two gross checks follow, the first of those two is the main
        // reason.
        if (q.main_reason.empty() || (f.gross && !gross)) q.main_reason = f.sentence;
        good = false;
        gross = gross || f.gross;
    }
    q.verdict = good ? Verdict::good : (gross ? Verdict::failed : Verdict::doubtful);
    q.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return q;
}

// Compares with verdict_name, so the accepted spellings are exactly the ones it writes, case
// included. `name` must not be null, and `verdict` is left untouched when nothing matches.
bool parse_verdict(const char* name, Verdict& verdict)
{
    for (Verdict v : {Verdict::good, Verdict::doubtful, Verdict::failed})
        if (std::strcmp(name, verdict_name(v)) == 0) {
            verdict = v;
            return true;
        }
    return false;
}

bool verdict_below(Verdict verdict, Verdict least)
{
    // The enum lists good first, so comparing its raw values would reverse the order. A verdict is
    // not below itself: doubtful meets a least of doubtful.
    const auto rank = [](Verdict v) { return v == Verdict::good ? 2 : (v == Verdict::doubtful ? 1 : 0); };
    return rank(verdict) < rank(least);
}

const char* verdict_name(Verdict verdict)
{
    switch (verdict) {
    case Verdict::good: return "good";
    case Verdict::doubtful: return "doubtful";
    case Verdict::failed: return "failed";
    }
    // Reached just for a value outside the enum, which is then named as the worst verdict.
    return "failed";
}

} // namespace morph
