#include "registration/registration_quality.h"

#include "correspondence/affine_transform.h"
#include "correspondence/kdtree.h"

#include <algorithm>
#include <cmath>

namespace morph
{

namespace
{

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

RegistrationQuality assess_registration(const PointSet& fixed, const PointSet& moving, const RegistrationResult& result,
                                        double unit)
{
    RegistrationQuality q;
    q.unit = std::isfinite(unit) && unit > 0 ? unit : 1.0;
    for (const auto& [i, j] : result.matches) {
        const double d = distance(fixed[static_cast<size_t>(i)], result.moved[static_cast<size_t>(j)]);
        if (!(d <= kCloseUnits * q.unit)) continue;
        q.final_pairs.emplace_back(i, j);
        q.final_distances.push_back(d);
    }
    q.pairs = summarize_distances(q.final_distances);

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

    if (q.moved_close < kFailedMovedClose || q.fixed_close < kFailedFixedClose)
        q.verdict = Verdict::failed;
    else if (q.moved_close >= kGoodMovedClose && q.fixed_close >= kGoodFixedClose &&
             q.moved_to_fixed.median <= kGoodMedianUnits)
        q.verdict = Verdict::good;
    else
        q.verdict = Verdict::doubtful;
    return q;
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
