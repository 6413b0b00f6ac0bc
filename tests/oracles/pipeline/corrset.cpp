// The whole pipeline's flag arrays turned into the engine's settings and stages.
#include "tests/oracles/pipeline/corrset.h"

#include "correspondence/ransac.h"
#include "correspondence_extra/corrset_flowfit.h"
#include "support/newmat_guard.h"

// Translates the method numbers and flag arrays of a matching call into the settings and
// replaceable stages that match_point_sets runs. Four overloads form a chain: each of the first
// three supplies one missing argument (a clock-seeded run, a discarded stages record, a default
// model) and forwards to the next, and the last does the work. There the seed stage and, for the
// manifold method, the refine stage are lambdas sharing three local matrices. The seed fills them
// and the refinement reads them, so the seed has to run first.
bool corrset(const std::vector<morph::MatchPoint>& points_a, const std::vector<morph::MatchPoint>& points_b,
             int n_method, const int arr_voter[morph::kFlagCount], int n_bin, int neighbour_count, int n_refinemethod,
             int n_iter_affine, int n_affineweight, const bool arr_constrainter[morph::kFlagCount], int n_iter_manifold,
             int k_neighbor, int k_candidate, std::vector<int>& match_a_to_b,
             std::vector<morph::MatchPoint>& vec_B_invp, NEWMAT::Matrix* x4x4_b_to_a)
{
    morph::RunContext run;
    morph::seed_from_clock(run);
    return corrset(points_a, points_b, n_method, arr_voter, n_bin, neighbour_count, n_refinemethod, n_iter_affine,
                   n_affineweight, arr_constrainter, n_iter_manifold, k_neighbor, k_candidate, match_a_to_b, vec_B_invp,
                   x4x4_b_to_a, run);
}

// Nothing is seeded here, unlike in the overload without a run: the caller's run is passed on as
// it stands. The local stages record is dropped on return.
bool corrset(const std::vector<morph::MatchPoint>& points_a, const std::vector<morph::MatchPoint>& points_b,
             int n_method, const int arr_voter[morph::kFlagCount], int n_bin, int neighbour_count, int n_refinemethod,
             int n_iter_affine, int n_affineweight, const bool arr_constrainter[morph::kFlagCount], int n_iter_manifold,
             int k_neighbor, int k_candidate, std::vector<int>& match_a_to_b,
             std::vector<morph::MatchPoint>& vec_B_invp, NEWMAT::Matrix* x4x4_b_to_a, morph::RunContext& run)
{
    CorrsetStages stages;
    return corrset(points_a, points_b, n_method, arr_voter, n_bin, neighbour_count, n_refinemethod, n_iter_affine,
                   n_affineweight, arr_constrainter, n_iter_manifold, k_neighbor, k_candidate, match_a_to_b, vec_B_invp,
                   x4x4_b_to_a, stages, run);
}

bool corrset(const std::vector<morph::MatchPoint>& points_a, const std::vector<morph::MatchPoint>& points_b,
             int n_method, const int arr_voter[morph::kFlagCount], int n_bin, int neighbour_count, int n_refinemethod,
             int n_iter_affine, int n_affineweight, const bool arr_constrainter[morph::kFlagCount], int n_iter_manifold,
             int k_neighbor, int k_candidate, std::vector<int>& match_a_to_b,
             std::vector<morph::MatchPoint>& vec_B_invp, NEWMAT::Matrix* x4x4_b_to_a, CorrsetStages& stages,
             morph::RunContext& run)
{
    return corrset(points_a, points_b, n_method, arr_voter, n_bin, neighbour_count, n_refinemethod, n_iter_affine,
                   n_affineweight, arr_constrainter, n_iter_manifold, k_neighbor, k_candidate, match_a_to_b, vec_B_invp,
                   x4x4_b_to_a, morph::ModelChoice(), stages, run);
}

