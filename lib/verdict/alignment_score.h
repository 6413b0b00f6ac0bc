// How well one tree, carried into another's frame, lies on it: distances
// of each tree's cable sample to the other's cable, judged against the
// trees' own scale and against chance, the matrix read for plausibility,
// and refits of the result that tell a near miss from a fit.
//
// The distances are those of cable samples of at most kAlignmentSamplePoints
// nodes per tree to the other tree's whole cable, so that the queries stay
// bounded at every tree size (the cable's index is one pass); nothing is random
// (the chance re-orientations are a fixed set), so a result gets the same
// figures on every run and thread count.
#ifndef VERDICT_ALIGNMENT_SCORE_H
#define VERDICT_ALIGNMENT_SCORE_H

#include "correspondence/corrset_types.h"
#include "correspondence/kdtree.h"
#include "correspondence/model_fit.h"
#include "verdict/cable_distance.h"
#include "verdict/verdict_settings.h"

#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace morph
{

// Nodes of each tree's cable sample that the evidence looks at.
constexpr size_t kAlignmentSamplePoints = 2000;

struct AlignmentScore {
    double score = 0;   // whole-tree agreement in [0, 1], higher is better, comparable across hypotheses of one pair
    bool good = false;  // the evidence on the trees alone says good
    std::string reason; // the main reason when not good
};

// A tree's cable sample (its nodes and their positions) and the index of its whole cable.
struct SampledTree {
    std::vector<size_t> nodes;
    PointSet points;
    CableIndex cable;
    MatchPoint centroid;
    double radius = 0; // RMS distance of the points from their centroid
};

// The fixed tree's half of a score (its sample, cable, scale and roughness,
// all in the units it is scaled to), and the k-d tree of its nodes: a run
// scores and costs many placements on one fixed tree, so these are made once.
struct PreparedFixed {
    bool ready = false; // made by prepare_fixed
    int exponent = 0;   // the tree's extent exponent, by which it is scaled
    SampledTree tree;
    double scale = 0, roughness = 0;
    KdTree nodes; // every node, in the file's units (kdtree_build's, with its index)
};

// The fixed tree's half of every score of `points` (as score_alignment's
// fixed), the half and the k-d tree on up to two of `threads`. Once `cancel`
// is set the steps not yet begun are skipped and the record is not ready.
PreparedFixed prepare_fixed(const PointSet& points, const std::vector<int>& parents, int threads = 1,
                            const std::atomic<bool>* cancel = nullptr);

// Scores `moved` (the moving tree already carried into the fixed frame by
// `matrix`) against `fixed`: the evidence below with the affine model, and
// its checks on the trees alone (scale, roughness, chance, partial rule,
// matrix, affine refit as for an unrefined result), at the default verdict
// settings. The chance re-orientations are a fixed set, so no seed is
// needed to repeat a score.
// Inputs:  fixed, moved  node positions; fixed_parents, moved_parents  each
//          node's parent index or -1 (tree_parents), or empty for a set
//          without edges; matrix  moving -> fixed
//          threads  the run's thread count; the score is the same on any
// Returns: the score
AlignmentScore score_alignment(const PointSet& fixed, const std::vector<int>& fixed_parents, const PointSet& moved,
                               const std::vector<int>& moved_parents, const double matrix[4][4], int threads = 1);

// The same with the fixed tree's half taken from `prepared`, made by
// prepare_fixed(fixed, fixed_parents): the same score, bit for bit (a
// placement whose scaling the record does not fit is scored afresh).
// Once `cancel` is set it stops between its passes, and what it gives is no score.
AlignmentScore score_alignment(const PointSet& fixed, const std::vector<int>& fixed_parents,
                               const PreparedFixed& prepared, const PointSet& moved,
                               const std::vector<int>& moved_parents, const double matrix[4][4], int threads = 1,
                               const std::atomic<bool>* cancel = nullptr);

// A refit of the result: the model fitted, round after round, to each moved
// sample node and its nearest point on the fixed cable (pairs beyond 2.5
// median distances cut), until the nodes stop moving.
struct RefitFigures {
    bool ran = false;    // enough pairs to fit
    double shift = 0;    // RMS move of the kept moved nodes from the result to the refit
    double residual = 0; // median distance of the kept nodes to the fixed cable after the refit
    int rounds = 0;
};

// The figures behind the checks; distances in file units of the fixed frame.
struct AlignmentEvidence {
    int fixed_samples = 0, moved_samples = 0;
    // Each tree's scale: the median distance of its sample to its own cable
    // under re-orientations about its centroid (what an unrelated placement
    // of this tree would leave); `scale` is the smaller of the two.
    double fixed_scale = 0, moved_scale = 0, scale = 0;
    // Each tree's roughness: the median distance of its sampled unbranched
    // nodes from the segment joining their parent and child, the tracing's
    // own noise and bends at its own spacing (0 without such nodes).
    double fixed_roughness = 0, moved_roughness = 0;
    // Every sample node's distance to the other tree's cable.
    std::vector<double> moved_distances, fixed_distances;
    // The nearest fixed node (of the nearer end of the nearest fixed
    // segment) of each moved sample node, -1 for none; and the moved nodes.
    std::vector<int> moved_nodes, nearest_fixed_nodes;
    std::vector<int> fixed_nodes; // the fixed sample's nodes, in the order of fixed_distances
    // A node is judged when it lies within `region` of the other cable (the
    // part of each tree where the other has cable), close within `tolerance`.
    double tolerance = 0, region = 0;
    double moved_judged = 0, moved_close = 0; // shares of the moved sample; close as a share of the judged
    double fixed_judged = 0, fixed_close = 0;
    // The result's closeness (the smaller of the two directions' median
    // distances), and the lower quartile of the same under chance.
    double closeness = 0, chance_median = 0, chance_ratio = 0;
    // The matrix: smallest over largest singular value of its linear part
    // once an imaging axis scale is taken off, largest shear term of the
    // rest, and the moved tree's size over the fixed tree's (RMS distance of
    // each sample from its centroid).
    double singular_ratio = 1, max_shear = 0, size_ratio = 1;
    // An imaging axis scale (one axis scaled apart from the two others,
    // alike), measured: its scale and direction in the moving frame.
    bool imaging = false;
    double imaging_scale = 1;
    double imaging_axis[3] = {0, 0, 1};
    // The matrix's scale (cube root of its determinant's size) and the
    // trees' size ratio as read (the fixed tree's RMS radius over the moving
    // tree's; 0: unknown, set by the caller who has the moving tree).
    double matrix_scale = 1, trees_size_ratio = 0;
    RefitFigures affine_refit; // the affine model
    RefitFigures model_refit;  // the registration's own model (a copy of affine_refit for affine)
    // The result's mirror image (the moved sample reflected across each of
    // its principal planes and through its centroid) refitted rigidly, the
    // best of the four, against the result refitted alike (mirror_own): an
    // affine refit folds a few dozen nodes onto any cable, a fitted scale
    // shrinks a tree into the other's densest part. Measured only for a
    // verdict on a model that may not mirror.
    bool mirror_measured = false;
    RefitFigures mirror_refit, mirror_own;
    Model model = Model::affine;
};

// The median: the mean of the two middle values for an even count, 0 for none.
double median_of(std::vector<double> values);

// Measures the evidence.
// Inputs:  as score_alignment; model  the registration's model (its refit);
//          with_mirror  also the mirror image's refit (unless the model
//          may mirror)
// Outputs: evidence  replaced whole
// Every figure is measured on both trees scaled by one power of two, so that
// the units of the files, nanometres to metres, change no ratio.
void measure_alignment(const PointSet& fixed, const std::vector<int>& fixed_parents, const PointSet& moved,
                       const std::vector<int>& moved_parents, const double matrix[4][4], const ModelChoice& model,
                       const VerdictSettings& settings, bool with_mirror, AlignmentEvidence& evidence, int threads = 1);

// The same with the fixed tree's half taken from `prepared`, as score_alignment's
// (and its `cancel` as there).
void measure_alignment(const PointSet& fixed, const std::vector<int>& fixed_parents, const PreparedFixed& prepared,
                       const PointSet& moved, const std::vector<int>& moved_parents, const double matrix[4][4],
                       const ModelChoice& model, const VerdictSettings& settings, bool with_mirror,
                       AlignmentEvidence& evidence, int threads = 1, const std::atomic<bool>* cancel = nullptr);

// The checks of the evidence.
// The refinement's end (convergence) and the final pairs (pairs) are
// judged by the registration's assessment, the rest here.
enum class AlignmentCheck {
    convergence,
    pairs,
    scale,
    roughness,
    chance,
    partial,
    tail,
    matrix,
    absurd,
    model_fit,
    model_width,
    mirror,
    samples
};

// One check's outcome, with its figures in a short sentence.
struct CheckOutcome {
    AlignmentCheck check;
    bool passed = false;
    bool gross = false; // failed by far: the result is failed, not doubtful
    std::string sentence;
    // Failed in a way that says the placement itself is off, not only that
    // the trees differ beyond one neuron's noise: no same-shape verdict.
    bool misplaced = false;
    // Failed, but within its limit widened for a small sample: a small tree
    // whose similarity holds is good all the same.
    bool small_pass = false;
    // The mirror check of a small tree: its mirror image fits clearly
    // worse, so that the placement's handedness is told.
    bool confirms = false;
    // The mirror check of a small tree: its mirror image fits no better, so
    // that a mirror placement is unlikely though the handedness is not told.
    bool unmirrored = false;
};

// Judges the evidence: the checks on the trees alone, then (with_model) the
// model-fit checks, in that order.
// Each sentence gives the distance in file units and the ratio judged.
// Inputs:  evidence; settings; with_model; refined  the result is a
//          refinement's (a refit may then move it less)
// Outputs: outcomes  one per check
void judge_alignment(const AlignmentEvidence& evidence, const VerdictSettings& settings, bool with_model, bool refined,
                     std::vector<CheckOutcome>& outcomes);

// The tolerance's widening for a tree of few samples (1 from
// settings.small_sample samples up).
double small_sample_allowance(const AlignmentEvidence& evidence, const VerdictSettings& settings);

// The whole-tree agreement in [0, 1]: the mean of both samples' closeness
// kernels at a width set by the fixed tree's scale alone, so that
// hypotheses of one pair compare.
double alignment_agreement(const AlignmentEvidence& evidence);

} // namespace morph

#endif
