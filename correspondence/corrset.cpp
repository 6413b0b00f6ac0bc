// The matching pipeline: initial matching, refinement, inverse projection.
#include "correspondence/corrset.h"

#include "correspondence/corrset_flowfit.h"
#include "correspondence/corrset_warpfit.h"

#include <cstdio>

namespace {

// Sample size of the affine refinement's RANSAC search.
constexpr int kRansacSamplePairs = 5;

}  // namespace

bool q_swap_match_back(const std::vector<int>& arr1d_1to2index, int n_numberof2, std::vector<int>& arr1d_2to1index)
{
    if (n_numberof2 < 0) {
        fputs("ERROR: Invalid input parameters! \n", stderr);
        return false;
    }
    for (int w : arr1d_1to2index)
        if (w < -1 || w >= n_numberof2) {
            fputs("ERROR: Invalid input parameters! \n", stderr);
            return false;
        }
    arr1d_2to1index.assign(static_cast<size_t>(n_numberof2), -1);
    // Increasing j: of several points naming the same partner the last wins.
    for (size_t j = 0; j < arr1d_1to2index.size(); j++)
        if (arr1d_1to2index[j] != -1) arr1d_2to1index[static_cast<size_t>(arr1d_1to2index[j])] = static_cast<int>(j);
    return true;
}

bool corrset(const std::vector<Coord3D_PCM>& vec_A, const std::vector<Coord3D_PCM>& vec_B, int n_method,
             const int arr_voter[kFlagCount], int n_bin, int K, int n_refinemethod, int n_iter_affine,
             int n_affineweight, const bool arr_constrainter[kFlagCount], int n_iter_manifold, int K_neighbor,
             int K_candidate, std::vector<int>& arr1d_A2Bindex, std::vector<Coord3D_PCM>& vec_B_invp,
             NEWMAT::Matrix* x4x4_B2A)
{
    puts("(1). make length(A) always < length(B) ");
    const bool b_swap = vec_A.size() > vec_B.size();
    const std::vector<Coord3D_PCM>& vec_1 = b_swap ? vec_B : vec_A;
    const std::vector<Coord3D_PCM>& vec_2 = b_swap ? vec_A : vec_B;

    puts("(2). initial matching ");
    std::vector<Coord3D_PCM> vec_1_norm, vec_2_norm;
    NEWMAT::Matrix x4x4_norm_1(4, 4), x4x4_norm_2(4, 4);
    ValueMatrix arr_dismatrix_1, arr_dismatrix_2, arr_votematrix;
    std::vector<int> arr1d_initial;
    if (!corrset_seed(vec_1, vec_2, n_method, K, arr_voter, n_bin, vec_1_norm, vec_2_norm, x4x4_norm_1, x4x4_norm_2,
                      arr_dismatrix_1, arr_dismatrix_2, arr_votematrix, arr1d_initial)) {
        fputs("ERROR: corrset_seed() return false! \n", stderr);
        return false;
    }

    std::vector<int> arr1d_working = arr1d_initial;
    std::vector<double> arr1d_cost;
    // Zeroed so that a search that accepts nothing is seen, not read as garbage.
    NEWMAT::Matrix x4x4_T(4, 4);
    x4x4_T = 0.0;

    const bool b_affine = n_refinemethod == kRefineAffine;
    if (b_affine) {
        puts("(3). refine matching - affine based ");
        if (!corrset_warpfit(arr1d_initial, vec_1_norm, vec_2_norm, arr_votematrix, n_iter_affine,
                             kRansacSamplePairs, n_affineweight, arr1d_cost, x4x4_T, arr1d_working)) {
            fputs("ERROR: corrset_warpfit() return false! \n", stderr);
            return false;
        }
        if (x4x4_T.IsZero()) {
            fputs("ERROR: corrset_warpfit() found no usable affine transform! \n", stderr);
            return false;
        }
    } else if (n_refinemethod == kRefineManifold) {
        puts("(3). refine matching - manifold based ");
        if (!corrset_flowfit(arr1d_initial, vec_1_norm, vec_2_norm, arr_dismatrix_1, arr_dismatrix_2, arr_votematrix,
                             arr_constrainter, n_iter_manifold, K_neighbor, K_candidate, arr1d_cost,
                             arr1d_working)) {
            fputs("ERROR: corrset_flowfit() return false! \n", stderr);
            return false;
        }
        puts("(4). kill multi-match by only keep one pair that has lowest match cost ");
        if (!q_killbadmultimatch_keeplowestcost(arr1d_working, arr1d_cost, static_cast<int>(vec_2.size()))) {
            fputs("ERROR: q_kill_badmultimatch_manifold() return false! \n", stderr);
            return false;
        }
    }

    puts("(5). do some transfroms according to the result of step (1)! ");
    std::vector<int> arr1d_result;
    NEWMAT::Matrix x4x4_M(4, 4);
    try {
        if (!b_swap) {
            puts("\tvec_1=vec_A,vec_2=vec_B --> do nothing");
            arr1d_result = arr1d_working;
        } else {
            puts("\tvec_1=vec_B,vec_2=vec_A --> do swap!");
            if (!q_swap_match_back(arr1d_working, static_cast<int>(vec_A.size()), arr1d_result)) return false;
        }
        if (b_affine) {
            // Products left to right, each inverse a full 4x4 inversion.
            const NEWMAT::Matrix x4x4_norm_1_inv = x4x4_norm_1.i();
            x4x4_M = x4x4_norm_1_inv * x4x4_T;
            x4x4_M = x4x4_M * x4x4_norm_2;
            if (b_swap) {
                const NEWMAT::Matrix x4x4_inv = x4x4_M.i();
                x4x4_M = x4x4_inv;
            }
        }
    } catch (NEWMAT::BaseException&) {
        fputs("ERROR: the affine transform cannot be inverted! \n", stderr);
        return false;
    }

    std::vector<Coord3D_PCM> vec_invp;
    if (b_affine) {
        const int n_B = static_cast<int>(vec_B.size());
        NEWMAT::Matrix X(4, n_B);
        for (int i = 1; i <= n_B; i++) {
            const Coord3D_PCM& b = vec_B[static_cast<size_t>(i - 1)];
            X(1, i) = b.x;
            X(2, i) = b.y;
            X(3, i) = b.z;
            X(4, i) = 1.0;
        }
        const NEWMAT::Matrix Y = x4x4_M * X;
        vec_invp.resize(vec_B.size());
        // Row 4 is not divided out: M is affine.
        for (int i = 1; i <= n_B; i++) vec_invp[static_cast<size_t>(i - 1)] = {Y(1, i), Y(2, i), Y(3, i)};
    }

    arr1d_A2Bindex = arr1d_result;
    if (b_affine) {
        vec_B_invp = vec_invp;
        if (x4x4_B2A != nullptr) *x4x4_B2A = x4x4_M;
    }

    puts("(5). print matching result ");
    for (size_t j = 0; j < arr1d_A2Bindex.size(); j++)
        printf("\t(%4d).   vec1[%d] --> vec2[%d]\n", static_cast<int>(j), static_cast<int>(j), arr1d_A2Bindex[j]);
    return true;
}
