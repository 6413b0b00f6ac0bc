// Affine estimation, RANSAC and affine-guided re-matching.
#include "correspondence/corrset_warpfit.h"

#include <newmat/newmatap.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>

namespace
{

// Unknowns of the homogeneous affine system: 12 parameters and the scale.
constexpr int kAffineUnknowns = 13;
// The singular value whose exact zero marks a rank-deficient system.
constexpr int kDegenerateSingularValue = 12;
// RANSAC progress: a line break every 50 iterations, a number every 5.
constexpr int kProgressLineEvery = 50;
constexpr int kProgressNumberEvery = 5;
// The voting re-match takes at most r + 5 pairs in pass r.
constexpr int kFirstPassPairs = 5;

void print_invalid_input()
{
    fputs("ERROR: Invalid input parameters! \n", stderr);
}

bool is_4x4(const NEWMAT::Matrix& m)
{
    return m.Nrows() == 4 && m.Ncols() == 4;
}

bool all_finite(const std::vector<Coord3D_PCM>& pts)
{
    for (const Coord3D_PCM& p : pts)
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
    return true;
}

// A normalization that cannot be undone (scale 0 or not finite).
bool invertible_normalization(const NEWMAT::Matrix& n)
{
    const double s = n(1, 1);
    return std::isfinite(s) && s != 0;
}

void print_degenerate()
{
    puts("Degenerate singular values in SVD! ");
}

enum class FitOutcome { invalid, degenerate, fitted };

// Every partner is -1 or an index of B, and there is one entry per point of A.
bool match_fits(const std::vector<int>& arr1d_A2Bindex, size_t n_A, size_t n_B)
{
    if (arr1d_A2Bindex.size() != n_A) return false;
    for (int t : arr1d_A2Bindex)
        if (t < -1 || (t >= 0 && static_cast<size_t>(t) >= n_B)) return false;
    return true;
}

} // namespace

namespace
{

// The fit without its messages, so that RANSAC can fit a block of samples
// ahead and print each fit's line when its iteration is replayed.
FitOutcome fit_affine(const std::vector<Coord3D_PCM>& arr_source, const std::vector<Coord3D_PCM>& arr_target,
                      NEWMAT::Matrix& x4x4_affinematrix)
{
    const size_t n_pairs = arr_source.size();
    if (n_pairs < static_cast<size_t>(kMinAffinePairs) || arr_target.size() != n_pairs) return FitOutcome::invalid;
    if (!is_4x4(x4x4_affinematrix)) x4x4_affinematrix.ReSize(4, 4);

    std::vector<Coord3D_PCM> src_norm, tar_norm;
    NEWMAT::Matrix x4x4_src_norm(4, 4), x4x4_tar_norm(4, 4);
    q_normalize_points(arr_source, src_norm, x4x4_src_norm);
    q_normalize_points(arr_target, tar_norm, x4x4_tar_norm);
    // Coincident or non-finite points normalize to NaN; the decomposition
    // would not converge on them, so such a sample counts as degenerate.
    if (!all_finite(src_norm) || !all_finite(tar_norm) || !invertible_normalization(x4x4_src_norm) ||
        !invertible_normalization(x4x4_tar_norm)) {
        x4x4_affinematrix = 0.0;
        return FitOutcome::degenerate;
    }

    const int n_rows = 3 * static_cast<int>(n_pairs);
    NEWMAT::Matrix A(n_rows, kAffineUnknowns);
    A = 0.0;
    for (size_t k = 0; k < n_pairs; k++) {
        const Coord3D_PCM& p = src_norm[k];
        const double q[3] = {tar_norm[k].x, tar_norm[k].y, tar_norm[k].z};
        for (int r = 0; r < 3; r++) {
            const int row = 3 * static_cast<int>(k) + r + 1;
            A(row, 4 * r + 1) = p.x;
            A(row, 4 * r + 2) = p.y;
            A(row, 4 * r + 3) = p.z;
            A(row, 4 * r + 4) = 1.0;
            A(row, kAffineUnknowns) = -q[r];
        }
    }

    NEWMAT::DiagonalMatrix D;
    NEWMAT::Matrix U, V;
    try {
        NEWMAT::SVD(A, D, U, V, true, true);
    } catch (NEWMAT::ConvergenceException&) {
        x4x4_affinematrix = 0.0;
        return FitOutcome::degenerate;
    }
    if (D(kDegenerateSingularValue) == 0) {
        x4x4_affinematrix = 0.0;
        return FitOutcome::degenerate;
    }

    // Right singular vector of the smallest singular value, scaled so that
    // its last component is 1.
    double h[kAffineUnknowns + 1];
    for (int j = 1; j <= kAffineUnknowns; j++) h[j] = V(j, kAffineUnknowns);
    const double h13 = h[kAffineUnknowns];
    for (int j = 1; j <= kAffineUnknowns; j++) h[j] /= h13;

    NEWMAT::Matrix T_norm(4, 4);
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++) T_norm(r + 1, c + 1) = h[4 * r + c + 1];
    T_norm(4, 1) = 0;
    T_norm(4, 2) = 0;
    T_norm(4, 3) = 0;
    T_norm(4, 4) = 1;

