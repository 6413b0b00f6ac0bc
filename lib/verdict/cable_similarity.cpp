/*
 * Scores how alike two overlaid trees are and moves a tree rigidly enough to be compared.
 * Measuring comes first: it joins the nodes into links and gives each cable its length and radius,
 * and the two radii set the kernel width and the sample spacing. Marks are then laid along each
 * cable and looked up in an index of the other one, and the two mean kernels are averaged. The
 * links found while measuring are used again for the marks and the index, so all three steps see
 * the same cable.
 */
#include "verdict/cable_similarity.h"

#include "correspondence/corrset_checks.h"
#include "correspondence/corrset_distance.h"
#include "verdict/cable_distance.h"

#include <algorithm>
#include <cmath>

namespace morph
{

namespace
{

// Filled by measure_cable. Nodes in `alone` go into the index as segments of length 0, but where
// the tree has any length they add nothing to the radius and get no samples.
struct Cable {
    std::vector<std::pair<int, int>> links;
    std::vector<int> alone;
    double length = 0;
    double radius = 0; // RMS distance of the cable from its centroid, by length
};

double length_of(const MatchPoint& a, const MatchPoint& b)
{
    return std::sqrt(squared_distance(a, b));
}

// The cable's length and RMS radius, each segment weighted by its length
// (the nodes alone, by one each, when there is no length), so that how
// densely a file samples its tree does not count.
void measure_cable(const PointSet& points, const std::vector<int>& parents, Cable& cable)
{
    tree_links(parents, points.size(), cable.links, cable.alone);
    double w = 0, c[3] = {0, 0, 0};
    const auto add = [&](const MatchPoint& m, double weight) {
        w += weight;
        c[0] += weight * m.x;
        c[1] += weight * m.y;
        c[2] += weight * m.z;
    };
    for (const auto& [i, j] : cable.links) {
        const MatchPoint& a = points[static_cast<size_t>(i)];
        const MatchPoint& b = points[static_cast<size_t>(j)];
        if (!finite_point(a) || !finite_point(b)) continue;
        const double len = length_of(a, b);
        cable.length += len;
        add({(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2}, len);
    }
    // Without length every weight added so far was 0, so the node sums below start from zero.
    const bool by_length = cable.length > 0;
    if (!by_length)
        for (const MatchPoint& p : points)
            if (finite_point(p)) add(p, 1);
    // With no finite node the radius stays 0, which cable_similarity answers with an unmeasured
    // result.
    if (!(w > 0)) return;
    const MatchPoint centre{c[0] / w, c[1] / w, c[2] / w};
    double s = 0;
    if (by_length) {
        // Over a segment, the mean squared distance from the centre is that
        // of its midpoint plus a twelfth of its squared length.
        for (const auto& [i, j] : cable.links) {
            const MatchPoint& a = points[static_cast<size_t>(i)];
            const MatchPoint& b = points[static_cast<size_t>(j)];
            // Must skip the same links as the first loop, or `s` would hold lengths that `w`
            // lacks.
            if (!finite_point(a) || !finite_point(b)) continue;
            const double len2 = squared_distance(a, b);
            const MatchPoint m{(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2};
            // A single link of length 6 has its midpoint at the centre: s = 6 * (0 + 36 / 12) =
            // 18, w = 6, radius = sqrt(3).
            s += std::sqrt(len2) * (squared_distance(m, centre) + len2 / 12);
        }
    } else {
        for (const MatchPoint& p : points)
            if (finite_point(p)) s += squared_distance(p, centre);
    }
    cable.radius = std::sqrt(s / w);
}

// Points at equal path length along the links laid end to end in file
// order, each with its link's direction; without links, the nodes with none.
void cable_points(const PointSet& points, const Cable& cable, double spacing, PointSet& at, PointSet& direction)
{
    at.clear();
    direction.clear();
    // `along` and `next` carry over from link to link, so a link shorter than the spacing may get
    // no mark. With spacing 2 and links of 3 and 4, the marks lie at 1 and 3 on the first and at 5
    // and 7 on the second.
    double along = 0, next = 0.5 * spacing;
    for (const auto& [i, j] : cable.links) {
        const MatchPoint& a = points[static_cast<size_t>(i)];
        const MatchPoint& b = points[static_cast<size_t>(j)];
        if (!finite_point(a) || !finite_point(b)) continue;
        const double len = length_of(a, b);
        if (!(len > 0)) continue;
        while (next <= along + len) {
            const double t = (next - along) / len;
            at.push_back({a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)});
            direction.push_back({(b.x - a.x) / len, (b.y - a.y) / len, (b.z - a.z) / len});
            next += spacing;
        }
        along += len;
    }
    // A cable with length but shorter than half a spacing ends with no samples; it does not fall
    // back to its nodes.
    if (cable.length > 0) return;
    for (const MatchPoint& p : points)
        if (finite_point(p)) {
            at.push_back(p);
            direction.push_back({0, 0, 0});
        }
}

// The mean kernel of the samples against the other tree's cable.
double mean_kernel(const PointSet& at, const PointSet& direction, const CableIndex& other, double width)
{
    if (at.empty()) return 0;
    double sum = 0;
    for (size_t k = 0; k < at.size(); k++) {
        const CableHit hit = cable_nearest(other, at[k]);
        // A sample without a hit scores 0 but still counts in the divisor.
        if (hit.distance < 0) continue;
        const size_t s = static_cast<size_t>(hit.segment);
        const MatchPoint& a = other.a[s];
        const MatchPoint& b = other.b[s];
        const double len = length_of(a, b);
        const MatchPoint& u = direction[k];
        const bool directed = len > 0 && (u.x != 0 || u.y != 0 || u.z != 0);
        // `u` is already a unit vector, so dividing by `len` is enough. The absolute value makes
        // it irrelevant which end of a link is the child.
        const double cosine =
            directed ? std::fabs(u.x * (b.x - a.x) + u.y * (b.y - a.y) + u.z * (b.z - a.z)) / len : 1.0;
        const double r = hit.distance / width;
        // At a distance of one width and an angle of 60 degrees a sample gives exp(-1) * 0.5,
        // about 0.18. The min stops rounding from lifting a cosine above 1.
        sum += std::exp(-r * r) * std::min(1.0, cosine);
    }
    return sum / static_cast<double>(at.size());
}

} // namespace

CableSimilarity cable_similarity(const PointSet& fixed, const std::vector<int>& fixed_parents, const PointSet& moved,
                                 const std::vector<int>& moved_parents, const VerdictSettings& settings)
{
    CableSimilarity out;
    Cable f, m;
    measure_cable(fixed, fixed_parents, f);
    measure_cable(moved, moved_parents, m);
    // Taking the roots first keeps the product of two huge or tiny radii from overflowing or
    // underflowing: radii 4 and 9 give 2 * 3 = 6.
    const double radius = std::sqrt(f.radius) * std::sqrt(m.radius);
    if (!(radius > 0) || !std::isfinite(radius)) return out;
    out.width = settings.similarity_width * radius;
    const double longest = std::max(f.length, m.length);
    // The second term takes over for long cables: a longest cable of 100000 units forces a spacing
    // of at least 5.
    out.spacing = std::max(settings.similarity_spacing * radius, longest / static_cast<double>(kMaxSimilaritySamples));
    PointSet f_at, f_dir, m_at, m_dir;
    cable_points(fixed, f, out.spacing, f_at, f_dir);
    cable_points(moved, m, out.spacing, m_at, m_dir);
    CableIndex f_index, m_index;
    cable_index_build(fixed, f.links, f.alone, f_index);
    cable_index_build(moved, m.links, m.alone, m_index);
    // Set before the early return, so an unmeasured result still shows which tree had no samples.
    out.fixed_samples = static_cast<int>(f_at.size());
    out.moved_samples = static_cast<int>(m_at.size());
    if (f_at.empty() || m_at.empty()) return out;
    out.fixed_to_moved = mean_kernel(f_at, f_dir, m_index, out.width);
    out.moved_to_fixed = mean_kernel(m_at, m_dir, f_index, out.width);
    // A small tree lying along part of a large one can score 1.0 one way and 0.2 the other, which
    // gives 0.6.
    out.value = 0.5 * (out.fixed_to_moved + out.moved_to_fixed);
    out.measured = true;
    return out;
}

double cable_radius(const PointSet& points, const std::vector<int>& parents)
{
    Cable cable;
    measure_cable(points, parents, cable);
    return cable.radius;
}

void move_by_similar_part(const PointSet& moving, const double matrix[4][4], const double similar[3][3], PointSet& out)
{
    // This centroid is the plain mean of the finite nodes, not weighted by length as in
    // measure_cable.
    double c[3] = {0, 0, 0};
    double n = 0;
    for (const MatchPoint& p : moving)
        if (finite_point(p)) {
            c[0] += p.x;
            c[1] += p.y;
            c[2] += p.z;
            n++;
        }
    // With no finite node the pivot stays at the origin.
    if (n > 0)
        for (double& v : c) v /= n;
    double land[3];
    for (int i = 0; i < 3; i++)
        land[i] = matrix[i][0] * c[0] + matrix[i][1] * c[1] + matrix[i][2] * c[2] + matrix[i][3];
    out.resize(moving.size());
    for (size_t k = 0; k < moving.size(); k++) {
        const double v[3] = {moving[k].x - c[0], moving[k].y - c[1], moving[k].z - c[2]};
        double w[3];
        // With x scaled by 2 and shifted by 5, a centroid at 10 lands at 25; if `similar` is the
        // identity, a node at 12 goes to 27, where the whole transform would give 29.
        for (int i = 0; i < 3; i++) w[i] = land[i] + similar[i][0] * v[0] + similar[i][1] * v[1] + similar[i][2] * v[2];
        out[k] = {w[0], w[1], w[2]};
    }
}

} // namespace morph
