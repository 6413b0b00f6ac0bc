/*
 * Measures how well a moved tree lies on a fixed one and turns the figures into a verdict, its
 * reasons and a hint. assess_registration gathers the figures into one RegistrationQuality: seed
 * and RANSAC distances, cable evidence, similarity, nearest nodes both ways, then the final pairs.
 * The evidence has to come early, because the node samples it stores are what the nearest-node and
 * pairing steps run on. The figures then become a list of check outcomes whose order matters,
 * since decide_verdict and verdict_hint both single out the first failed check, or the first
 * failed by far. A cancel request ends the work between steps and leaves the record partly filled.
 */
#include "verdict/registration_quality.h"

#include "correspondence/affine_transform.h"
#include "correspondence/icp_pairing.h"
#include "correspondence/kdtree.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace morph
{

namespace
{

const double kInf = std::numeric_limits<double>::infinity();

double distance(const MatchPoint& a, const MatchPoint& b)
{
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The nearest point in `tree` of each listed point of `from`, and the distance.
void nearest_in(const PointSet& from, const std::vector<int>& listed, const KdTree& tree, std::vector<int>& nearest,
                std::vector<double>& distances)
{
    // Both outputs are emptied and then filled in step, so entry k of each belongs to listed[k];
    // final_correspondence relies on that alignment.
    nearest.clear();
    distances.clear();
    for (int i : listed) {
        // The tree search reports a squared distance, so the root is taken before storing.
        double d2 = 0;
        nearest.push_back(kdtree_nearest(tree, from[static_cast<size_t>(i)], d2));
        distances.push_back(std::sqrt(d2));
    }
}

// The nearest point of `to` of each listed point of `from`, and the distance.
void nearest_nodes(const PointSet& from, const std::vector<int>& listed, const PointSet& to, std::vector<int>& nearest,
                   std::vector<double>& distances)
{
    // This tree lives for one call; assess_registration avoids building it for the fixed nodes
    // when the run has prepared one.
    KdTree tree;
    kdtree_build(to, tree);
    nearest_in(from, listed, tree, nearest, distances);
}

// Works on its own copy, so the caller's distances stay in the trees' coordinates. The unit must
// not be zero; assess_registration makes sure it is positive.
std::vector<double> divided(std::vector<double> values, double unit)
{
    for (double& v : values) v /= unit;
    return values;
}

// The limit itself counts as within, and a NaN distance counts as outside but still enlarges the
// total. An empty list gives 0 instead of dividing by zero.
double share_within(const std::vector<double>& distances, double limit)
{
    if (distances.empty()) return 0;
    const size_t n =
        static_cast<size_t>(std::count_if(distances.begin(), distances.end(), [&](double d) { return d <= limit; }));
    return static_cast<double>(n) / static_cast<double>(distances.size());
}

// Each axis grows its own range from the finite coordinates, so a point with one bad coordinate
// still counts on the other two. Ranges of 3, 4 and 0 give a diagonal of 5.
double bounding_diagonal(const PointSet& points)
{
    double lo[3] = {kInf, kInf, kInf}, hi[3] = {-kInf, -kInf, -kInf};
    for (const MatchPoint& p : points) {
        const double v[3] = {p.x, p.y, p.z};
        for (int k = 0; k < 3; k++)
            if (std::isfinite(v[k])) {
                lo[k] = std::min(lo[k], v[k]);
                hi[k] = std::max(hi[k], v[k]);
            }
    }
    // An axis without a finite value still has its low end at infinity and its high end at minus
    // infinity; it is skipped, so an empty set gives 0.
    double s = 0;
    for (int k = 0; k < 3; k++)
        if (hi[k] >= lo[k]) s += (hi[k] - lo[k]) * (hi[k] - lo[k]);
    return std::sqrt(s);
}

// Each sample's nodes and their nearest node of the other tree (the
// refinement's pairing, in both directions).
struct NodePairing {
    // Entries run parallel to the evidence's moved_nodes and fixed_nodes. The distances are in the
    // trees' coordinates, not in mean edge lengths.
    std::vector<int> moved_nearest, fixed_nearest;
    std::vector<double> moved_distances, fixed_distances;
};

// The final correspondence and its residuals (see RegistrationQuality).
void final_correspondence(const PointSet& fixed, const RegistrationResult& result, const NodePairing& pairing,
                          RegistrationQuality& q)
{
    const AlignmentEvidence& e = q.evidence;
    std::vector<std::pair<std::pair<int, int>, double>> kept;
    // Appends one direction's surviving pairs to `kept`, turned round where needed so that the
    // fixed node is first. The three lists must be equally long and aligned. With a cut of 2.5
    // medians, distances 1, 2, 3, 4 and 20 have the median 3 and the cut 7.5, so only the 20 goes.
    const auto keep = [&](const std::vector<double>& d, const std::vector<int>& first, const std::vector<int>& second,
                          bool first_is_fixed) {
        // Nearest points beyond the cut are no pairs, as the refinement cuts its own.
        const double cut = kMedianCutFactor * median_of(d);
        for (size_t k = 0; k < d.size(); k++) {
            // A negative index means there is no node to pair. Writing the test as !(d <= cut)
            // also drops NaN distances, which d > cut would let through.
            if (first[k] < 0 || second[k] < 0 || !(d[k] <= cut)) continue;
            kept.push_back({first_is_fixed ? std::pair{first[k], second[k]} : std::pair{second[k], first[k]}, d[k]});
        }
    };
    q.pairs_from_refinement = result.refine.ran;
    if (result.refine.ran) {
        // The two directions are cut separately, each by its own median, so a partial tree's far
        // nodes on one side do not loosen the cut on the other.
        keep(pairing.moved_distances, e.moved_nodes, pairing.moved_nearest, false);
        keep(pairing.fixed_distances, e.fixed_nodes, pairing.fixed_nearest, true);
    } else {
        keep(e.moved_distances, e.moved_nodes, e.nearest_fixed_nodes, false);
    }
    // A pair found from both sides is one pair.
    std::sort(kept.begin(), kept.end());
    std::vector<double> residuals;
    for (size_t k = 0; k < kept.size(); k++) {
        const auto& [pair, d] = kept[k];
        // Sorting by pair and then by distance puts duplicates side by side, the smaller distance
        // first, so comparing with the previous entry is enough and the smaller one is kept.
        if (k > 0 && kept[k - 1].first == pair) continue;
        q.final_pairs.push_back(pair);
        // The node-to-node distance is measured afresh because d can be something else: without
        // the refinement it comes from the evidence and is the distance to the cable, which may be
        // shorter.
        q.final_distances.push_back(
            distance(fixed[static_cast<size_t>(pair.first)], result.moved[static_cast<size_t>(pair.second)]));
        residuals.push_back(d);
    }
    q.residuals = summarize_distances(residuals);
}

// Three significant digits for the sentences: 0.4368 becomes "0.437".
std::string g3(double value)
{
    char text[32];
    snprintf(text, sizeof text, "%.3g", value);
    return text;
}

// "a, b, or c" (or "a, b or c" with last " or ")
std::string one_of(const std::vector<std::string>& items, const char* last = ", or ")
{
    std::string text;
    for (size_t i = 0; i < items.size(); i++) {
        // `last` goes before the final item only. Two items with the default give "a, or b", a
        // single item stays bare and an empty list gives an empty text.
        if (i > 0) text += i + 1 == items.size() ? last : ", ";
        text += items[i];
    }
    return text;
}

// The ways out a run has not taken yet: a hint never proposes what was given.
std::vector<std::string> untried(const RegistrationOptions& options)
{
    std::vector<std::string> items;
    if (!options.refine) items.emplace_back("-r");
    if (options.model != Model::rigid) items.emplace_back("--model rigid");
    if (!options.mirror) items.emplace_back("--mirror for a mirror image");
    if (!options.local) items.emplace_back("--local when the trees share a frame");
    return items;
}

// What to try for a verdict below good, by its first failed check.
std::string verdict_hint(const std::vector<CheckOutcome>& checks, Verdict verdict, const RegistrationOptions& options)
{
    if (verdict == Verdict::good) return "";
    if (verdict == Verdict::ambiguous) {
        std::vector<std::string> items{"--picture to see both placements (the report's search names the other)"};
        if (!options.local) items.emplace_back("--local when the trees share a frame");
        if (options.model != Model::rigid) items.emplace_back("--model rigid");
        if (!options.mirror) items.emplace_back("--mirror when a mirror image is meant");
        return one_of(items);
    }
    const CheckOutcome* failed = nullptr;
    for (const CheckOutcome& c : checks)
        if (!c.passed && (failed == nullptr || (c.gross && !failed->gross))) failed = &c;
    // Ends in a comma so that it can stand before another proposal, as in "-r, --model similarity
    // or rigid"; it is empty when the refinement was already asked for.
    const std::string refine = options.refine ? "" : "-r, ";
    // Scale has no case of its own below, so a missing failed check ends in the general hints.
    const AlignmentCheck check = failed == nullptr ? AlignmentCheck::scale : failed->check;
    switch (check) {
    case AlignmentCheck::convergence:
        return options.model == Model::rigid ? "a fuller template" : "a fuller template, or --model rigid";
    case AlignmentCheck::absurd: return "check both files' units; --model similarity or rigid";
    case AlignmentCheck::matrix:
        return options.model == Model::affine ? refine + "--model similarity or rigid" : refine + "a fuller template";
    case AlignmentCheck::model_width: return "--model affine (the model may be too narrow)";
    case AlignmentCheck::mirror: return "--mirror (the mirror image fits closer)";
    case AlignmentCheck::samples: return "--model rigid or similarity (too few nodes for an affine fit)";
    // The remaining checks point to no single option, so the verdict decides the wording from here
    // on.
    default: break;
    }
    if (verdict == Verdict::aligned) {
        std::vector<std::string> items;
        if (!options.refine) items.emplace_back("-r");
        if (options.model != Model::rigid) items.emplace_back("--model rigid");
        items.emplace_back("a fuller template");
        return "nothing if the trees are different neurons of one type; for one neuron traced twice, " +
               one_of(items, " or ");
    }
    std::vector<std::string> items = untried(options);
    // Added unconditionally, so the hint has something to say even when every option has been
    // given.
    items.emplace_back("a fuller template");
    return one_of(items);
}

} // namespace

// Takes its list by value because finding the median sorts it. Distances 1, 2, 3 and 10 give an
// RMS of about 5.34, a median of 2.5 and a largest of 10.
DistanceSummary summarize_distances(std::vector<double> distances)
{
    DistanceSummary s;
    s.count = static_cast<int>(distances.size());
    // Without this return the mean would divide by zero and back() would read an empty list.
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

// The indices in result.matches must be valid for `fixed`, `moving` and result.moved, as they are
// used unchecked. Any early return after a cancel leaves the verdict at its default, failed, with
// no reasons, so a caller who cancels must look at the flag and not at the verdict.
RegistrationQuality assess_registration(const PointSet& fixed, const std::vector<int>& fixed_parents,
                                        const PointSet& moving, const std::vector<int>& moving_parents,
                                        const RegistrationResult& result, const RegistrationOptions& options,
                                        double unit, const VerdictInputs& inputs)
{
    const auto start = std::chrono::steady_clock::now();
    RegistrationQuality q;
    // Later steps divide by the unit and scale limits with it, so zero, negative, infinite and NaN
    // values are replaced here once.
    q.unit = std::isfinite(unit) && unit > 0 ? unit : 1.0;
    q.size = bounding_diagonal(fixed);
    std::vector<double> seed_distances;
    for (const auto& [i, j] : result.matches) {
        const double d = distance(fixed[static_cast<size_t>(i)], result.moved[static_cast<size_t>(j)]);
        // The distance is in coordinates, so the limit is scaled up: with a unit of 3 a seed pair
        // is kept up to 6. Pairs beyond it are dropped and lower the count instead of raising the
        // RMS.
        if (d <= kCloseUnits * q.unit) seed_distances.push_back(d);
    }
    q.seed_pairs = summarize_distances(seed_distances);

    const AffineRows ransac = affine_rows(result.ransac_matrix);
    for (const auto& [i, j] : result.matches) {
        // Starts from the original moving node, because result.moved already carries the final
        // transform and would not show what RANSAC's own matrix did.
        const MatchPoint p = apply_affine(ransac, moving[static_cast<size_t>(j)]);
        if (distance(p, fixed[static_cast<size_t>(i)]) <= kCloseUnits * q.unit) q.ransac_inliers++;
    }

    const VerdictSettings& settings = inputs.settings;
    const ModelChoice model{options.model, options.mirror};
    if (inputs.fixed_prepared != nullptr)
        measure_alignment(fixed, fixed_parents, *inputs.fixed_prepared, result.moved, moving_parents, result.matrix,
                          model, settings, true, q.evidence, inputs.threads);
    else
        measure_alignment(fixed, fixed_parents, result.moved, moving_parents, result.matrix, model, settings, true,
                          q.evidence, inputs.threads);
    // A relaxed load is enough: the flag only asks to stop and no other data is read on the
    // strength of it.
    const auto cancelled = [&inputs]() {
        return inputs.cancel != nullptr && inputs.cancel->load(std::memory_order_relaxed);
    };
    if (cancelled()) return q;
    const double moving_radius = cable_radius(moving, moving_parents);
    // Fixed over moving, so a fixed tree twice as large gives 2. A moving tree without extent
    // gives 0 instead of a division by zero.
    q.evidence.trees_size_ratio = moving_radius > 0 ? cable_radius(fixed, fixed_parents) / moving_radius : 0;
    q.agreement = alignment_agreement(q.evidence);
    const AxisReading axes = read_axes(result.matrix, settings.imaging_alike_ratio, settings.imaging_axis_scale);
    if (axes.valid) {
        // The original moving tree is moved again by the similar part alone, since result.moved
        // includes the shear and unequal scales that this comparison must leave out.
        PointSet similar;
        move_by_similar_part(moving, result.matrix, axes.similar, similar);
        q.similarity = cable_similarity(fixed, fixed_parents, similar, moving_parents, settings);
    }
    if (cancelled()) return q;
    // The nearest-node figures over the cable samples, so that they cost no more than the evidence.
    NodePairing pairing;
    if (inputs.fixed_prepared != nullptr)
        nearest_in(result.moved, q.evidence.moved_nodes, inputs.fixed_prepared->nodes, pairing.moved_nearest,
                   pairing.moved_distances);
    else
        nearest_nodes(result.moved, q.evidence.moved_nodes, fixed, pairing.moved_nearest, pairing.moved_distances);
    if (cancelled()) return q;
    // This direction needs a fresh search tree each time, because the prepared one holds the fixed
    // nodes, not the moved ones.
    nearest_nodes(fixed, q.evidence.fixed_nodes, result.moved, pairing.fixed_nearest, pairing.fixed_distances);
    if (cancelled()) return q;
    // Scaled copies serve the shares and summaries, so the limit there is plain kCloseUnits: a
    // distance of 6 at a unit of 4 is 1.5 and counts as close. `pairing` keeps the unscaled
    // distances for the final correspondence.
    const std::vector<double> moved_to_fixed = divided(pairing.moved_distances, q.unit);
    const std::vector<double> fixed_to_moved = divided(pairing.fixed_distances, q.unit);
    q.moved_close = share_within(moved_to_fixed, kCloseUnits);
    q.fixed_close = share_within(fixed_to_moved, kCloseUnits);
    q.moved_to_fixed = summarize_distances(moved_to_fixed);
    q.fixed_to_moved = summarize_distances(fixed_to_moved);
    final_correspondence(fixed, result, pairing, q);

    // The refinement's end and the final pairs come first: without them no
    // figure of the trees can make the result good.
    std::vector<CheckOutcome> checks;
    // An unrefined result gets no convergence check at all, so it is neither credited nor blamed
    // for settling. Reaching the cap is a plain failure, not one by far.
    if (result.refine.ran) {
        q.at_round_cap = result.refine.hit_round_cap;
        checks.push_back(
            {AlignmentCheck::convergence, !q.at_round_cap, false,
             q.at_round_cap
                 ? "refinement: stopped at its cap of " + std::to_string(kRefineRoundCap) + " rounds without settling"
                 : "refinement: settled after " + std::to_string(result.refine.rounds) + " rounds",
             q.at_round_cap});
    }
    const bool has_pairs = !q.final_pairs.empty();
    // Having no pairs is a failure by far, which makes the whole verdict failed whatever the
    // trees' checks say.
    checks.push_back({AlignmentCheck::pairs, has_pairs, !has_pairs,
                      has_pairs ? std::to_string(q.final_pairs.size()) + " final pairs" : "no final pairs",
                      !has_pairs});
    std::vector<CheckOutcome> trees;
    judge_alignment(q.evidence, settings, true, result.refine.ran, trees);
    checks.insert(checks.end(), trees.begin(), trees.end());
    for (const CheckOutcome& c : checks) q.reasons.push_back(c.sentence + (c.passed ? ": passed" : ": failed"));
    // An unmeasured similarity counts as 0, which is below the default similarity thresholds, so
    // such a result can be good only by passing every check.
    const double similarity = q.similarity.measured ? q.similarity.value : 0;
    // The verdict has to be settled before the hint, which depends on it.
    decide_verdict(checks, similarity, inputs, q.verdict, q.main_reason);
    q.hint = verdict_hint(checks, q.verdict, options);
    q.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return q;
}

// Reads the checks once into flags and then takes the first rung that fits: failed, good, good for
// a small tree, aligned, doubtful. Ambiguity is applied last, on top of that.
void decide_verdict(const std::vector<CheckOutcome>& checks, double similarity, const VerdictInputs& inputs,
                    Verdict& verdict, std::string& main)
{
    // The main reason: the first check failed by far, else the first failed.
    const CheckOutcome* first = nullptr;
    // Flags that must hold throughout start true and are cleared by a counterexample; flags that
    // one check can raise start false.
    bool gross = false, placed = true, small = true, narrow = false, confirmed = false, unmirrored = false;
    for (const CheckOutcome& c : checks) {
        // A check can pass for good and still bar the same shape (a scale off the trees' size ratio).
        placed = placed && !c.misplaced;
        confirmed = confirmed || c.confirms;
        unmirrored = unmirrored || c.unmirrored;
        // The flags above are taken from passed checks too; those below concern failed checks
        // only.
        if (c.passed) continue;
        small = small && c.small_pass;
        narrow = narrow || c.check == AlignmentCheck::model_width;
        // `gross` is updated after this test, so the first failure by far can still displace a
        // milder one, and later ones cannot displace it. Failures mild, far, far select the
        // second.
        if (first == nullptr || (c.gross && !gross)) first = &c;
        gross = gross || c.gross;
    }
    main = first == nullptr ? "" : first->sentence;
    const VerdictSettings& s = inputs.settings;
    // A failure by far comes first, so no similarity can rescue it. Otherwise, with the default
    // settings, a small tree at similarity 0.6 is good if confirmed (0.55 asked); if merely
    // unmirrored (0.73 asked) it can at best be aligned.
    if (gross) {
        verdict = Verdict::failed;
    } else if (first == nullptr) {
        verdict = Verdict::good;
    } else if (small && (!narrow || confirmed) &&
               similarity >= (confirmed    ? s.small_confirmed_similarity
                              : unmirrored ? s.small_unmirrored_similarity
                                           : s.small_good_similarity)) {
        // A small tree's noise: every failed check within its widened limit;
        // the model check only where the handedness is told; the similarity
        // asked for falls as the mirror image fits worse.
        verdict = Verdict::good;
        // Checks did fail here, so the sentence chosen above is cleared to keep the main reason of
        // a good verdict empty.
        main = "";
    } else if (placed && similarity >= s.aligned_similarity) {
        verdict = Verdict::aligned;
        // The failed check's sentence is kept at the end of the new one, so the reader still
        // learns what kept the result from being good.
        main = "similarity " + g3(similarity) + " (the same shape needs >= " + g3(s.aligned_similarity) +
               "), not at the noise floor: " + main;
    } else {
        verdict = Verdict::doubtful;
    }
    // Doubtful and failed are already worse than ambiguous, so they keep their verdict and their
    // own reason.
    if (inputs.ambiguous && (verdict == Verdict::good || verdict == Verdict::aligned)) {
        verdict = Verdict::ambiguous;
        main = "another placement scores as well (the report's search names it)";
    }
}

// The match is exact, including case. `name` must not be null, and `verdict` is left untouched
// when nothing matches. A new verdict has to be added to kVerdicts to be readable here.
bool parse_verdict(const char* name, Verdict& verdict)
{
    for (Verdict v : kVerdicts)
        if (std::strcmp(name, verdict_name(v)) == 0) {
            verdict = v;
            return true;
        }
    return false;
}

// Compares positions, so reordering the enumeration would change the answers. Doubtful is below
// aligned (3 > 1), while a verdict is not below itself.
bool verdict_below(Verdict verdict, Verdict least)
{
    // The enumeration lists the verdicts best first.
    return static_cast<int>(verdict) > static_cast<int>(least);
}

// parse_verdict compares against these same texts, so changing one changes what is accepted as
// input as well.
const char* verdict_name(Verdict verdict)
{
    switch (verdict) {
    case Verdict::good: return "good";
    case Verdict::aligned: return "aligned";
    case Verdict::ambiguous: return "ambiguous";
    case Verdict::doubtful: return "doubtful";
    case Verdict::failed: return "failed";
    }
    // Reached only by a value outside the enumeration, which is reported as the worst verdict.
    return "failed";
}

} // namespace morph