    const NEWMAT::Matrix tar_norm_inv = x4x4_tar_norm.i();
    NEWMAT::Matrix T = tar_norm_inv * T_norm;
    T = T * x4x4_src_norm;
    x4x4_affinematrix = T;
    return FitOutcome::fitted;
}

} // namespace

bool q_affine_compute_affinmatrix_3D(const std::vector<Coord3D_PCM>& arr_source,
                                     const std::vector<Coord3D_PCM>& arr_target, NEWMAT::Matrix& x4x4_affinematrix)
{
    const FitOutcome outcome = fit_affine(arr_source, arr_target, x4x4_affinematrix);
    if (outcome == FitOutcome::invalid) {
        print_invalid_input();
        return false;
    }
    if (outcome == FitOutcome::degenerate) print_degenerate();
    return true;
}

bool q_affine_compute_invp_err(const std::vector<Coord3D_PCM>& arr_A, const std::vector<Coord3D_PCM>& arr_B,
                               const NEWMAT::Matrix& x4x4_affinematrix, ValueMatrix& arr_invp_err, double& d_invp_err)
{
    if (arr_A.empty() || arr_B.empty()) {
        print_invalid_input();
        return false;
    }
    if (!is_4x4(x4x4_affinematrix)) {
        fputs("ERROR: Input affine matrix is invalid! \n", stderr);
        return false;
    }
    const size_t n_A = arr_A.size(), n_B = arr_B.size();
    arr_invp_err.assign(n_A, std::vector<double>(n_B, 0.0));

    const int n_cols = static_cast<int>(n_B);
    NEWMAT::Matrix X(4, n_cols);
    for (int k = 1; k <= n_cols; k++) {
        const Coord3D_PCM& b = arr_B[static_cast<size_t>(k - 1)];
        X(1, k) = b.x;
        X(2, k) = b.y;
        X(3, k) = b.z;
        X(4, k) = 1.0;
    }
    const NEWMAT::Matrix TX = x4x4_affinematrix * X;

    d_invp_err = 0;
    for (size_t h = 0; h < n_A; h++) {
        double d_min = kRunningMinStart;
        std::vector<double>& row = arr_invp_err[h];
        for (int k = 1; k <= n_cols; k++) {
            const double dx = arr_A[h].x - TX(1, k);
            const double dy = arr_A[h].y - TX(2, k);
            const double dz = arr_A[h].z - TX(3, k);
            const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
            row[static_cast<size_t>(k - 1)] = d;
            if (d_min > d) d_min = d;
        }
        d_invp_err += d_min;
    }
    return true;
}

