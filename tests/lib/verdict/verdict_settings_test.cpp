// The verdict's settings record: its table in the docs, and the judgement
// just inside and just outside each threshold.
#include "tests/tools/testkit.h"
#include "verdict/alignment_score.h"
#include "verdict/matrix_reading.h"
#include "verdict/registration_quality.h"
#include "verdict/verdict_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <sstream>
#include <string>

namespace
{

using morph::AlignmentCheck;
using morph::AlignmentEvidence;
using morph::VerdictSettings;

// The rows "| `name` | value | why |" of the docs' settings table (the
// search's settings have a table of their own).
std::map<std::string, std::pair<double, std::string>> documented_settings()
{
    const std::string docs = testkit::read_file(std::string(MORPH_SOURCE_DIR) + "/docs/treepair.md");
    std::map<std::string, std::pair<double, std::string>> rows;
    for (const testkit::TableRow& row : testkit::section_table_rows(docs, "### The settings")) {
        char* end = nullptr;
        const double v = std::strtod(row.value.c_str(), &end);
        // Only a value that is a number to its last character counts. Text such as "3 units" stops
        // strtod early and the row is dropped, so a setting written that way is later reported as
        // having no row.
        if (end == row.value.c_str() || *end != '\0') continue;
        // A name that occurs twice keeps its last row and counts once in the size compared at the
        // end.
        rows[row.name] = {v, row.why};
    }
    return rows;
}

TEST(VerdictSettings, DocsTableIsTheRecord)
{
    const VerdictSettings s;
    const auto rows = documented_settings();
    size_t found = 0;
    for (const morph::VerdictSettingField& f : morph::kVerdictSettingFields) {
        SCOPED_TRACE(f.name);
        const auto row = rows.find(f.name);
        // This has to be an ASSERT: the lines below dereference row, which must not be the end
        // iterator.
        ASSERT_NE(row, rows.end()) << "docs/treepair.md has no row for the setting";
        // The equality is exact, so the docs must give the value with enough digits to parse to
        // the same double as the record's default.
        EXPECT_EQ(row->second.first, s.*f.field);
        EXPECT_GT(row->second.second.size(), 10u) << "a row says why";
        found++;
    }
    // No row names a setting the record lacks.
    EXPECT_EQ(found, rows.size());
}

// Evidence that passes every check by far.
AlignmentEvidence passing()
{
    AlignmentEvidence e;
    // The count must lie beyond small_sample. Below it the limits widen, and the threshold table,
    // which expects the plain limits, would fail.
    e.fixed_samples = e.moved_samples = 1000;
    // With a scale of 100 the closeness of 1 set below is a share of 0.01. Tests that aim at a
    // share v set the closeness to v * scale.
    e.fixed_scale = e.moved_scale = e.scale = 100;
    e.fixed_roughness = e.moved_roughness = 10;
    // Equal distances have an RMS equal to their median, so the tail, the RMS over the median, is
    // 1.
    e.moved_distances = e.fixed_distances = {1, 1, 1, 1};
    e.tolerance = 3;
    e.region = 9;
    e.moved_judged = e.moved_close = e.fixed_judged = e.fixed_close = 1;
    e.closeness = 1;
    e.chance_median = 100;
    // This agrees with closeness 1 over chance_median 100, but it is a field of its own: a test
    // that changes the closeness leaves the ratio as it is.
    e.chance_ratio = 0.01;
    e.singular_ratio = 1;
    e.size_ratio = 1;
    e.matrix_scale = e.trees_size_ratio = 1;
    // The residuals are 1, so a shift of v times the residual is simply v, and the ratio of the
    // two refits' residuals starts at 1.
    e.affine_refit = e.model_refit = {true, 0, 1, 3};
    e.model = morph::Model::rigid;
    return e;
}

struct Outcome {
    bool passed, gross;
};

// Runs the judgement with default settings and returns the nth outcome of the given check, counted
// from 0. The outcome list may hold the same check more than once.
Outcome judged(const AlignmentEvidence& e, AlignmentCheck check, bool refined, size_t nth = 0)
{
    std::vector<morph::CheckOutcome> outcomes;
    morph::judge_alignment(e, VerdictSettings(), true, refined, outcomes);
    // The order of the conditions matters: nth is counted down only on outcomes of the wanted
    // check, so other checks do not use it up.
    for (const morph::CheckOutcome& c : outcomes)
        if (c.check == check && nth-- == 0) return {c.passed, c.gross};
    // ADD_FAILURE does not end the test, so a value must still be returned. The recorded failure
    // keeps a missing check from passing for one that is expected to be neither passed nor gross.
    ADD_FAILURE() << "no such check";
    return {false, false};
}

// Each threshold: the figure set just below and just above it (by a share
// of 1e-6), and whether the check passes (or is gross) on either side.
TEST(VerdictSettings, JudgementAtEachThreshold)
{
    const VerdictSettings s;
    const auto tail_of = [](AlignmentEvidence& e, double tail) {
        // Two distances a and one b: the median is a, the RMS sqrt((2 a^2 + b^2) / 3).
        const double b = std::sqrt(3 * tail * tail - 2);
        // For a tail of 2, b is sqrt(10): the mean square is (1 + 1 + 10) / 3 = 4, the RMS 2 and
        // the median 1. The median stays 1 whatever b is, since two of the three distances are 1.
        e.moved_distances = e.fixed_distances = {1, 1, b};
    };
    struct Case {
        const char* what;
        double threshold;
        // The setter gets the threshold already moved to one side and must turn it into evidence
        // whose judged figure is that value, leaving the other figures passing.
        std::function<void(AlignmentEvidence&, double)> set;
        AlignmentCheck check;
        bool refined;
        // The four flags tell the two kinds of limit apart. At a good limit passed flips and gross
        // stays false; at a failed limit the check fails on both sides and only gross flips.
        bool passes_below, gross_below, passes_above, gross_above;
    };
    // Some setters invert the value because the check looks at the inverse figure. For
    // max_roughness the roughness is closeness / v, so that closeness over roughness is v; for
    // max_size_ratio the size ratio is 1 / v, which tests the limit from the small side.
    const Case cases[] = {
        {"good_scale_share", s.good_scale_share, [](AlignmentEvidence& e, double v) { e.closeness = v * e.scale; },
         AlignmentCheck::scale, false, true, false, false, false},
        {"failed_scale_share", s.failed_scale_share, [](AlignmentEvidence& e, double v) { e.closeness = v * e.scale; },
         AlignmentCheck::scale, false, false, false, false, true},
        {"good_chance_ratio", s.good_chance_ratio, [](AlignmentEvidence& e, double v) { e.chance_ratio = v; },
         AlignmentCheck::chance, false, true, false, false, false},
        {"failed_chance_ratio", s.failed_chance_ratio, [](AlignmentEvidence& e, double v) { e.chance_ratio = v; },
         AlignmentCheck::chance, false, false, false, false, true},
        {"covered_share", s.covered_share,
         [](AlignmentEvidence& e, double v) {
             e.moved_judged = v;
             // Half of the fixed tree is too little for it to count as covered, so the moved
             // tree's share alone decides. At 1, as in passing(), the fixed tree would carry the
             // check on both sides.
             e.fixed_judged = 0.5;
         },
         AlignmentCheck::partial, false, false, false, true, false},
        {"covered_close_share", s.covered_close_share,
         [](AlignmentEvidence& e, double v) {
             // The fixed tree is again held at half so that it cannot pass as covered, and the
             // moved tree, judged in full, is decided by its close share.
             e.fixed_judged = 0.5;
             e.moved_close = v;
         },
         AlignmentCheck::partial, false, false, false, true, false},
        {"overlap_share", s.overlap_share, [](AlignmentEvidence& e, double v) { e.fixed_judged = v; },
         AlignmentCheck::partial, false, false, false, true, false},
        {"overlap_close_share", s.overlap_close_share,
         [](AlignmentEvidence& e, double v) {
             // Here neither tree is to pass as well covered by its close points alone on the fixed
             // side: half of it is judged, and the close share of that half is moved across the
             // limit.
             e.fixed_judged = 0.5;
             e.fixed_close = v;
         },
         AlignmentCheck::partial, false, false, false, true, false},
        {"max_tail", s.max_tail, tail_of, AlignmentCheck::tail, false, true, false, false, false},
        {"min_axis_ratio", s.min_axis_ratio, [](AlignmentEvidence& e, double v) { e.singular_ratio = v; },
         AlignmentCheck::matrix, false, false, false, true, false},
        {"failed_axis_ratio", s.failed_axis_ratio, [](AlignmentEvidence& e, double v) { e.singular_ratio = v; },
         AlignmentCheck::matrix, false, false, true, false, false},
        {"max_shear", s.max_shear, [](AlignmentEvidence& e, double v) { e.max_shear = v; }, AlignmentCheck::matrix,
         false, true, false, false, false},
        {"max_size_ratio", s.max_size_ratio, [](AlignmentEvidence& e, double v) { e.size_ratio = 1 / v; },
         AlignmentCheck::matrix, false, true, false, false, false},
        {"max_roughness", s.max_roughness,
         [](AlignmentEvidence& e, double v) { e.fixed_roughness = e.moved_roughness = e.closeness / v; },
         AlignmentCheck::roughness, false, true, false, false, false},
        {"max_refit_shift", s.max_refit_shift,
         [](AlignmentEvidence& e, double v) { e.affine_refit.shift = v * e.affine_refit.residual; },
         AlignmentCheck::model_fit, false, true, false, false, false},
        {"max_refined_refit_shift", s.max_refined_refit_shift,
         [](AlignmentEvidence& e, double v) { e.affine_refit.shift = v * e.affine_refit.residual; },
         AlignmentCheck::model_fit, true, true, false, false, false},
        {"max_narrow_ratio", s.max_narrow_ratio,
         [](AlignmentEvidence& e, double v) { e.model_refit.residual = v * e.affine_refit.residual; },
         AlignmentCheck::model_width, false, true, false, false, false},
        {"absurd_scale_factor", s.absurd_scale_factor,
         [](AlignmentEvidence& e, double v) { e.matrix_scale = v * e.trees_size_ratio; }, AlignmentCheck::absurd, false,
         true, false, false, true},
        {"absurd_scale_factor, shrinking", s.absurd_scale_factor,
         [](AlignmentEvidence& e, double v) { e.matrix_scale = e.trees_size_ratio / v; }, AlignmentCheck::absurd, false,
         true, false, false, true},
        {"min_mirror_ratio", s.min_mirror_ratio,
         [](AlignmentEvidence& e, double v) {
             // passing() supplies no mirror evidence, so it is set here. The result's own residual
             // stays 1 and the mirror image's becomes v; a low ratio means that the mirror image
             // fits much better, which is why the check fails below the limit.
             e.mirror_measured = true;
             e.mirror_own = e.mirror_refit = {true, 0, 1, 3};
             e.mirror_refit.residual = v * e.mirror_own.residual;
         },
         AlignmentCheck::mirror, false, false, false, true, false},
        {"min_affine_samples", s.min_affine_samples,
         [](AlignmentEvidence& e, double v) {
             e.model = morph::Model::affine;
             // The cast drops the fraction, so for a whole limit N the two sides become N - 1 and
             // N samples. The limit itself is therefore enough to pass.
             e.fixed_samples = e.moved_samples = static_cast<int>(v);
         },
         AlignmentCheck::samples, false, false, false, true, false},
        // A zero median is taken at the rounding floor: the tail is the RMS over it.
        {"rounding_share", s.rounding_share,
         [&](AlignmentEvidence& e, double v) {
             // The floor under the median is rounding_share * scale. Distances {0, 0, x} have an
             // RMS of x / sqrt(3), here max_tail * v * scale, so the tail is max_tail * v /
             // rounding_share and crosses max_tail just where v crosses the setting.
             const double rms = s.max_tail * v * e.scale;
             e.moved_distances = e.fixed_distances = {0, 0, rms * std::sqrt(3.0)};
         },
         AlignmentCheck::tail, false, true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool above : {false, true}) {
            // Fresh evidence for each side keeps what a setter changed from leaking into the next
            // judgement.
            AlignmentEvidence e = passing();
            c.set(e, c.threshold * (above ? 1 + 1e-6 : 1 - 1e-6));
            const Outcome o = judged(e, c.check, c.refined);
            EXPECT_EQ(o.passed, above ? c.passes_above : c.passes_below) << (above ? "above" : "below");
            EXPECT_EQ(o.gross, above ? c.gross_above : c.gross_below) << (above ? "above" : "below");
        }
    }
}

// A map whose scale leaves the trees' size ratio by more than the factor
// still passes, but bars the same-shape verdict.
TEST(VerdictSettings, ScaleOffTheSizeRatioBarsTheSameShape)
{
    const VerdictSettings s;
    for (const double side : {1 - 1e-6, 1 + 1e-6}) {
        AlignmentEvidence e = passing();
        // The trees' size ratio is 1 in passing(), so the matrix scale is itself the factor by
        // which the two differ.
        e.matrix_scale = s.aligned_scale_factor * side;
        std::vector<morph::CheckOutcome> outcomes;
        morph::judge_alignment(e, s, false, false, outcomes);
        for (const morph::CheckOutcome& c : outcomes)
            if (c.check == AlignmentCheck::absurd) {
                EXPECT_TRUE(c.passed);
                // The mark is separate from passed: a result with no failed check can still be
                // good, while one with a failed check can no longer be called aligned.
                EXPECT_EQ(c.misplaced, side > 1);
            }
    }
}

// From min_widened_samples samples up to small_sample, the scale check's
// good limit widens by the square root of the shortfall.
TEST(VerdictSettings, SmallSampleWidensTheScaleCheck)
{
    const VerdictSettings s;
    const int fewest = static_cast<int>(s.min_widened_samples);
    // The limit grows with the square root: if small_sample were four times the fewest samples,
    // the good limit would double.
    const double widened = s.good_scale_share * std::sqrt(s.small_sample / fewest);
    // The last two cases sit just outside the range. One sample below it the widening is dropped
    // rather than increased, and at small_sample its factor is 1, so a share a hair over the plain
    // limit fails in both.
    const struct {
        int samples;
        double share;
        bool passes;
    } cases[] = {
        {fewest, widened * (1 - 1e-6), true},
        {fewest, widened * (1 + 1e-6), false},
        {fewest - 1, s.good_scale_share * (1 + 1e-6), false},
        {static_cast<int>(s.small_sample), s.good_scale_share * (1 + 1e-6), false},
    };
    for (const auto& c : cases) {
        AlignmentEvidence e = passing();
        // Both counts are set, so the case does not depend on which tree's count the check goes
        // by.
        e.fixed_samples = e.moved_samples = c.samples;
        e.closeness = c.share * e.scale;
        EXPECT_EQ(judged(e, AlignmentCheck::scale, false).passed, c.passes) << c.samples << " " << c.share;
    }
}

// A refit beyond aligned_refit_shift residuals bars the same shape.
TEST(VerdictSettings, RefitBeyondTheSameShapeLimit)
{
    const VerdictSettings s;
    for (const double side : {1 - 1e-6, 1 + 1e-6}) {
        AlignmentEvidence e = passing();
        // The shift is given in units of the refit's residual, as the limit is. Only the misplaced
        // mark is tested here, not whether the check passes.
        e.affine_refit.shift = s.aligned_refit_shift * side * e.affine_refit.residual;
        std::vector<morph::CheckOutcome> outcomes;
        morph::judge_alignment(e, s, false, true, outcomes);
        for (const morph::CheckOutcome& c : outcomes)
            if (c.check == AlignmentCheck::model_fit) {
                EXPECT_EQ(c.misplaced, side > 1);
            }
    }
}

// A tail beyond aligned_tail bars the same shape; a mirror image refitted
// closer than min_mirror_ratio of the result's own residual does too.
TEST(VerdictSettings, TailAndMirrorBarTheSameShape)
{
    const VerdictSettings s;
    for (const double side : {1 - 1e-6, 1 + 1e-6}) {
        AlignmentEvidence e = passing();
        // The same construction as in the threshold table: distances 1, 1 and b have median 1 and
        // the RMS asked for, here aligned_tail * side.
        const double b = std::sqrt(3 * (s.aligned_tail * side) * (s.aligned_tail * side) - 2);
        e.moved_distances = e.fixed_distances = {1, 1, b};
        e.mirror_measured = true;
        e.mirror_own = e.mirror_refit = {true, 0, 1, 3};
        // The result's own residual is 1, so this value is directly the ratio that the check
        // compares with its limit.
        e.mirror_refit.residual = s.min_mirror_ratio * side;
        std::vector<morph::CheckOutcome> outcomes;
        morph::judge_alignment(e, s, true, false, outcomes);
        // One side value moves both figures, but their limits point opposite ways: the tail is
        // misplaced above its limit and the mirror check below its own. So on each side exactly
        // one of the two is expected to bar the same shape.
        for (const morph::CheckOutcome& c : outcomes) {
            if (c.check == AlignmentCheck::tail) {
                EXPECT_EQ(c.misplaced, side > 1) << c.sentence;
            }
            if (c.check == AlignmentCheck::mirror) {
                EXPECT_EQ(c.misplaced, side < 1) << c.sentence;
            }
        }
    }
}

// A small tree's mirror check: its limit divided by the small-sample
// widening; its mirror image refitted at least small_mirror_ratio of its own
// residual tells its handedness, and then the small-tree rule takes the
// model check within its widened limit and the lower similarity cut; one at
// least small_unmirrored_ratio takes a cut between the two, the model check not.
TEST(VerdictSettings, SmallTreeHandednessAtItsBounds)
{
    const VerdictSettings s;
    const int n = 50;
    // The widening for 50 samples; a small_sample of 200, for example, would make it 2. The count
    // must also be one at which the small-sample rules apply, or the bounds below would not move.
    const double w = std::sqrt(s.small_sample / n);
    // Judges a tree of n samples whose mirror image, refitted, leaves the given ratio of its own
    // residual, and returns the mirror check's whole outcome, since the tests below read three
    // different marks of it.
    const auto mirror_outcome = [&](double ratio) {
        AlignmentEvidence e = passing();
        e.fixed_samples = e.moved_samples = n;
        e.mirror_measured = true;
        e.mirror_own = e.mirror_refit = {true, 0, 1, 3};
        e.mirror_refit.residual = ratio;
        std::vector<morph::CheckOutcome> outcomes;
        morph::judge_alignment(e, s, true, false, outcomes);
        for (const morph::CheckOutcome& c : outcomes)
            if (c.check == AlignmentCheck::mirror) return c;
        ADD_FAILURE() << "no mirror check";
        return morph::CheckOutcome{};
    };
    // This limit is a lower bound, so widening it means dividing by w: a small tree passes at a
    // smaller ratio than a large one.
    EXPECT_TRUE(mirror_outcome(s.min_mirror_ratio / w * (1 + 1e-6)).passed);
    EXPECT_FALSE(mirror_outcome(s.min_mirror_ratio / w * (1 - 1e-6)).passed);
    // The two marks have plain limits, not divided by w, and each is tested alone: confirms says
    // that the handedness is told, unmirrored is the weaker finding.
    EXPECT_TRUE(mirror_outcome(s.small_mirror_ratio * (1 + 1e-6)).confirms);
    EXPECT_FALSE(mirror_outcome(s.small_mirror_ratio * (1 - 1e-6)).confirms);
    EXPECT_TRUE(mirror_outcome(s.small_unmirrored_ratio * (1 + 1e-6)).unmirrored);
    EXPECT_FALSE(mirror_outcome(s.small_unmirrored_ratio * (1 - 1e-6)).unmirrored);

    // The model check of a small tree: within its widened limit just inside it.
    for (const double side : {1 - 1e-6, 1 + 1e-6}) {
        AlignmentEvidence e = passing();
        e.fixed_samples = e.moved_samples = n;
        // The ratio of the model's residual to the affine one is placed at the widened limit. Just
        // inside it the check carries small_pass, the mark that decide_verdict needs to overlook
        // the failure.
        e.model_refit.residual = s.max_narrow_ratio * w * side * e.affine_refit.residual;
        std::vector<morph::CheckOutcome> outcomes;
        morph::judge_alignment(e, s, true, false, outcomes);
        for (const morph::CheckOutcome& c : outcomes)
            if (c.check == AlignmentCheck::model_width) {
                EXPECT_EQ(c.small_pass, side < 1) << c.sentence;
            }
    }

    // The outcomes are built by hand so that decide_verdict is tested apart from the judgement.
    // Both scale and narrow are failed checks with small_pass set, while told and unmirrored are
    // passed mirror checks that differ only in their mark.
    morph::CheckOutcome scale{AlignmentCheck::scale, false, false, "scale", true};
    scale.small_pass = true;
    morph::CheckOutcome narrow{AlignmentCheck::model_width, false, false, "model", false};
    narrow.small_pass = true;
    morph::CheckOutcome told{AlignmentCheck::mirror, true, false, "mirror", false};
    told.confirms = true;
    morph::CheckOutcome unmirrored{AlignmentCheck::mirror, true, false, "mirror", false};
    unmirrored.unmirrored = true;
    const double cut = s.small_confirmed_similarity, unmirrored_cut = s.small_unmirrored_similarity;
    // Similarity cannot make up for a missing mark: with narrow failed, even 1.0 stays doubtful
    // unless the mirror check confirms. The cuts are inclusive, so a similarity exactly at one is
    // good and a millionth below it doubtful.
    const struct {
        std::vector<morph::CheckOutcome> checks;
        double similarity;
        morph::Verdict verdict;
    } verdicts[] = {
        {{scale, told}, cut, morph::Verdict::good},
        {{scale, told}, cut * (1 - 1e-6), morph::Verdict::doubtful},
        {{scale, narrow, told}, cut, morph::Verdict::good},
        {{scale, narrow}, 1.0, morph::Verdict::doubtful},
        {{scale}, s.small_good_similarity, morph::Verdict::good},
        {{scale, unmirrored}, unmirrored_cut, morph::Verdict::good},
        {{scale, unmirrored}, unmirrored_cut * (1 - 1e-6), morph::Verdict::doubtful},
        {{scale, narrow, unmirrored}, 1.0, morph::Verdict::doubtful},
    };
    for (const auto& v : verdicts) {
        morph::Verdict verdict;
        std::string main;
        // The default inputs must carry the same settings as s, since the cuts in the table are
        // taken from s and the verdict is decided with those in the inputs.
        morph::decide_verdict(v.checks, v.similarity, morph::VerdictInputs(), verdict, main);
        EXPECT_EQ(morph::verdict_name(verdict), std::string(morph::verdict_name(v.verdict)))
            << v.similarity << " " << v.checks.size();
    }
}

// A small tree's refinement is judged with the looser refit limit.
TEST(VerdictSettings, SmallSampleLoosensTheRefinedRefit)
{
    const VerdictSettings s;
    for (const int below : {1, 0}) {
        AlignmentEvidence e = passing();
        e.fixed_samples = e.moved_samples = static_cast<int>(s.small_sample) - below;
        // A shift of 1.5 residuals must lie between the strict limit for refined results and the
        // looser one, so moving either limit past 1.5 breaks this test. One sample below
        // small_sample it passes, at small_sample it fails.
        e.affine_refit.shift = 1.5 * e.affine_refit.residual;
        EXPECT_EQ(judged(e, AlignmentCheck::model_fit, true).passed, below == 1) << e.moved_samples;
    }
}

// Imaging anisotropy: one axis scaled apart from two alike ones, within the bound.
TEST(VerdictSettings, ImagingAxisAtItsBounds)
{
    const VerdictSettings s;
    // The matrix only scales along the axes, so a, b and c are the axis scales themselves; the
    // shift of 5 along x should have no influence on them.
    const auto imaging = [&](double a, double b, double c) {
        const double m[4][4] = {{a, 0, 0, 5}, {0, b, 0, 0}, {0, 0, c, 0}, {0, 0, 0, 1}};
        return morph::read_axes(m, s.imaging_alike_ratio, s.imaging_axis_scale);
    };
    EXPECT_TRUE(imaging(1, 1, s.imaging_axis_scale * (1 + 1e-6)).imaging);
    EXPECT_FALSE(imaging(1, 1, s.imaging_axis_scale * (1 - 1e-6)).imaging);
    // The reciprocal shows that an axis squashed by the factor counts just as one stretched by it.
    EXPECT_TRUE(imaging(1, 1, 1 / (s.imaging_axis_scale * (1 + 1e-6))).imaging);
    // The axis at 0.5 is off the others by about a factor of 2, enough to stand apart, so these
    // two lines turn only on whether the scales 1 and b are alike enough.
    EXPECT_TRUE(imaging(1, s.imaging_alike_ratio * (1 + 1e-6), 0.5).imaging);
    EXPECT_FALSE(imaging(1, s.imaging_alike_ratio * (1 - 1e-6), 0.5).imaging);
}

// The same-shape cut: aligned just at it, doubtful below; never good or
// aligned when the search is ambiguous; a misplacement is never aligned.
TEST(VerdictSettings, SimilarityCutAndAmbiguity)
{
    const morph::VerdictInputs inputs;
    // The last flag is the misplaced mark. rough fails without it and may still be aligned; scale
    // fails with it; off_scale passes but carries it.
    const morph::CheckOutcome rough{AlignmentCheck::roughness, false, false, "roughness", false};
    const morph::CheckOutcome scale{AlignmentCheck::scale, false, false, "scale", true};
    const morph::CheckOutcome ok{AlignmentCheck::chance, true, false, "chance", false};
    const morph::CheckOutcome off_scale{AlignmentCheck::absurd, true, false, "matrix scale", true};
    const double cut = inputs.settings.aligned_similarity;
    // With no failed check the result is good even at similarity 0 and despite off_scale. Once
    // something has failed, aligned needs the similarity cut and no misplaced outcome. Ambiguity
    // replaces good and aligned but does not lift a doubtful result.
    struct Case {
        std::vector<morph::CheckOutcome> checks;
        double similarity;
        bool ambiguous;
        morph::Verdict verdict;
    } cases[] = {
        {{ok, rough}, cut, false, morph::Verdict::aligned},
        {{ok, rough}, cut * (1 - 1e-6), false, morph::Verdict::doubtful},
        {{ok, scale}, 1.0, false, morph::Verdict::doubtful},
        {{off_scale, rough}, 1.0, false, morph::Verdict::doubtful},
        {{off_scale}, 1.0, false, morph::Verdict::good},
        {{ok}, 0.0, false, morph::Verdict::good},
        {{ok}, 1.0, true, morph::Verdict::ambiguous},
        {{ok, rough}, 1.0, true, morph::Verdict::ambiguous},
        {{ok, scale}, 1.0, true, morph::Verdict::doubtful},
    };
    for (const Case& c : cases) {
        morph::VerdictInputs in;
        in.ambiguous = c.ambiguous;
        morph::Verdict verdict;
        std::string main;
        morph::decide_verdict(c.checks, c.similarity, in, verdict, main);
        EXPECT_EQ(morph::verdict_name(verdict), std::string(morph::verdict_name(c.verdict)))
            << c.similarity << " " << c.ambiguous;
        // The main reason names what kept the result from being good, so it is empty for good and
        // for no other verdict, aligned and ambiguous included.
        EXPECT_EQ(main.empty(), verdict == morph::Verdict::good) << main;
    }
}

} // namespace

