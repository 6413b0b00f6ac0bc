// The straightforward RANSAC search (see warpfit_oracles.h).
#include "tests/oracles/warpfit_oracles.h"

#include <cstdio>
#include <cstdlib>

namespace
{

// Searches for the 4x4 affine matrix that best carries set B onto set A, by fitting random samples
// of matched pairs and scoring each fit over both whole sets. Arguments are checked first, then
// the matched indices of A are gathered, and the loop draws, fits, scores and keeps the lowest
// error. The draws come from the process-wide rand() state, so a seed repeats a run only if
// nothing else calls rand() meanwhile.
constexpr int kProgressLineEvery = 50;
constexpr int kProgressNumberEvery = 5;

// One entry per point of A, each -1 or an index of B.
bool match_fits(const std::vector<int>& match_a_to_b, size_t size_a, size_t size_b)
{
    if (match_a_to_b.size() != size_a) return false;
    for (int t : match_a_to_b)
        if (t < -1 || (t >= 0 && static_cast<size_t>(t) >= size_b)) return false;
    return true;
}

} // namespace

bool estimate_affine_ransac_oracle(const std::vector<morph::MatchPoint>& set_a,
                                   const std::vector<morph::MatchPoint>& set_b, const std::vector<int>& match_a_to_b,
                                   int n_iternum, int n_sampleponits, unsigned int seed,
                                   NEWMAT::Matrix& x4x4_affinematrix)
{
    if (set_a.empty() || set_b.empty() || match_a_to_b.empty() || n_sampleponits <= 3 || n_iternum <= 0 ||
        !match_fits(match_a_to_b, set_a.size(), set_b.size())) {
        fputs("ERROR: Invalid input parameters! \n", stderr);
        return false;
    }
    if (x4x4_affinematrix.Nrows() != 4 || x4x4_affinematrix.Ncols() != 4) x4x4_affinematrix.ReSize(4, 4);

    std::vector<int> matched;
    for (size_t i = 0; i < match_a_to_b.size(); i++)
        if (match_a_to_b[i] != -1) matched.push_back(static_cast<int>(i));
    // Having at least as many matched points as sample slots is what lets the redraw loop below
    // end, since a sample holds no index twice.
    if (matched.size() < static_cast<size_t>(n_sampleponits)) {
        fputs("ERROR: No enough valid initial matched pairs! \n", stderr);
        return false;
    }
    const int n_matched = static_cast<int>(matched.size());

    srand(seed);
    double d_err_min = morph::kRunningMinStart;

    std::vector<int> sample(static_cast<size_t>(n_sampleponits));
    std::vector<morph::MatchPoint> sample_a(sample.size()), sample_b(sample.size());
    NEWMAT::Matrix x4x4_fit(4, 4);
    morph::ValueMatrix arr_invp_err;
    for (int it = 0; it < n_iternum; it++) {
        if (it % kProgressLineEvery == 0) printf("\n\t");
        if (it % kProgressNumberEvery == 0) printf("%4d,", it);

        for (size_t j = 0; j < sample.size(); j++) {
            bool repeated;
            do {
                // A repeated index is drawn again, and that spends a further rand() value, so one
                // repeat shifts each later draw of the run.
                sample[j] = matched[static_cast<size_t>(rand() % n_matched)];
                repeated = false;
                for (size_t m = 0; m < j; m++)
                    if (sample[m] == sample[j]) repeated = true;
            } while (repeated);
        }
        for (size_t j = 0; j < sample.size(); j++) {
            const size_t i = static_cast<size_t>(sample[j]);
            sample_a[j] = set_a[i];
            sample_b[j] = set_b[static_cast<size_t>(match_a_to_b[i])];
        }

        if (!morph::fit_affine_3d(sample_b, sample_a, x4x4_fit)) {
            fputs("ERROR: q_compute_affinmatrix3D() return false! \n", stderr);
            return false;
        }
        // An all-zero fit is skipped without scoring, but its iteration still counts towards
        // n_iternum.
        if (x4x4_fit.IsZero()) continue;

        double d_err = 0;
        if (!morph::inverse_projection_errors(set_a, set_b, x4x4_fit, arr_invp_err, d_err)) {
            fputs("ERROR: q_affine_compute_invp_err() return false! \n", stderr);
            return false;
        }
        // The strict comparison keeps the earliest of equal errors. If no fit gets below the
        // starting value, the output matrix is not assigned and the result is still true.
        if (d_err < d_err_min) {
            x4x4_affinematrix = x4x4_fit;
            printf("\n\t(%4d). err_invp_min=%f\n\t", it, d_err);
            d_err_min = d_err;
        }
    }
    printf("\n");
    return true;
}