namespace
{

// Points of a k-d tree leaf, scanned together.
constexpr uint32_t kLeafPoints = 32;
// Depth at which a box stays a leaf however many points it holds (reached
// only by points spread over many orders of magnitude).
constexpr int kMaxTreeDepth = 64;
// RANSAC samples per block and thread.
constexpr int kSamplesPerThread = 8;
// Rough elementary steps that scoring costs per point of A and of B (the
// tree's build and its queries), for the thread count of a block.
constexpr size_t kStepsPerScoredPoint = 32;
// Points of A between two looks at a falling stopping bound.
constexpr size_t kBoundRefreshEvery = 64;

// Rows 1 to 3 of a transform, out of newmat, for the scoring threads.
struct AffineRows {
    double t[3][4];
};

// B moved by a transform: rows 1 to 3 of the product T * B, one array per axis.
struct MovedPoints {
    std::vector<double> x, y, z;
};

// A box of the tree with its points [begin, end) in tree order; an inner box
// has two children (left == 0 marks a leaf, since the root is never a child).
struct KdNode {
    double lo[3], hi[3];
    uint32_t begin, end;
    uint32_t left, right;
};

// k-d tree over the finite moved points, the points copied in tree order.
struct KdTree {
    std::vector<KdNode> nodes;
    std::vector<double> x, y, z;
};

// A box still to be searched, with its lower bound.
struct KdPending {
    uint32_t node;
    double bound;
};

// The squared distance exactly as q_affine_compute_invp_err sums it.
inline double squared_sum(double dx, double dy, double dz)
{
    return dx * dx + dy * dy + dz * dz;
}

// min(best, smallest squared_sum of the query to points [0, n)). A NaN sum
// never wins, as in the running minimum. The lanes take the same rounded
// operations as the scalar code, and the minimum of values that are not NaN
// does not depend on the order in which they are compared.
double scan_min(const double* x, const double* y, const double* z, size_t n, double ax, double ay, double az,
                double best)
{
    size_t k = 0;
#if defined(__SSE2__)
    const __m128d qx = _mm_set1_pd(ax), qy = _mm_set1_pd(ay), qz = _mm_set1_pd(az);
    // Two accumulators hide the latency of the minimum.
    __m128d m0 = _mm_set1_pd(best), m1 = m0;
    for (; k + 4 <= n; k += 4) {
        const __m128d dx0 = _mm_sub_pd(qx, _mm_loadu_pd(x + k)), dx1 = _mm_sub_pd(qx, _mm_loadu_pd(x + k + 2));
        const __m128d dy0 = _mm_sub_pd(qy, _mm_loadu_pd(y + k)), dy1 = _mm_sub_pd(qy, _mm_loadu_pd(y + k + 2));
        const __m128d dz0 = _mm_sub_pd(qz, _mm_loadu_pd(z + k)), dz1 = _mm_sub_pd(qz, _mm_loadu_pd(z + k + 2));
        const __m128d s0 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(dx0, dx0), _mm_mul_pd(dy0, dy0)), _mm_mul_pd(dz0, dz0));
        const __m128d s1 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(dx1, dx1), _mm_mul_pd(dy1, dy1)), _mm_mul_pd(dz1, dz1));
        // minpd(s, m) is s < m ? s : m, the running minimum's own test.
        m0 = _mm_min_pd(s0, m0);
        m1 = _mm_min_pd(s1, m1);
    }
    double lanes[4];
    _mm_storeu_pd(lanes, m0);
    _mm_storeu_pd(lanes + 2, m1);
    for (double v : lanes)
        if (v < best) best = v;
#endif
    for (; k < n; k++) {
        const double s = squared_sum(ax - x[k], ay - y[k], az - z[k]);
        if (s < best) best = s;
    }
    return best;
}

// Lower bound of squared_sum for every point in the box. Each gap is the
// rounded difference to the nearer face, and rounding is monotone, so no
// rounded difference inside the box is smaller in magnitude: the bound never
// exceeds a point's own rounded sum.
inline double box_bound(const KdNode& n, double ax, double ay, double az)
{
    const double gx = ax < n.lo[0] ? ax - n.lo[0] : (ax > n.hi[0] ? ax - n.hi[0] : 0.0);
    const double gy = ay < n.lo[1] ? ay - n.lo[1] : (ay > n.hi[1] ? ay - n.hi[1] : 0.0);
    const double gz = az < n.lo[2] ? az - n.lo[2] : (az > n.hi[2] ? az - n.hi[2] : 0.0);
    return squared_sum(gx, gy, gz);
}

// Rows 1 to 3 of T * (x, y, z, 1) for every point of B. Each row's four
// products are summed from left to right, the order of newmat's product, so
// every value equals newmat's (a NaN may differ in its sign bit, which no
// distance can tell).
void move_points(const std::vector<Coord3D_PCM>& arr_B, const AffineRows& a, MovedPoints& moved)
{
    const size_t n = arr_B.size();
    moved.x.resize(n);
    moved.y.resize(n);
    moved.z.resize(n);
    double* out[3] = {moved.x.data(), moved.y.data(), moved.z.data()};
    for (int r = 0; r < 3; r++) {
        const double t1 = a.t[r][0], t2 = a.t[r][1], t3 = a.t[r][2], t4 = a.t[r][3];
        double* o = out[r];
        for (size_t k = 0; k < n; k++) {
            const Coord3D_PCM& b = arr_B[k];
            o[k] = t1 * b.x + t2 * b.y + t3 * b.z + t4 * 1.0;
        }
    }
}

