// Affine estimation, RANSAC and affine-guided re-matching.
#include "correspondence/corrset_warpfit.h"

#include <newmat/newmatap.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// Unknowns of the homogeneous affine system: 12 parameters and the scale.
constexpr int kAffineUnknowns = 13;
// The singular value whose exact zero marks a rank-deficient system.
constexpr int kDegenerateSingularValue = 12;
// RANSAC progress: a line break every 50 iterations, a number every 5.
constexpr int kProgressLineEvery = 50;
constexpr int kProgressNumberEvery = 5;
// The voting re-match takes at most r + 5 pairs in pass r.
constexpr int kFirstPassPairs = 5;

void print_invalid_input() { fputs("ERROR: Invalid input parameters! \n", stderr); }

bool is_4x4(const NEWMAT::Matrix& m) { return m.Nrows() == 4 && m.Ncols() == 4; }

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

void mark_degenerate(NEWMAT::Matrix& x4x4_affinematrix)
{
    puts("Degenerate singular values in SVD! ");
    x4x4_affinematrix = 0.0;
}

// Every partner is -1 or an index of B, and there is one entry per point of A.
bool match_fits(const std::vector<int>& arr1d_A2Bindex, size_t n_A, size_t n_B)
{
    if (arr1d_A2Bindex.size() != n_A) return false;
    for (int t : arr1d_A2Bindex)
        if (t < -1 || (t >= 0 && static_cast<size_t>(t) >= n_B)) return false;
    return true;
}

}  // namespace

bool q_affine_compute_affinmatrix_3D(const std::vector<Coord3D_PCM>& arr_source,
                                     const std::vector<Coord3D_PCM>& arr_target, NEWMAT::Matrix& x4x4_affinematrix)
{
    const size_t n_pairs = arr_source.size();
    if (n_pairs < static_cast<size_t>(kMinAffinePairs) || arr_target.size() != n_pairs) {
        print_invalid_input();
        return false;
    }
    if (!is_4x4(x4x4_affinematrix)) x4x4_affinematrix.ReSize(4, 4);

    std::vector<Coord3D_PCM> src_norm, tar_norm;
    NEWMAT::Matrix x4x4_src_norm(4, 4), x4x4_tar_norm(4, 4);
    q_normalize_points(arr_source, src_norm, x4x4_src_norm);
    q_normalize_points(arr_target, tar_norm, x4x4_tar_norm);
    // Coincident or non-finite points normalize to NaN; the decomposition
    // would not converge on them, so such a sample counts as degenerate.
    if (!all_finite(src_norm) || !all_finite(tar_norm) || !invertible_normalization(x4x4_src_norm) ||
        !invertible_normalization(x4x4_tar_norm)) {
        mark_degenerate(x4x4_affinematrix);
        return true;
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
        mark_degenerate(x4x4_affinematrix);
        return true;
    }
    if (D(kDegenerateSingularValue) == 0) {
        mark_degenerate(x4x4_affinematrix);
        return true;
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
    return true;
}

bool q_affine_compute_invp_err(const std::vector<Coord3D_PCM>& arr_A, const std::vector<Coord3D_PCM>& arr_B,
                               const NEWMAT::Matrix& x4x4_affinematrix, ValueMatrix& arr_invp_err,
                               double& d_invp_err)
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

bool q_affine_estimate_affinmatrix_RANSAC(const std::vector<Coord3D_PCM>& arr_A,
                                          const std::vector<Coord3D_PCM>& arr_B,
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

    std::vector<int> sample(static_cast<size_t>(n_sampleponits));
    std::vector<Coord3D_PCM> pts_A(sample.size()), pts_B(sample.size());
    NEWMAT::Matrix x4x4_fit(4, 4);
    ValueMatrix arr_invp_err;
    for (int it = 0; it < n_iternum; it++) {
        if (it % kProgressLineEvery == 0) printf("\n\t");
        if (it % kProgressNumberEvery == 0) printf("%4d,", it);

        // Draw among the matched indices only, so that no sample is ever
        // discarded; a repeated draw is redrawn at once.
        for (size_t j = 0; j < sample.size(); j++) {
            bool repeated;
            do {
                sample[j] = matched[static_cast<size_t>(rand() % n_matched)];
                repeated = false;
                for (size_t m = 0; m < j; m++)
                    if (sample[m] == sample[j]) repeated = true;
            } while (repeated);
        }
        for (size_t j = 0; j < sample.size(); j++) {
            const size_t i = static_cast<size_t>(sample[j]);
            pts_A[j] = arr_A[i];
            pts_B[j] = arr_B[static_cast<size_t>(arr1d_A2Bindex[i])];
        }

        if (!q_affine_compute_affinmatrix_3D(pts_B, pts_A, x4x4_fit)) {
            fputs("ERROR: q_compute_affinmatrix3D() return false! \n", stderr);
            return false;
        }
        if (x4x4_fit.IsZero()) continue;

        double d_err = 0;
        if (!q_affine_compute_invp_err(arr_A, arr_B, x4x4_fit, arr_invp_err, d_err)) {
            fputs("ERROR: q_affine_compute_invp_err() return false! \n", stderr);
            return false;
        }
        if (d_err < d_err_min) {
            x4x4_affinematrix = x4x4_fit;
            printf("\n\t(%4d). err_invp_min=%f\n\t", it, d_err);
            d_err_min = d_err;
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
    if (arr1d_A2Bindex_initial.empty() || vec_A.empty() || vec_B.empty() || n_sampleponits <= 3 ||
        n_iter_max <= 0 || n_affineweight <= 0 || arr_votematrix.size() != vec_A.size() ||
        arr_votematrix[0].size() != vec_B.size() || !match_fits(arr1d_A2Bindex_initial, vec_A.size(), vec_B.size())) {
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

    if (!arr_B2Acost.empty()) fputs("WARNING: Input arr_B2Acost is not empty, original data will be cleared!\n", stderr);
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
