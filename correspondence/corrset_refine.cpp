#include "correspondence/corrset_refine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace
{

// Pairs farther than this many median pair distances are cut.
constexpr double kCutFactor = 2.5;
// Rounds of pairing and refitting at most.
constexpr int kMaxRounds = 100;
// The search has converged when the moved points change by less than this
// share of their spread (RMS over the points of B) between two rounds.
constexpr double kConvergedChange = 1e-9;
// Fewest kept pairs that can fix (and be scored against) 12 parameters.
constexpr int kMinPairs = 4;
// A system whose smallest pivot is below this share of the largest is taken
// as singular: the kept points of B (nearly) lie in one plane or on one line.
constexpr double kRankTolerance = 1e-9;

const double kInf = std::numeric_limits<double>::infinity();

bool is_finite(const Coord3D_PCM& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

double coord(const Coord3D_PCM& p, int axis)
{
    return axis == 0 ? p.x : (axis == 1 ? p.y : p.z);
}

double dist2(const Coord3D_PCM& a, const Coord3D_PCM& b)
{
    double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

// Row r (1..3) of M applied to (x, y, z, 1).
Coord3D_PCM transform_point(const NEWMAT::Matrix& m, const Coord3D_PCM& p)
{
    Coord3D_PCM q;
    q.x = m(1, 1) * p.x + m(1, 2) * p.y + m(1, 3) * p.z + m(1, 4);
    q.y = m(2, 1) * p.x + m(2, 2) * p.y + m(2, 3) * p.z + m(2, 4);
    q.z = m(3, 1) * p.x + m(3, 2) * p.y + m(3, 3) * p.z + m(3, 4);
    return q;
}

void kdtree_build_range(const std::vector<Coord3D_PCM>& pts, KdTree3D& tree, int lo, int hi)
{
    if (hi - lo <= 0) return;
    int mid = lo + (hi - lo) / 2;
    // Split on the axis of the widest extent of the range (first axis on ties).
    double vmin[3] = {kInf, kInf, kInf}, vmax[3] = {-kInf, -kInf, -kInf};
    for (int i = lo; i < hi; i++) {
        const Coord3D_PCM& p = pts[tree.arr_index[i]];
        for (int a = 0; a < 3; a++) {
            vmin[a] = std::min(vmin[a], coord(p, a));
            vmax[a] = std::max(vmax[a], coord(p, a));
        }
    }
    int axis = 0;
    for (int a = 1; a < 3; a++)
        if (vmax[a] - vmin[a] > vmax[axis] - vmin[axis]) axis = a;
    // A total order (coordinate, then index) makes the tree independent of
    // the order in which nth_element meets equal coordinates.
    std::nth_element(tree.arr_index.begin() + lo, tree.arr_index.begin() + mid, tree.arr_index.begin() + hi,
                     [&](int i, int j) {
                         double ci = coord(pts[i], axis), cj = coord(pts[j], axis);
                         return ci < cj || (ci == cj && i < j);
                     });
    tree.arr_axis[mid] = static_cast<unsigned char>(axis);
    kdtree_build_range(pts, tree, lo, mid);
    kdtree_build_range(pts, tree, mid + 1, hi);
}

struct NearestSearch {
    const KdTree3D& tree;
    const std::vector<Coord3D_PCM>& pts;
    Coord3D_PCM q;
    double best_d2 = kInf;
    int best_index = -1;

    void visit(int lo, int hi)
    {
        if (hi - lo <= 0) return;
        int mid = lo + (hi - lo) / 2;
        int index = tree.arr_index[mid];
        const Coord3D_PCM& p = pts[index];
        double d2 = dist2(q, p);
        if (d2 < best_d2 || (d2 == best_d2 && (best_index < 0 || index < best_index))) {
            best_d2 = d2;
            best_index = index;
        }
        if (hi - lo == 1) return;
        int axis = tree.arr_axis[mid];
        double diff = coord(q, axis) - coord(p, axis);
        bool left_first = diff < 0;
        visit(left_first ? lo : mid + 1, left_first ? mid : hi);
        // Every point beyond the plane is at least |diff| away along the axis
        // (rounding is monotone), so a strict test is exact; equality is
        // searched for the lower index of a tie.
        if (!(diff * diff > best_d2)) visit(left_first ? mid + 1 : lo, left_first ? hi : mid);
    }
};

// Linear least squares a ~ L b + t over the kept pairs, centred on both
// centroids and solved by a Householder QR with column pivoting.
// Returns: 0 success, 1 singular (coplanar or collinear points), 2 not finite.
int fit_affine(const std::vector<Coord3D_PCM>& vec_A, const std::vector<Coord3D_PCM>& vec_B, const ICPPairs& pairs,
               NEWMAT::Matrix& x4x4_fit)
{
    const int n = static_cast<int>(pairs.arr_indexB.size());

    double cb[3] = {0, 0, 0}, ca[3] = {0, 0, 0};
    for (int r = 0; r < n; r++) {
        const Coord3D_PCM& b = vec_B[pairs.arr_indexB[r]];
        const Coord3D_PCM& a = vec_A[pairs.arr_indexA[r]];
        for (int k = 0; k < 3; k++) {
            cb[k] += coord(b, k);
            ca[k] += coord(a, k);
        }
    }
    for (int k = 0; k < 3; k++) {
        cb[k] /= n;
        ca[k] /= n;
    }

    // Column-major n x 3 blocks: X the centred sources, Y the centred targets.
    std::vector<double> X(3 * static_cast<size_t>(n)), Y(3 * static_cast<size_t>(n));
    for (int r = 0; r < n; r++) {
        const Coord3D_PCM& b = vec_B[pairs.arr_indexB[r]];
        const Coord3D_PCM& a = vec_A[pairs.arr_indexA[r]];
        for (int k = 0; k < 3; k++) {
            X[k * static_cast<size_t>(n) + r] = coord(b, k) - cb[k];
            Y[k * static_cast<size_t>(n) + r] = coord(a, k) - ca[k];
        }
    }
    auto col = [n](std::vector<double>& m, int c) { return m.data() + c * static_cast<size_t>(n); };

    int perm[3] = {0, 1, 2};
    double R[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    std::vector<double> v(static_cast<size_t>(n));
    for (int k = 0; k < 3; k++) {
        // Pivot: the remaining column of largest norm below row k.
        int piv = k;
        double piv_norm2 = -1;
        for (int c = k; c < 3; c++) {
            const double* x = col(X, perm[c]);
            double s = 0;
            for (int r = k; r < n; r++) s += x[r] * x[r];
            if (s > piv_norm2) {
                piv_norm2 = s;
                piv = c;
            }
        }
        std::swap(perm[k], perm[piv]);
        for (int j = 0; j < k; j++) std::swap(R[j][k], R[j][piv]);
        double* x = col(X, perm[k]);
        double norm = std::sqrt(piv_norm2);
        if (!std::isfinite(norm)) return 2;
        double alpha = x[k] > 0 ? -norm : norm;
        R[k][k] = alpha;
        if (norm == 0) return 1;
        for (int r = 0; r < n; r++) v[r] = r < k ? 0 : x[r];
        v[k] -= alpha;
        double vnorm2 = 0;
        for (int r = k; r < n; r++) vnorm2 += v[r] * v[r];
        auto reflect = [&](double* y) {
            double s = 0;
            for (int r = k; r < n; r++) s += v[r] * y[r];
            s = 2 * s / vnorm2;
            for (int r = k; r < n; r++) y[r] -= s * v[r];
        };
        for (int c = k + 1; c < 3; c++) {
            double* y = col(X, perm[c]);
            reflect(y);
            R[k][c] = y[k];
        }
        for (int c = 0; c < 3; c++) reflect(col(Y, c));
    }
    if (!(std::fabs(R[2][2]) > kRankTolerance * std::fabs(R[0][0]))) return 1;

    // Back substitution: R Z = (Q^T Y) rows 0..2; the solution of the
    // unpivoted system has row perm[k] = row k of Z. Column c of the
    // solution is row c of L.
    double L[3][3];
    for (int c = 0; c < 3; c++) {
        const double* y = col(Y, c);
        double z[3];
        for (int k = 2; k >= 0; k--) {
            double s = y[k];
            for (int j = k + 1; j < 3; j++) s -= R[k][j] * z[j];
            z[k] = s / R[k][k];
        }
        for (int k = 0; k < 3; k++) L[c][perm[k]] = z[k];
    }

    NEWMAT::Matrix fit(4, 4);
    for (int r = 0; r < 3; r++) {
        double t = ca[r];
        for (int k = 0; k < 3; k++) {
            fit(r + 1, k + 1) = L[r][k];
            t -= L[r][k] * cb[k];
        }
        fit(r + 1, 4) = t;
    }
    fit(4, 1) = 0;
    fit(4, 2) = 0;
    fit(4, 3) = 0;
    fit(4, 4) = 1;
    for (int r = 1; r <= 3; r++)
        for (int c = 1; c <= 4; c++)
            if (!std::isfinite(fit(r, c))) return 2;
    x4x4_fit = fit;
    return 0;
}

// RMS displacement of the finite points of B between two transforms, as a
// share of the RMS spread of the points under the newer one.
double relative_change(const std::vector<Coord3D_PCM>& vec_B, const NEWMAT::Matrix& m_old, const NEWMAT::Matrix& m_new)
{
    std::vector<Coord3D_PCM> moved;
    double moved_sum[3] = {0, 0, 0}, change2 = 0;
    for (const Coord3D_PCM& b : vec_B) {
        if (!is_finite(b)) continue;
        Coord3D_PCM p = transform_point(m_new, b);
        change2 += dist2(p, transform_point(m_old, b));
        moved_sum[0] += p.x;
        moved_sum[1] += p.y;
        moved_sum[2] += p.z;
        moved.push_back(p);
    }
    if (moved.empty()) return 0;
    Coord3D_PCM centre;
    centre.x = moved_sum[0] / static_cast<double>(moved.size());
    centre.y = moved_sum[1] / static_cast<double>(moved.size());
    centre.z = moved_sum[2] / static_cast<double>(moved.size());
    double spread2 = 0;
    for (const Coord3D_PCM& p : moved) spread2 += dist2(p, centre);
    if (!(spread2 > 0)) return change2 > 0 ? kInf : 0;
    return std::sqrt(change2 / spread2);
}

bool is_finite_4x4(const NEWMAT::Matrix& m)
{
    if (m.Nrows() != 4 || m.Ncols() != 4) return false;
    for (int r = 1; r <= 4; r++)
        for (int c = 1; c <= 4; c++)
            if (!std::isfinite(m(r, c))) return false;
    return true;
}

} // namespace

void q_kdtree_build(const std::vector<Coord3D_PCM>& vec_points, KdTree3D& kdtree)
{
    kdtree.arr_index.clear();
    for (int i = 0; i < static_cast<int>(vec_points.size()); i++)
        if (is_finite(vec_points[i])) kdtree.arr_index.push_back(i);
    kdtree.arr_axis.assign(kdtree.arr_index.size(), 0);
    kdtree_build_range(vec_points, kdtree, 0, static_cast<int>(kdtree.arr_index.size()));
}

int q_kdtree_nearest(const KdTree3D& kdtree, const std::vector<Coord3D_PCM>& vec_points, const Coord3D_PCM& query,
                     double& d_dist2)
{
    d_dist2 = kInf;
    if (!is_finite(query) || kdtree.arr_index.empty()) return -1;
    NearestSearch search{kdtree, vec_points, query};
    search.visit(0, static_cast<int>(kdtree.arr_index.size()));
    d_dist2 = search.best_d2;
    return search.best_index;
}

namespace
{

// Median of the values (the mean of the two middle ones for an even count).
double median_of(std::vector<double> values)
{
    const size_t half = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + half, values.end());
    double median = values[half];
    if (values.size() % 2 == 0) {
        double below = *std::max_element(values.begin(), values.begin() + half);
        median = below / 2 + median / 2;
    }
    return median;
}

// Pairs each finite query point with its nearest point of the tree, cuts
// those beyond kCutFactor times the median distance, and appends the kept
// ones in query order. Returns the sum of the kept distances.
double pair_and_cut(const std::vector<Coord3D_PCM>& queries, const KdTree3D& tree,
                    const std::vector<Coord3D_PCM>& tree_points, std::vector<int>& arr_query_index,
                    std::vector<int>& arr_tree_index)
{
    std::vector<int> partner(queries.size(), -1);
    std::vector<double> dist(queries.size(), kInf), valid;
    for (size_t i = 0; i < queries.size(); i++) {
        double d2;
        int j = q_kdtree_nearest(tree, tree_points, queries[i], d2);
        if (j < 0 || !std::isfinite(d2)) continue;
        partner[i] = j;
        dist[i] = std::sqrt(d2);
        valid.push_back(dist[i]);
    }
    if (valid.empty()) return 0;
    const double cut = kCutFactor * median_of(valid);
    // Summed in query order, so the score does not depend on the median's
    // partial sort.
    double sum = 0;
    for (size_t i = 0; i < queries.size(); i++)
        if (partner[i] >= 0 && dist[i] <= cut) {
            sum += dist[i];
            arr_query_index.push_back(static_cast<int>(i));
            arr_tree_index.push_back(partner[i]);
        }
    return sum;
}

} // namespace

int q_trimmed_pair_distance(const std::vector<Coord3D_PCM>& vec_A, const KdTree3D& kdtree_A,
                            const std::vector<Coord3D_PCM>& vec_B, const NEWMAT::Matrix& x4x4_affinematrix,
                            ICPPairs& pairs, double& d_mean)
{
    pairs.arr_indexA.clear();
    pairs.arr_indexB.clear();
    d_mean = -1;
    // A point of B that is not finite, or overflows when moved, stays
    // non-finite and so is neither a query nor in the tree.
    std::vector<Coord3D_PCM> moved(vec_B.size());
    for (size_t i = 0; i < vec_B.size(); i++) moved[i] = transform_point(x4x4_affinematrix, vec_B[i]);
    for (size_t i = 0; i < vec_B.size(); i++)
        if (!is_finite(vec_B[i])) moved[i].x = kInf;
    KdTree3D kdtree_moved;
    q_kdtree_build(moved, kdtree_moved);

    double sum = pair_and_cut(moved, kdtree_A, vec_A, pairs.arr_indexB, pairs.arr_indexA);
    sum += pair_and_cut(vec_A, kdtree_moved, moved, pairs.arr_indexA, pairs.arr_indexB);
    const int n_kept = static_cast<int>(pairs.arr_indexB.size());
    if (n_kept > 0) d_mean = sum / n_kept;
    return n_kept;
}

bool q_affine_refine_trimmedICP(const std::vector<Coord3D_PCM>& vec_A, const std::vector<Coord3D_PCM>& vec_B,
                                NEWMAT::Matrix& x4x4_affinematrix, TrimmedICPStats& stats)
{
    stats = TrimmedICPStats();
    if (vec_A.empty() || vec_B.empty()) {
        fprintf(stderr, "ERROR: Invalid input parameters! \n");
        return false;
    }
    if (!is_finite_4x4(x4x4_affinematrix)) {
        fprintf(stderr, "ERROR: Input affine matrix is invalid! \n");
        return false;
    }

    printf("(6). refine affine transform (trimmed ICP) \n");
    KdTree3D kdtree_A;
    q_kdtree_build(vec_A, kdtree_A);

    ICPPairs pairs;
    double d_mean;
    int n_kept = q_trimmed_pair_distance(vec_A, kdtree_A, vec_B, x4x4_affinematrix, pairs, d_mean);
    if (n_kept > 0) printf("\t(%3d). pairs kept=%d, trimmed mean distance=%f\n", 0, n_kept, d_mean);
    stats.n_pairs_start = n_kept;
    stats.d_mean_start = d_mean;
    stats.n_pairs_final = n_kept;
    stats.d_mean_final = d_mean;

    NEWMAT::Matrix best = x4x4_affinematrix, current = x4x4_affinematrix, fit(4, 4);
    double best_mean = d_mean;
    int best_kept = n_kept;
    if (n_kept < kMinPairs) printf("\tstop: fewer than %d pairs kept\n", kMinPairs);
    for (int round = 1; n_kept >= kMinPairs && round <= kMaxRounds; round++) {
        int status = fit_affine(vec_A, vec_B, pairs, fit);
        if (status == 1) {
            printf("\tstop: singular system (coplanar points)\n");
            break;
        }
        if (status == 2) {
            printf("\tstop: the fit is not finite\n");
            break;
        }
        stats.n_rounds = round;
        n_kept = q_trimmed_pair_distance(vec_A, kdtree_A, vec_B, fit, pairs, d_mean);
        printf("\t(%3d). pairs kept=%d, trimmed mean distance=%f\n", round, n_kept, d_mean);
        if (n_kept < kMinPairs) {
            printf("\tstop: fewer than %d pairs kept\n", kMinPairs);
            break;
        }
        if (d_mean < best_mean) {
            best = fit;
            best_mean = d_mean;
            best_kept = n_kept;
        }
        double change = relative_change(vec_B, current, fit);
        current = fit;
        if (change < kConvergedChange) break;
    }

    if (stats.n_pairs_start >= kMinPairs && best_mean < stats.d_mean_start) {
        printf("\tkeep the refined transform: trimmed mean distance %f -> %f\n", stats.d_mean_start, best_mean);
        x4x4_affinematrix = best;
        stats.b_refined = true;
        stats.n_pairs_final = best_kept;
        stats.d_mean_final = best_mean;
    } else {
        printf("\tthe refinement does not lower the trimmed mean distance: keep the starting transform\n");
    }
    return true;
}