// Rows 1 to 3 of a 4x4 newmat matrix.
AffineRows affine_rows(const NEWMAT::Matrix& T)
{
    AffineRows a;
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++) a.t[r][c] = T(r + 1, c + 1);
    return a;
}

// Grows the box to hold point i of the tree.
inline void box_add(const KdTree& t, uint32_t i, double (&lo)[3], double (&hi)[3])
{
    const double c[3] = {t.x[i], t.y[i], t.z[i]};
    for (int a = 0; a < 3; a++) {
        if (c[a] < lo[a]) lo[a] = c[a];
        if (c[a] > hi[a]) hi[a] = c[a];
    }
}

inline void box_empty(double (&lo)[3], double (&hi)[3])
{
    for (int a = 0; a < 3; a++) {
        lo[a] = std::numeric_limits<double>::infinity();
        hi[a] = -std::numeric_limits<double>::infinity();
    }
}

inline void swap_points(KdTree& t, uint32_t i, uint32_t j)
{
    std::swap(t.x[i], t.x[j]);
    std::swap(t.y[i], t.y[j]);
    std::swap(t.z[i], t.z[j]);
}

// Splits the points [begin, end) (whose tight box is lo, hi) at the middle
// of the box's widest side, in one pass that also finds the two children's
// tight boxes. A box too small to split, or a split that leaves a side
// empty, stays a leaf.
uint32_t build_node(KdTree& t, uint32_t begin, uint32_t end, const double (&lo)[3], const double (&hi)[3], int depth)
{
    const uint32_t id = static_cast<uint32_t>(t.nodes.size());
    KdNode n;
    for (int a = 0; a < 3; a++) {
        n.lo[a] = lo[a];
        n.hi[a] = hi[a];
    }
    n.begin = begin;
    n.end = end;
    n.left = n.right = 0;
    t.nodes.push_back(n);
    if (end - begin <= kLeafPoints || depth >= kMaxTreeDepth) return id;

    int widest = 0;
    for (int a = 1; a < 3; a++)
        if (hi[a] - lo[a] > hi[widest] - lo[widest]) widest = a;
    if (!(hi[widest] > lo[widest])) return id;
    // Halves first: the difference of two huge values may overflow.
    const double mid = lo[widest] * 0.5 + hi[widest] * 0.5;
    const std::vector<double>& v = widest == 0 ? t.x : (widest == 1 ? t.y : t.z);

    double llo[3], lhi[3], rlo[3], rhi[3];
    box_empty(llo, lhi);
    box_empty(rlo, rhi);
    uint32_t i = begin, j = end;
    for (;;) {
        while (i < j && v[i] < mid) box_add(t, i++, llo, lhi);
        while (i < j && !(v[j - 1] < mid)) box_add(t, --j, rlo, rhi);
        if (i >= j) break;
        swap_points(t, i, j - 1);
    }
    if (i == begin || i == end) return id;
    const uint32_t left = build_node(t, begin, i, llo, lhi, depth + 1);
    const uint32_t right = build_node(t, i, end, rlo, rhi, depth + 1);
    t.nodes[id].left = left;
    t.nodes[id].right = right;
    return id;
}

// Points with a NaN or infinite coordinate are left out: their distance to
// any point is NaN or infinite, which never becomes a running minimum.
void build_kdtree(const MovedPoints& p, KdTree& t)
{
    t.nodes.clear();
    t.x.clear();
    t.y.clear();
    t.z.clear();
    for (size_t i = 0; i < p.x.size(); i++)
        if (std::isfinite(p.x[i]) && std::isfinite(p.y[i]) && std::isfinite(p.z[i])) {
            t.x.push_back(p.x[i]);
            t.y.push_back(p.y[i]);
            t.z.push_back(p.z[i]);
        }
    const uint32_t n = static_cast<uint32_t>(t.x.size());
    if (n == 0) return;
    double lo[3], hi[3];
    box_empty(lo, hi);
    for (uint32_t i = 0; i < n; i++) box_add(t, i, lo, hi);
    build_node(t, 0, n, lo, hi, 0);
}

