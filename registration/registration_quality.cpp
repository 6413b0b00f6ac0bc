#include "registration/registration_quality.h"

#include "correspondence/affine_transform.h"
#include "correspondence/corrset_refine.h"
#include "correspondence/kdtree.h"
#include "support/newmat_guard.h"

#include <algorithm>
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

double distance(const Coord3D_PCM& a, const Coord3D_PCM& b)
{
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Distance of every point of `from` to its nearest point of `to`, divided by unit.
std::vector<double> nearest_distances(const PointSet& from, const PointSet& to, double unit)
{
    KdTree tree;
    kdtree_build(to, tree);
    std::vector<double> out;
    out.reserve(from.size());
    for (const Coord3D_PCM& p : from) {
        double d2 = 0;
        kdtree_nearest(tree, p, d2);
        out.push_back(std::sqrt(d2) / unit);
    }
    return out;
}

double share_within(const std::vector<double>& distances, double limit)
{
    if (distances.empty()) return 0;
    const size_t n =
        static_cast<size_t>(std::count_if(distances.begin(), distances.end(), [&](double d) { return d <= limit; }));
    return static_cast<double>(n) / static_cast<double>(distances.size());
}

double bounding_diagonal(const PointSet& points)
{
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

// The final correspondence and its residuals (see RegistrationQuality).
void final_correspondence(const PointSet& fixed, const PointSet& moving, const RegistrationResult& result,
                          RegistrationQuality& q)
{
    std::vector<double> residuals;
    if (result.refine.ran) {
        q.pairs_from_refinement = true;
        const NewmatLock lock(newmat_mutex());
        KdTree tree;
        kdtree_build(fixed, tree);
        NEWMAT::Matrix m(4, 4);
        for (int r = 0; r < 4; r++)
            for (int c = 0; c < 4; c++) m(r + 1, c + 1) = result.matrix[r][c];
        ICPPairs pairs;
        double mean = 0;
        q_trimmed_pair_distance(fixed, tree, moving, m, pairs, mean);
        for (size_t k = 0; k < pairs.arr_indexA.size(); k++)
            q.final_pairs.emplace_back(pairs.arr_indexA[k], pairs.arr_indexB[k]);
        // A pair found from both sides is one pair.
        std::sort(q.final_pairs.begin(), q.final_pairs.end());
        q.final_pairs.erase(std::unique(q.final_pairs.begin(), q.final_pairs.end()), q.final_pairs.end());
        for (const auto& [i, j] : q.final_pairs) {
            const double d = distance(fixed[static_cast<size_t>(i)], result.moved[static_cast<size_t>(j)]);
            q.final_distances.push_back(d);
            residuals.push_back(d);
        }
    } else {
        const AlignmentEvidence& e = q.evidence;
        std::vector<double> sorted = e.moved_distances;
        std::sort(sorted.begin(), sorted.end());
        const double median = sorted.empty() ? 0 : sorted[sorted.size() / 2];
        std::vector<std::pair<std::pair<int, int>, double>> kept;
        for (size_t k = 0; k < e.moved_distances.size(); k++)
            if (e.nearest_fixed_nodes[k] >= 0 && e.moved_distances[k] <= kFinalPairCut * median)
                kept.push_back({{e.nearest_fixed_nodes[k], e.moved_nodes[k]}, e.moved_distances[k]});
        std::sort(kept.begin(), kept.end());
        for (const auto& [pair, d] : kept) {
            q.final_pairs.push_back(pair);
            q.final_distances.push_back(
                distance(fixed[static_cast<size_t>(pair.first)], result.moved[static_cast<size_t>(pair.second)]));
            residuals.push_back(d);
        }
    }
    q.residuals = summarize_distances(residuals);
}

} // namespace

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
    RegistrationQuality q;
    q.unit = std::isfinite(unit) && unit > 0 ? unit : 1.0;
    q.size = bounding_diagonal(fixed);
    std::vector<double> seed_distances;
    for (const auto& [i, j] : result.matches) {
        const double d = distance(fixed[static_cast<size_t>(i)], result.moved[static_cast<size_t>(j)]);
        if (d <= kCloseUnits * q.unit) seed_distances.push_back(d);
    }
    q.seed_pairs = summarize_distances(seed_distances);

    const std::vector<double> moved_to_fixed = nearest_distances(result.moved, fixed, q.unit);
    const std::vector<double> fixed_to_moved = nearest_distances(fixed, result.moved, q.unit);
    q.moved_close = share_within(moved_to_fixed, kCloseUnits);
    q.fixed_close = share_within(fixed_to_moved, kCloseUnits);
    q.moved_to_fixed = summarize_distances(moved_to_fixed);
    q.fixed_to_moved = summarize_distances(fixed_to_moved);

    const AffineRows ransac = affine_rows(result.ransac_matrix);
    for (const auto& [i, j] : result.matches) {
        const Coord3D_PCM p = apply_affine(ransac, moving[static_cast<size_t>(j)]);
        if (distance(p, fixed[static_cast<size_t>(i)]) <= kCloseUnits * q.unit) q.ransac_inliers++;
    }

    const ModelChoice model{options.model, options.mirror};
    measure_alignment(fixed, fixed_parents, result.moved, moving_parents, result.matrix, model, q.evidence);
    q.agreement = alignment_agreement(q.evidence);
    final_correspondence(fixed, moving, result, q);

    // The refinement's end and the final pairs come first: without them no
    // figure of the trees can make the result good.
    struct Finding {
        bool passed, gross;
        std::string sentence;
    };
    std::vector<Finding> findings;
    if (result.refine.ran) {
        q.at_round_cap = result.refine.rounds >= kRefineRoundCap;
        findings.push_back(
            {!q.at_round_cap, false,
             q.at_round_cap
                 ? "refinement: stopped at its cap of " + std::to_string(kRefineRoundCap) + " rounds without settling"
                 : "refinement: settled after " + std::to_string(result.refine.rounds) + " rounds"});
    }
    const bool has_pairs = !q.final_pairs.empty();
    findings.push_back(
        {has_pairs, !has_pairs, has_pairs ? std::to_string(q.final_pairs.size()) + " final pairs" : "no final pairs"});
    std::vector<CheckOutcome> checks;
    judge_alignment(q.evidence, true, checks);
    for (const CheckOutcome& c : checks) findings.push_back({c.passed, c.gross, c.sentence});

    // The main reason: the first check failed by far, else the first failed.
    bool good = true, gross = false;
    for (const Finding& f : findings) {
        q.reasons.push_back(f.sentence + (f.passed ? ": passed" : ": failed"));
        if (f.passed) continue;
        if (q.main_reason.empty() || (f.gross && !gross)) q.main_reason = f.sentence;
        good = false;
        gross = gross || f.gross;
    }
    q.verdict = good ? Verdict::good : (gross ? Verdict::failed : Verdict::doubtful);
    return q;
}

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
    return "failed";
}

} // namespace morph
