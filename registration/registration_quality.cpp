#include "registration/registration_quality.h"

#include "correspondence/affine_transform.h"
#include "correspondence/kdtree.h"

#include <algorithm>
#include <cmath>

namespace morph
{

namespace
{

constexpr double kPi = 3.14159265358979323846;
// Below this sine the axis of a rotation is read from its symmetric part.
constexpr double kSmallSine = 1e-6;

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

double determinant3(const double a[3][3])
{
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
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

MatrixReading read_matrix(const double matrix[4][4])
{
    MatrixReading r;
    double L[3][3];
    for (int i = 0; i < 3; i++) {
        r.translation[i] = matrix[i][3];
        for (int j = 0; j < 3; j++) L[i][j] = matrix[i][j];
    }
    r.determinant = determinant3(L);
    r.mirror = r.determinant < 0;
    // A mirror is read as one in x, taken off before the decomposition.
    if (r.mirror)
        for (int i = 0; i < 3; i++) L[i][0] = -L[i][0];

    // Gram-Schmidt on the columns: L = Q * T, T upper triangular with a
    // positive diagonal.
    double Q[3][3] = {}, T[3][3] = {};
    for (int c = 0; c < 3; c++) {
        double v[3] = {L[0][c], L[1][c], L[2][c]};
        for (int k = 0; k < c; k++) {
            const double dot = Q[0][k] * L[0][c] + Q[1][k] * L[1][c] + Q[2][k] * L[2][c];
            T[k][c] = dot;
            for (int i = 0; i < 3; i++) v[i] -= dot * Q[i][k];
        }
        const double norm = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        T[c][c] = norm;
        for (int i = 0; i < 3; i++) Q[i][c] = norm > 0 ? v[i] / norm : 0;
    }
    for (int i = 0; i < 3; i++) r.scales[i] = T[i][i];
    r.shear[0] = T[0][0] > 0 ? T[0][1] / T[0][0] : 0;
    r.shear[1] = T[0][0] > 0 ? T[0][2] / T[0][0] : 0;
    r.shear[2] = T[1][1] > 0 ? T[1][2] / T[1][1] : 0;

    const double c = std::clamp((Q[0][0] + Q[1][1] + Q[2][2] - 1) / 2, -1.0, 1.0);
    const double angle = std::acos(c);
    r.rotation_deg = angle * 180 / kPi;
    double axis[3] = {Q[2][1] - Q[1][2], Q[0][2] - Q[2][0], Q[1][0] - Q[0][1]};
    double norm = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    if (std::sin(angle) < kSmallSine && angle > kPi / 2) {
        // Near a half turn the skew part vanishes: the axis is the column of
        // (Q + I) / 2 with the largest diagonal.
        int k = 0;
        for (int i = 1; i < 3; i++)
            if (Q[i][i] > Q[k][k]) k = i;
        for (int i = 0; i < 3; i++) axis[i] = (Q[i][k] + (i == k ? 1.0 : 0.0)) / 2;
        norm = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    }
    if (norm > 0)
        for (int i = 0; i < 3; i++) r.rotation_axis[i] = axis[i] / norm;
    return r;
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