// Smallest squared_sum of a finite query to the points of a non-empty tree
// (infinity: none finite). Boxes whose bound is not below the best so far
// are skipped: they hold no strictly smaller sum. `hint` is a leaf searched
// first (the leaf of the previous query's nearest point, which is usually
// near), and returns the leaf where the minimum was found.
double nearest_squared(const KdTree& t, double ax, double ay, double az, uint32_t& hint)
{
    const KdNode& h = t.nodes[hint];
    double best = scan_min(&t.x[h.begin], &t.y[h.begin], &t.z[h.begin], h.end - h.begin, ax, ay, az,
                           std::numeric_limits<double>::infinity());
    // Depth first: at most one box per level waits, besides the one taken.
    KdPending stack[kMaxTreeDepth + 2];
    size_t n_pending = 0;
    stack[n_pending++] = {0, box_bound(t.nodes[0], ax, ay, az)};
    while (n_pending > 0) {
        const KdPending p = stack[--n_pending];
        if (!(p.bound < best)) continue;
        const KdNode& n = t.nodes[p.node];
        if (n.left == 0) {
            if (p.node == hint) continue;
            const double v = scan_min(&t.x[n.begin], &t.y[n.begin], &t.z[n.begin], n.end - n.begin, ax, ay, az, best);
            if (v < best) {
                best = v;
                hint = p.node;
            }
            continue;
        }
        const double b_left = box_bound(t.nodes[n.left], ax, ay, az);
        const double b_right = box_bound(t.nodes[n.right], ax, ay, az);
        // The nearer box goes on top, so that it is searched first.
        if (b_left < b_right) {
            if (b_right < best) stack[n_pending++] = {n.right, b_right};
            if (b_left < best) stack[n_pending++] = {n.left, b_left};
        } else {
            if (b_left < best) stack[n_pending++] = {n.left, b_left};
            if (b_right < best) stack[n_pending++] = {n.right, b_right};
        }
    }
    return best;
}

// The total of q_affine_compute_invp_err over A, in A's order, against the
// moved points. Each point's term is its running minimum: 1e38 unless a
// distance is strictly smaller, and sqrt is monotone, so the smallest squared
// sum gives the smallest distance. The terms are not negative, so the partial
// total never decreases: once it reaches the stopping bound the whole total
// cannot be below it, and the scoring stops. The bound may fall while the
// score runs (stop_bound() is asked again now and then; it never rises).
// Returns: true with the whole total; false when stopped (total >= bound)
template <typename StopBound>
bool score_moved_points(const std::vector<Coord3D_PCM>& arr_A, const MovedPoints& moved, KdTree& tree,
                        const StopBound& stop_bound, double& d_total)
{
    d_total = 0;
    double d_stop = stop_bound();
    const size_t n_A = arr_A.size();
    build_kdtree(moved, tree);
    const bool empty = tree.x.empty();
    uint32_t hint = 0;
    // The first query starts from the leftmost leaf.
    if (!empty)
        while (tree.nodes[hint].left != 0) hint = tree.nodes[hint].left;
    for (size_t h = 0; h < n_A; h++) {
        if (h > 0 && h % kBoundRefreshEvery == 0) d_stop = stop_bound();
        const Coord3D_PCM& a = arr_A[h];
        double d_min = kRunningMinStart;
        // A point with a NaN or infinite coordinate is at a NaN or infinite
        // distance from every point.
        if (!empty && std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z)) {
            const double d = std::sqrt(nearest_squared(tree, a.x, a.y, a.z, hint));
            if (d_min > d) d_min = d;
        }
        d_total += d_min;
        if (d_total >= d_stop) return false;
    }
    return true;
}

} // namespace

bool q_affine_compute_invp_err_total(const std::vector<Coord3D_PCM>& arr_A, const std::vector<Coord3D_PCM>& arr_B,
                                     const NEWMAT::Matrix& x4x4_affinematrix, double& d_invp_err)
{
    if (arr_A.empty() || arr_B.empty()) {
        print_invalid_input();
        return false;
    }
    if (!is_4x4(x4x4_affinematrix)) {
        fputs("ERROR: Input affine matrix is invalid! \n", stderr);
        return false;
    }
    MovedPoints moved;
    move_points(arr_B, affine_rows(x4x4_affinematrix), moved);
    KdTree tree;
    score_moved_points(
        arr_A, moved, tree, [] { return std::numeric_limits<double>::infinity(); }, d_invp_err);
    return true;
}

