// The initial matching on whole matrices: memory estimate, the steps in order.
#include "tests/oracles/pipeline/corrset_seed.h"

#include "support/parallel.h"

#include <cmath>
#include <new>

namespace
{

double sum_all(const morph::ValueMatrix& m)
{
    double s = 0;
    for (const auto& row : m)
        for (double v : row) s += v;
    return s;
}

// Peak memory of corrset_seed: the two sets of contexts, one similarity matrix
// and the vote matrix; in geodesic mode the two distance matrices as well.
double seed_peak_bytes(size_t n_a, size_t n_b, bool geodesic)
{
    const double contexts = morph::value_matrix_bytes(n_a, n_a) + morph::value_matrix_bytes(n_b, n_b);
    const double peak = contexts + 2 * morph::value_matrix_bytes(n_a, n_b);
    return geodesic ? peak + contexts : peak;
}

// The top vote of a vote row is unique: descending order is ascending order
// reversed, so ranks 0 and 1 are the last two of the ascending sort. Without
// a NaN those are the row's largest value and the next one of the multiset,
// so a unique maximum decides; a NaN stays where it stands, so then the exact
// sort decides.
int unique_top(const std::vector<double>& votes)
{
    const size_t n = votes.size();
    bool has_nan = false;
    size_t top = 0, n_top = 0;
    for (size_t j = 0; j < n; j++) {
        const double v = votes[j];
        if (std::isnan(v)) {
            has_nan = true;
            break;
        }
        if (n_top == 0 || v > votes[top]) {
            top = j;
            n_top = 1;
        } else if (v == votes[top]) {
            n_top++;
        }
    }
    if (!has_nan) return n_top == 1 && n > 1 ? static_cast<int>(top) : -1;
    std::vector<double> ranked = votes;
    std::vector<int> index;
    morph::sort_with_index(ranked, index);
    return ranked[n - 1] > ranked[n - 2] ? index[n - 1] : -1;
}

// The steps of corrset_seed after its checks. Each similarity matrix
// votes and is freed before the next is built (the votes are added in the
// same order as when all are built first), and the Euclidean distance
// matrices are filled last, once the contexts are gone.
bool seed_steps(const std::vector<morph::MatchPoint>& points_a, const std::vector<morph::MatchPoint>& points_b,
                int n_method, int neighbour_count, bool use_nn, bool use_linear, bool use_histogram, int n_bin,
                std::vector<morph::MatchPoint>& points_a_norm, std::vector<morph::MatchPoint>& points_b_norm,
                NEWMAT::Matrix& x4x4_a_norm, NEWMAT::Matrix& x4x4_b_norm, morph::ValueMatrix& distances_a,
                morph::ValueMatrix& distances_b, morph::ValueMatrix& arr_votematrix, std::vector<int>& match_a_to_b,
                morph::RunContext& run)
{
    const size_t n_a = points_a.size(), n_b = points_b.size();
    distances_a.clear();
    distances_b.clear();
    arr_votematrix.clear();
    match_a_to_b.assign(n_a, -1);
    if (!morph::normalize_seed_sets(points_a, points_b, points_a_norm, points_b_norm, x4x4_a_norm, x4x4_b_norm, run))
        return false;

    morph::ValueMatrix context_A, context_B;
    if (n_method == 1) {
        morph::say(run, "\t2. compute the Geodesic distance, and dismatrix \n");
        // Only NaN coordinates can make these fail; report it rather than go on.
        if (!morph::geodesic_distance_matrix(points_a_norm, neighbour_count, distances_a, run) ||
            !morph::geodesic_distance_matrix(points_b_norm, neighbour_count, distances_b, run)) {
            morph::complain(run, "ERROR: q_compute_dismatrix_geodesic() return false! \n");
            morph::fail(run, morph::Failure::input, morph::Stage::geodesic_distance);
            return false;
        }
        morph::say(run,
                   "\t3. rescaling the point clouds B to A according to the average pairwise geodesic distance \n");
        const double mean_A = sum_all(distances_a) / (static_cast<double>(n_a) * static_cast<double>(n_a - 1));
        const double mean_B = sum_all(distances_b) / (static_cast<double>(n_b) * static_cast<double>(n_b - 1));
        const double f = mean_A / mean_B;
        morph::say(run, "\t\t>>d_rescalefactor_B=%f\n", f);
        for (auto& row : distances_b)
            for (double& v : row) v *= f;
        morph::say(run, "\t4. compute the context similarity use different methods \n");
        morph::say(run, "\t\t>>sort dismatrix\n");
        morph::sorted_rows(distances_a, run.threads, context_A);
        morph::sorted_rows(distances_b, run.threads, context_B);
    } else {
        morph::say(run, "\t2. compute the Euclidian distance, and dismatrix \n");
        morph::say(run, "\t4. compute the context similarity use different methods \n");
        morph::say(run, "\t\t>>sort dismatrix\n");
        morph::euclidean_contexts(points_a_norm, run.threads, context_A);
        morph::euclidean_contexts(points_b_norm, run.threads, context_B);
    }

    const struct {
        bool on;
        const char* compute_line;
        const char* vote_line;
        int method;
    } voters[] = {
        {use_nn, morph::kVoterLines[0].compute_line, morph::kVoterLines[0].vote_line, 0},
        {use_linear, morph::kVoterLines[1].compute_line, morph::kVoterLines[1].vote_line, 1},
        {use_histogram, morph::kVoterLines[2].compute_line, morph::kVoterLines[2].vote_line, 2},
    };
    // The comparisons and votes cannot fail on square contexts.
    for (const auto& voter : voters) {
        if (!voter.on) continue;
        morph::say(run, "%s\n", voter.compute_line);
        if (voter.method == 2) {
            morph::ValueMatrix sim;
            compare_contexts_histogram(context_A, context_B, n_bin, sim, run);
            morph::vote_similarity_matrix(sim, 1, arr_votematrix, run);
        } else {
            morph::vote_contexts_resampled(context_A, context_B, voter.method == 1, arr_votematrix, run);
        }
    }
    morph::ValueMatrix().swap(context_A);
    morph::ValueMatrix().swap(context_B);

    morph::say(run, "\t5. vote and do initial match \n");
    for (const auto& voter : voters)
        if (voter.on) morph::say(run, "%s\n", voter.vote_line);
    if (n_method == 0) {
        morph::euclidean_distance_matrix(points_a_norm, distances_a, run);
        morph::euclidean_distance_matrix(points_b_norm, distances_b, run);
    }
    if (arr_votematrix.empty()) {
        // No voter among the first three: the ranking sort refuses the empty matrix.
        morph::refuse_empty_votes(run);
        return false;
    }
    // Only a unique top vote makes a match.
    morph::parallel_for(run.threads, n_a, n_b, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; i++) match_a_to_b[i] = unique_top(arr_votematrix[i]);
    });

    morph::say(run, "\tInitial match exit sucess!\n");
    return true;
}

} // namespace