namespace
{

// The small-tree rule: each of the scale, chance and refit checks is within
// its small-sample widening just inside it, from small_good_min_samples up;
// with every failed check so, the result is good at the similarity's cut.
TEST(VerdictSettings, SmallTreeRuleAtItsBounds)
{
    const VerdictSettings s;
    const int fewest = static_cast<int>(s.small_good_min_samples);
    // The last case is inside the widened limits but one sample short of small_good_min_samples,
    // where the rule does not apply at all.
    const struct {
        int samples;
        double side; // of the widened limit
        bool small_pass;
    } cases[] = {
        {fewest + 5, 1 - 1e-6, true}, {fewest + 5, 1 + 1e-6, false}, {50, 1 - 1e-6, true},
        {50, 1 + 1e-6, false},        {fewest - 1, 1 - 1e-6, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.samples) + " samples, " + std::to_string(c.side));
        AlignmentEvidence e = passing();
        e.fixed_samples = e.moved_samples = c.samples;
        // The side is folded into the factor, so a single w places all three figures just inside
        // or just outside their own widened limits.
        const double w = std::sqrt(s.small_sample / c.samples) * c.side;
        e.closeness = s.good_scale_share * w * e.scale;
        e.chance_ratio = s.good_chance_ratio * w;
        e.affine_refit.shift = s.max_refit_shift * w * e.affine_refit.residual;
        std::vector<morph::CheckOutcome> outcomes;
        morph::judge_alignment(e, s, false, true, outcomes);
        for (const morph::CheckOutcome& o : outcomes) {
            // One set of evidence serves three checks, so the others are left out here. The scale
            // check can pass outright because its good limit widens by itself for some sample
            // counts.
            const bool widened = o.check == AlignmentCheck::scale || o.check == AlignmentCheck::chance ||
                                 o.check == AlignmentCheck::model_fit;
            // A figure beyond the failed limit, or passed outright, leaves nothing to widen.
            if (!widened || o.gross || o.passed) continue;
            EXPECT_EQ(o.small_pass, c.small_pass) << o.sentence;
        }
    }
    morph::CheckOutcome small{AlignmentCheck::scale, false, false, "scale", true};
    small.small_pass = true;
    const morph::CheckOutcome rough{AlignmentCheck::roughness, false, false, "roughness", false};
    const double cut = s.small_good_similarity;
    // The rule needs small_pass on every failed check: rough has none, so the last case stays
    // doubtful even at a similarity of 1.
    const struct {
        std::vector<morph::CheckOutcome> checks;
        double similarity;
        morph::Verdict verdict;
    } verdicts[] = {
        {{small}, cut, morph::Verdict::good},
        {{small}, cut * (1 - 1e-6), morph::Verdict::doubtful},
        {{small, rough}, 1.0, morph::Verdict::doubtful},
    };
    for (const auto& v : verdicts) {
        morph::Verdict verdict;
        std::string main;
        morph::decide_verdict(v.checks, v.similarity, morph::VerdictInputs(), verdict, main);
        EXPECT_EQ(morph::verdict_name(verdict), std::string(morph::verdict_name(v.verdict))) << v.similarity;
    }
}

} // namespace