unsigned int q_ransac_seed()
{
    const char* text = std::getenv("TREEPAIR_SEED");
    if (text != nullptr) {
        char* end = nullptr;
        errno = 0;
        const long value = std::strtol(text, &end, 10);
        if (end != text && errno == 0) {
            while (*end == ' ' || *end == '\t') end++;
            if (*end == '\0') return static_cast<unsigned int>(value);
        }
    }
    return static_cast<unsigned int>(time(nullptr));
}

bool q_affine_estimate_affinmatrix_RANSAC(const std::vector<Coord3D_PCM>& arr_A, const std::vector<Coord3D_PCM>& arr_B,
                                          const std::vector<int>& arr1d_A2Bindex, int n_iternum, int n_sampleponits,
                                          NEWMAT::Matrix& x4x4_affinematrix)
{
    if (arr_A.empty() || arr_B.empty() || arr1d_A2Bindex.empty() || n_sampleponits <= 3 || n_iternum <= 0 ||
        !match_fits(arr1d_A2Bindex, arr_A.size(), arr_B.size())) {
        print_invalid_input();
        return false;
    }
    if (!is_4x4(x4x4_affinematrix)) x4x4_affinematrix.ReSize(4, 4);

    std::vector<int> matched;
    for (size_t i = 0; i < arr1d_A2Bindex.size(); i++)
        if (arr1d_A2Bindex[i] != -1) matched.push_back(static_cast<int>(i));
    if (matched.size() < static_cast<size_t>(n_sampleponits)) {
        fputs("ERROR: No enough valid initial matched pairs! \n", stderr);
        return false;
    }
    const int n_matched = static_cast<int>(matched.size());

    srand(q_ransac_seed());
    double d_err_min = kRunningMinStart;

    // The iterations run in blocks: draw and fit every sample of a block in
    // order on this thread (the generator and newmat stay here), score the
    // fits in parallel, then replay the block in order for the printed lines
    // and the acceptance, exactly as one iteration after another would.
    const int n_threads = morph_thread_count();
    const int n_block = n_threads * kSamplesPerThread;
    // No whole total known yet: bounds nothing.
    const double kNoTotal = std::numeric_limits<double>::infinity();
    std::vector<std::atomic<double>> whole_totals(static_cast<size_t>(n_block));
    std::vector<NEWMAT::Matrix> fits(static_cast<size_t>(n_block), NEWMAT::Matrix(4, 4));
    std::vector<FitOutcome> outcomes(static_cast<size_t>(n_block));
    std::vector<char> scored(static_cast<size_t>(n_block)), complete(static_cast<size_t>(n_block));
    std::vector<double> totals(static_cast<size_t>(n_block));
    std::vector<AffineRows> rows(static_cast<size_t>(n_block));

    std::vector<int> sample(static_cast<size_t>(n_sampleponits));
    std::vector<Coord3D_PCM> pts_A(sample.size()), pts_B(sample.size());
    for (int it0 = 0; it0 < n_iternum; it0 += n_block) {
        const size_t n_in_block = static_cast<size_t>(std::min(n_block, n_iternum - it0));
        size_t n_drawn = 0;
        while (n_drawn < n_in_block) {
            const size_t j = n_drawn++;
            // Draw among the matched indices only, so that no sample is ever
            // discarded; a repeated draw is redrawn at once.
            for (size_t m = 0; m < sample.size(); m++) {
                bool repeated;
                do {
                    sample[m] = matched[static_cast<size_t>(rand() % n_matched)];
                    repeated = false;
                    for (size_t l = 0; l < m; l++)
                        if (sample[l] == sample[m]) repeated = true;
                } while (repeated);
            }
            for (size_t m = 0; m < sample.size(); m++) {
                const size_t i = static_cast<size_t>(sample[m]);
                pts_A[m] = arr_A[i];
                pts_B[m] = arr_B[static_cast<size_t>(arr1d_A2Bindex[i])];
            }
            outcomes[j] = fit_affine(pts_B, pts_A, fits[j]);
            scored[j] = outcomes[j] != FitOutcome::invalid && !fits[j].IsZero();
            // The search ends at a failed fit: draw no further sample.
            if (outcomes[j] == FitOutcome::invalid) break;
            if (scored[j]) rows[j] = affine_rows(fits[j]);
        }

        // Threads take the samples in order. A sample stops once it cannot
        // beat the best error before the block nor the whole total of any
        // earlier sample of the block: that bound is never below the best
        // error the iteration meets in order, and a stopped sample could not
        // have been accepted. Which samples stop depends on timing; the
        // accepted ones, their totals and the printed lines do not.
        for (size_t j = 0; j < n_drawn; j++) whole_totals[j].store(kNoTotal, std::memory_order_relaxed);
        std::atomic<size_t> next_sample(0);
        // One part per thread, each taking samples until none is left.
        const size_t work_per_thread =
            (n_drawn / static_cast<size_t>(n_threads) + 1) * (arr_A.size() + arr_B.size()) * kStepsPerScoredPoint;
        morph_parallel_for(static_cast<size_t>(n_threads), work_per_thread, [&](size_t, size_t) {
            MovedPoints moved;
            KdTree tree;
            for (;;) {
                const size_t j = next_sample.fetch_add(1);
                if (j >= n_drawn) break;
                if (!scored[j]) continue;
                auto stop_bound = [&] {
                    double d_bound = d_err_min;
                    for (size_t i = 0; i < j; i++)
                        d_bound = std::min(d_bound, whole_totals[i].load(std::memory_order_relaxed));
                    return d_bound;
                };
                move_points(arr_B, rows[j], moved);
                complete[j] = score_moved_points(arr_A, moved, tree, stop_bound, totals[j]);
                if (complete[j]) whole_totals[j].store(totals[j], std::memory_order_relaxed);
            }
        });

        for (size_t j = 0; j < n_drawn; j++) {
            const int it = it0 + static_cast<int>(j);
            if (it % kProgressLineEvery == 0) printf("\n\t");
            if (it % kProgressNumberEvery == 0) printf("%4d,", it);
            if (outcomes[j] == FitOutcome::invalid) {
                print_invalid_input();
                fputs("ERROR: q_compute_affinmatrix3D() return false! \n", stderr);
                return false;
            }
            if (outcomes[j] == FitOutcome::degenerate) print_degenerate();
            // A stopped score reached a bound that is not below the best
            // error, so it could not have been accepted.
            if (!scored[j] || !complete[j]) continue;
            if (totals[j] < d_err_min) {
                x4x4_affinematrix = fits[j];
                printf("\n\t(%4d). err_invp_min=%f\n\t", it, totals[j]);
                d_err_min = totals[j];
            }
        }
    }
    printf("\n");
    return true;
}