bool corrset_seed(const std::vector<morph::MatchPoint>& points_a, const std::vector<morph::MatchPoint>& points_b,
                  int n_method, int neighbour_count, const int arr_voter[morph::kFlagCount], int n_bin,
                  std::vector<morph::MatchPoint>& points_a_norm, std::vector<morph::MatchPoint>& points_b_norm,
                  NEWMAT::Matrix& x4x4_a_norm, NEWMAT::Matrix& x4x4_b_norm, morph::ValueMatrix& distances_a,
                  morph::ValueMatrix& distances_b, morph::ValueMatrix& arr_votematrix, std::vector<int>& match_a_to_b,
                  morph::RunContext& run)
{
    if (!morph::seed_inputs_usable(points_a, points_b, n_method, neighbour_count, arr_voter, n_bin, run)) return false;
    const size_t n_a = points_a.size(), n_b = points_b.size();
    const bool use_nn = arr_voter[0] != 0, use_linear = arr_voter[1] != 0, use_histogram = arr_voter[2] != 0;
    // Refuse what cannot fit rather than be killed half way.
    if (!morph::seed_memory_fits(n_a, n_b, seed_peak_bytes(n_a, n_b, n_method == 1), run)) return false;

    try {
        return seed_steps(points_a, points_b, n_method, neighbour_count, use_nn, use_linear, use_histogram, n_bin,
                          points_a_norm, points_b_norm, x4x4_a_norm, x4x4_b_norm, distances_a, distances_b,
                          arr_votematrix, match_a_to_b, run);
    } catch (const std::bad_alloc&) {
        morph::report_seed_out_of_memory(n_a, n_b, run);
        return false;
    }
}

bool corrset_seed(const std::vector<morph::MatchPoint>& points_a, const std::vector<morph::MatchPoint>& points_b,
                  int n_method, int neighbour_count, const int arr_voter[morph::kFlagCount], int n_bin,
                  std::vector<morph::MatchPoint>& points_a_norm, std::vector<morph::MatchPoint>& points_b_norm,
                  NEWMAT::Matrix& x4x4_a_norm, NEWMAT::Matrix& x4x4_b_norm, morph::ValueMatrix& distances_a,
                  morph::ValueMatrix& distances_b, morph::ValueMatrix& arr_votematrix, std::vector<int>& match_a_to_b)
{
    morph::RunContext run;
    return corrset_seed(points_a, points_b, n_method, neighbour_count, arr_voter, n_bin, points_a_norm, points_b_norm,
                        x4x4_a_norm, x4x4_b_norm, distances_a, distances_b, arr_votematrix, match_a_to_b, run);
}

bool corrset_seed_lean(const std::vector<morph::MatchPoint>& points_a, const std::vector<morph::MatchPoint>& points_b,
                       int n_method, int neighbour_count, const int arr_voter[morph::kFlagCount], int n_bin,
                       std::vector<morph::MatchPoint>& points_a_norm, std::vector<morph::MatchPoint>& points_b_norm,
                       NEWMAT::Matrix& x4x4_a_norm, NEWMAT::Matrix& x4x4_b_norm, std::vector<int>& match_a_to_b,
                       morph::RunContext& run)
{
    if (n_method == 0)
        return morph::corrset_seed_streamed(points_a, points_b, arr_voter, n_bin, points_a_norm, points_b_norm,
                                            x4x4_a_norm, x4x4_b_norm, match_a_to_b, run);
    // Shortest paths need the whole matrices; only the votes are dropped
    // early. Another n_method is refused by the same checks in the same order.
    morph::ValueMatrix distances_a, distances_b, arr_votematrix;
    return corrset_seed(points_a, points_b, n_method, neighbour_count, arr_voter, n_bin, points_a_norm, points_b_norm,
                        x4x4_a_norm, x4x4_b_norm, distances_a, distances_b, arr_votematrix, match_a_to_b, run);
}