bool corrset(const std::vector<morph::MatchPoint>& points_a, const std::vector<morph::MatchPoint>& points_b,
             int n_method, const int arr_voter[morph::kFlagCount], int n_bin, int neighbour_count, int n_refinemethod,
             int n_iter_affine, int n_affineweight, const bool arr_constrainter[morph::kFlagCount], int n_iter_manifold,
             int k_neighbor, int k_candidate, std::vector<int>& match_a_to_b,
             std::vector<morph::MatchPoint>& vec_B_invp, NEWMAT::Matrix* x4x4_b_to_a, const morph::ModelChoice& model,
             CorrsetStages& stages, morph::RunContext& run)
{
    // The result's matrix is newmat's too.
    const morph::NewmatLock lock(morph::newmat_mutex());
    const bool b_manifold = n_refinemethod == kRefineManifold;
    morph::MatchSettings settings;
    settings.ransac_iterations = n_iter_affine;
    settings.model = model;
    // The manifold method also maps to none here, because it is plugged in below as
    // pipeline.refine instead of being chosen by this setting. So 1 gives affine, 2 gives none
    // plus a refine stage, and a value such as 0 gives none with no refine stage.
    settings.refinement =
        n_refinemethod == kRefineAffine ? morph::MatchRefinement::affine : morph::MatchRefinement::none;

    // Only the manifold refinement reads the distance and vote matrices; the
    // others take the initial match from the lean path, which never holds them.
    morph::ValueMatrix arr_dismatrix_1, arr_dismatrix_2, arr_votematrix;
    morph::PipelineStages pipeline;
    pipeline.n_affineweight = n_affineweight;
    // The lambdas capture this function's locals by reference, which holds because
    // match_point_sets is called before they go out of scope. vec_1 and vec_2 are the engine's
    // sets 1 and 2, so after a swap vec_1 is points_b, and the captured matrices follow that order
    // too.
    pipeline.seed = [&](const morph::PointSet& vec_1, const morph::PointSet& vec_2, morph::InitialMatch& initial,
                        morph::RunContext& seed_run) {
        if (b_manifold)
            return corrset_seed(vec_1, vec_2, n_method, neighbour_count, arr_voter, n_bin, initial.norm_1,
                                initial.norm_2, initial.x4x4_norm_1, initial.x4x4_norm_2, arr_dismatrix_1,
                                arr_dismatrix_2, arr_votematrix, initial.match, seed_run);
        return corrset_seed_lean(vec_1, vec_2, n_method, neighbour_count, arr_voter, n_bin, initial.norm_1,
                                 initial.norm_2, initial.x4x4_norm_1, initial.x4x4_norm_2, initial.match, seed_run);
    };
    // For the other methods pipeline.refine stays as PipelineStages constructs it, and the three
    // matrices stay empty.
    if (b_manifold)
        pipeline.refine = [&](const morph::InitialMatch& initial, std::vector<int>& working,
                              morph::RunContext& refine_run) {
            morph::say(refine_run, "(3). refine matching - manifold based \n");
            // Carries the match costs from corrset_flowfit to the multi-match removal, which needs
            // them to decide which of several pairs sharing a target survives. Both calls work on
            // the same working vector, so their order matters.
            std::vector<double> arr1d_cost;
            if (!morph::corrset_flowfit(initial.match, initial.norm_1, initial.norm_2, arr_dismatrix_1, arr_dismatrix_2,
                                        arr_votematrix, arr_constrainter, n_iter_manifold, k_neighbor, k_candidate,
                                        arr1d_cost, working, refine_run)) {
                morph::complain(refine_run, "ERROR: corrset_flowfit() return false! \n");
                morph::fail(refine_run, morph::Failure::internal, morph::Stage::manifold_refinement);
                return false;
            }
            morph::say(refine_run, "(4). kill multi-match by only keep one pair that has lowest match cost \n");
            // The target count is the size of set 2, since working maps set 1 to indices of set 2.
            if (!morph::drop_multi_matches_keep_lowest(working, arr1d_cost, static_cast<int>(initial.norm_2.size()),
                                                       refine_run)) {
                morph::complain(refine_run, "ERROR: q_kill_badmultimatch_manifold() return false! \n");
                morph::fail(refine_run, morph::Failure::internal, morph::Stage::multi_match_removal);
                return false;
            }
            return true;
        };

    // Declared after the lock, so it is destroyed, its newmat matrix included, before the lock is.
    morph::MatchResult result;
    const bool b_matched = morph::match_point_sets(points_a, points_b, settings, pipeline, result, run);
    // Done before the success test on purpose: when a later stage fails, the caller still gets the
    // initial matching. If none was produced, stages keeps what the caller had in it.
    if (!result.initial.empty()) {
        stages.initial = std::move(result.initial);
        stages.swapped = result.swapped;
    }
    if (!b_matched) return false;
    // The caller's match, moved points and matrix are touched only from here on, so a failed run
    // leaves them as they were.
    match_a_to_b = std::move(result.match);
    // Without the affine refinement, vec_B_invp and the matrix keep their old contents; a caller
    // must not read them as results of this run.
    if (settings.refinement == morph::MatchRefinement::affine) {
        vec_B_invp = std::move(result.moved);
        if (x4x4_b_to_a != nullptr) *x4x4_b_to_a = result.x4x4_b_to_a;
    }
    return true;
}