bool corrset_warpfit(const std::vector<int>& arr1d_A2Bindex_initial, const std::vector<Coord3D_PCM>& vec_A,
                     const std::vector<Coord3D_PCM>& vec_B, ValueMatrix& arr_votematrix, int n_iter_max,
                     int n_sampleponits, int n_affineweight, std::vector<double>& arr1d_A2Bcost,
                     NEWMAT::Matrix& x4x4_affinematrix, std::vector<int>& arr1d_A2Bindex)
{
    if (arr1d_A2Bindex_initial.empty() || vec_A.empty() || vec_B.empty() || n_sampleponits <= 3 || n_iter_max <= 0 ||
        n_affineweight <= 0 || arr_votematrix.size() != vec_A.size() || arr_votematrix[0].size() != vec_B.size() ||
        !match_fits(arr1d_A2Bindex_initial, vec_A.size(), vec_B.size())) {
        print_invalid_input();
        return false;
    }
    if (!is_4x4(x4x4_affinematrix)) x4x4_affinematrix.ReSize(4, 4);
    arr1d_A2Bcost.clear();
    arr1d_A2Bindex = arr1d_A2Bindex_initial;

    puts("\t1. kill all multi-matched pairs before running RANSAC! ");
    if (!q_kill_allmultimatch(arr1d_A2Bindex, static_cast<int>(arr_votematrix[0].size()))) {
        fputs("ERROR: q_killall_multimatch() return false! \n", stderr);
        return false;
    }

    puts("\t2. find the best affine matrix based on initial matching result using RANSAC ");
    if (!q_affine_estimate_affinmatrix_RANSAC(vec_A, vec_B, arr1d_A2Bindex, n_iter_max, n_sampleponits,
                                              x4x4_affinematrix)) {
        fputs("ERROR: q_compute_affinmatrix_from_initialmatch() return false! \n", stderr);
        return false;
    }

    arr1d_A2Bindex = arr1d_A2Bindex_initial;
    return true;
}

bool q_affine_refineaffinematching_disA2Binvp_voting(const std::vector<Coord3D_PCM>& vec_A,
                                                     const std::vector<Coord3D_PCM>& vec_B, int n_affineweight,
                                                     ValueMatrix& arr_votematrix, std::vector<int>& arr1d_A2Bindex,
                                                     std::vector<double>& arr_B2Acost,
                                                     const NEWMAT::Matrix& x4x4_affinematrix)
{
    const size_t n_A = vec_A.size(), n_B = vec_B.size();
    if (n_A <= 4 || n_B <= 4 || arr_votematrix.size() != n_A || arr1d_A2Bindex.size() != n_A ||
        !is_4x4(x4x4_affinematrix)) {
        print_invalid_input();
        return false;
    }
    // Every row is read up to its second entry and its top column is used
    // as an index of B, so every row must be |B| long, not only row 0.
    for (const std::vector<double>& row : arr_votematrix)
        if (row.size() != n_B) {
            print_invalid_input();
            return false;
        }
    if (n_affineweight < 0) {
        fputs("ERROR: n_affineweight should >= 0! \n", stderr);
        return false;
    }

    if (!arr_B2Acost.empty())
        fputs("WARNING: Input arr_B2Acost is not empty, original data will be cleared!\n", stderr);
    arr_B2Acost.assign(n_A, -1.0);

    NEWMAT::Matrix x4x4_best = x4x4_affinematrix;
    const ValueMatrix arr_votematrix_base = arr_votematrix;
    double d_err_min = kRunningMinStart;

    ValueMatrix arr_invp_err;
    IndexMatrix arr_sortindex;
    NEWMAT::Matrix x4x4_cand(4, 4);
    for (size_t r = 0; r < n_A; r++) {
        double d_err_unused = 0;
        q_affine_compute_invp_err(vec_A, vec_B, x4x4_best, arr_invp_err, d_err_unused);

        arr_votematrix = arr_votematrix_base;
        q_vote_simmatrix(arr_invp_err, n_affineweight, arr_votematrix);
        q_sort2d(arr_votematrix, arr_sortindex, true, false);

        std::vector<double> top_votes(n_A);
        for (size_t i = 0; i < n_A; i++) top_votes[i] = arr_votematrix[i][0];
        std::vector<int> row_rank;
        q_sort1d(top_votes, row_rank);
        arr1d_A2Bindex.assign(n_A, -1);

        // Largest top votes first; a row whose two best votes tie is skipped
        // (a NaN compares unequal and counts as unique).
        size_t n_chosen = 0;
        for (size_t t = n_A; t-- > 0;) {
            const size_t row = static_cast<size_t>(row_rank[t]);
            if (arr_votematrix[row][0] != arr_votematrix[row][1]) {
                arr1d_A2Bindex[row] = arr_sortindex[row][0];
                arr_B2Acost[row] = arr_votematrix[row][0];
                n_chosen++;
                if (n_chosen > r + kFirstPassPairs - 1) break;
            }
        }

        // Too few pairs to fit, or a degenerate fit: the best transform stays.
        double d_err_cand = kRunningMinStart;
        if (n_chosen >= static_cast<size_t>(kMinAffinePairs)) {
            std::vector<Coord3D_PCM> pts_source, pts_target;
            for (size_t i = 0; i < n_A; i++)
                if (arr1d_A2Bindex[i] != -1) {
                    pts_source.push_back(vec_B[static_cast<size_t>(arr1d_A2Bindex[i])]);
                    pts_target.push_back(vec_A[i]);
                }
            if (q_affine_compute_affinmatrix_3D(pts_source, pts_target, x4x4_cand) && !x4x4_cand.IsZero()) {
                d_err_cand = 0;
                q_affine_compute_invp_err(vec_A, vec_B, x4x4_cand, arr_invp_err, d_err_cand);
                if (d_err_cand < d_err_min) {
                    x4x4_best = x4x4_cand;
                    d_err_min = d_err_cand;
                }
            }
        }
        printf("\t(%3d). %3d pairs obtained:\tcur_invp_err=%f,\tmin_invp_err=%f\n", static_cast<int>(r),
               static_cast<int>(n_chosen), d_err_cand, d_err_min);

        if (n_chosen == 0 || n_chosen >= n_A) break;
    }
    return true;
}
