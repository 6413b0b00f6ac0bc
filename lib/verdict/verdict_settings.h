// Every threshold of the verdict in one record, each with why it has its
// value, so that the judgement, its table in the docs and its tests read the
// same figures. The defaults were calibrated on the verdict calibration and
// the real-pair benches.
#ifndef VERDICT_VERDICT_SETTINGS_H
#define VERDICT_VERDICT_SETTINGS_H

namespace morph
{

struct VerdictSettings {
    // Scale: the result's closeness over the trees' scale (what an unrelated
    // placement leaves). Right copies stay below 0.05, the nearest wrong ones above 0.2.
    double good_scale_share = 0.12;
    // Beyond this share the placement is wrong by far: failed.
    double failed_scale_share = 0.35;
    // Chance: the closeness over chance's lower quartile; right results stay below 0.1.
    double good_chance_ratio = 0.25;
    // Beyond this a placement is hardly better than a random turn: failed.
    double failed_chance_ratio = 0.6;
    // Partial rule: the tree that lies most where the other has cable lies
    // there almost whole ...
    double covered_share = 0.8;
    // ... and mostly close (jitter leaves about 95 % within the tolerance) ...
    double covered_close_share = 0.9;
    // ... and of the other tree at least a part lies there (less for a partial tracing) ...
    double overlap_share = 0.15;
    // ... at least half of it close (the rest: branches the partial tracing lacks).
    double overlap_close_share = 0.5;
    // Tail: RMS over median distance; noise about the cable leaves about 1.2.
    double max_tail = 2.0;
    // Matrix: smallest over largest axis once an imaging axis scale is taken
    // off; tracings of one neuron fit within 0.6.
    double min_axis_ratio = 0.4;
    // Below this an axis is squashed flat: failed.
    double failed_axis_ratio = 0.1;
    // Largest shear term; right fits stay below 0.2.
    double max_shear = 0.5;
    // The moved tree's size over the fixed tree's, either way.
    double max_size_ratio = 3.0;
    // Roughness: the closeness at most this many of the rougher tracing's own noise and bends.
    double max_roughness = 1.0;
    // Refit: a refit moves the tree by at most this many of its residuals ...
    double max_refit_shift = 2.0;
    // ... a refinement's result, a fixed point of its own refits, by fewer.
    double max_refined_refit_shift = 1.0;
    // Model width: the model leaves at most this many affine residuals.
    double max_narrow_ratio = 1.5;
    // Imaging anisotropy: one axis scaled 0.25 to 1 (either way round, so
    // 0.25 to 4), with a margin for the fit's noise ...
    double imaging_axis_scale = 0.2;
    // ... the other two alike within this ratio (tissue shrinks along z only).
    double imaging_alike_ratio = 0.85;
    // Absurd: the matrix's scale against the trees' size ratio, beyond this
    // factor either way (its determinant beyond the factor cubed): failed.
    double absurd_scale_factor = 10.0;
    // Same shape: a placement of one shape keeps the trees' size ratio within
    // this factor (same-type pairs stay within 1.17); a map that does not
    // follow it (a rigid map of trees 1.25 apart) is no same-shape placement.
    double aligned_scale_factor = 1.2;
    // Same shape: a refit moves the placement by at most this many residuals
    // (same-type pairs placed right 1.16 at most; rigid maps of scaled or
    // sheared copies 1.24 to 1.88).
    double aligned_refit_shift = 1.5;
    // Same shape: a tail beyond this is a part placed far off, no same-shape
    // placement (same-type pairs placed right 2.0 at most, variants 3.4;
    // mirrored 30-node pieces placed without --mirror 6.6 and 6.9).
    double aligned_tail = 4.0;
    // Tolerance: this many refit residuals (a right result leaves its nodes
    // within about two) ...
    double tolerance_residuals = 3.0;
    // ... at least this share of the scale (exact copies leave none) ...
    double min_tolerance_share = 1e-3;
    // ... widened for small samples by sqrt(small_sample / samples): a refit
    // of 12 parameters to a few dozen nodes leaves less than their noise.
    double small_sample = 200;
    // The scale check's good limit widens by the same factor from this many
    // samples up: a right 45-node copy at jitter 0.15 lies at up to 0.15 of
    // its scale, wrong placements of 5 to 9 nodes at 0.11 to 0.23.
    double min_widened_samples = 30;
    // Nodes within this many tolerances of the other cable are judged.
    double region_tolerances = 3.0;
    // A median below this share of the scale is rounding, not a distance: the
    // ratios take it as this floor.
    double rounding_share = 1e-9;
    // Similarity: the cut between a same-shape placement (`aligned`) and
    // `doubtful`; on the real pairs same-type neurons placed right score
    // 0.47 and up, wrong placements 0.37 and below, other types 0.33, a
    // mirror image placed without --mirror 0.43.
    double aligned_similarity = 0.44;
    // Small trees: below small_sample samples the scale, chance and refit
    // checks also pass within their limits widened by sqrt(small_sample /
    // samples) when the similarity is at least this. Right 20-60-node copies
    // at jitter up to 0.15 score 0.4-0.98 and lie up to 0.45 of their scale
    // off; wrong placements of them (mirrors, unrelated pieces, turns) score
    // 0.73 at most.
    double small_good_similarity = 0.75;
    // ... from this many samples up: a mirror of a 15-node piece scores as
    // high as its right placement.
    double small_good_min_samples = 20;
    // Mirror: the result's mirror image, refitted, leaves at least this many
    // of the result's own residuals (divided by the small-sample widening):
    // mirror images of 1,500-node neurons placed without --mirror leave 0.04
    // to 0.15 (22 of 28 runs; the rest 0.6 to 0.9 at similarities of 0.25 to
    // 0.43), right placements 1.04 and more; small pieces overlap (right
    // 20-60-node placements 0.48 and up, their mirrors up to 1.24).
    double min_mirror_ratio = 0.5;
    // An affine result is good or aligned on at least this many samples:
    // twice the four nodes an affine map fits exactly (5-node affine
    // placements, right or wrong, pass every other check alike).
    double min_affine_samples = 8;
    // Small trees whose mirror image, refitted, leaves at least this many of
    // their own residuals tell their handedness: right 20-60-node placements
    // 1.26 at the median, mirrors of them 1.24 at most ...
    double small_mirror_ratio = 1.3;
    // ... and are good within their widened limits (the model check's too)
    // from this similarity up (wrong placements above the ratio score 0.5 at most).
    double small_confirmed_similarity = 0.55;
    // Small trees whose mirror image, refitted, fits about as well or worse
    // (at least this many of their own residuals): 87 % of right 20-60-node
    // placements (1.33 at the median), 21 % of mirror placements (0.76) ...
    double small_unmirrored_ratio = 0.9;
    // ... are good within their widened limits (not the model check's) from
    // this similarity up: wrong placements there score 0.72 at most, right
    // ones 0.33 to 0.98.
    double small_unmirrored_similarity = 0.73;
    // The similarity's kernel width and sample spacing, as shares of the
    // geometric mean of the two trees' RMS radii.
    double similarity_width = 0.12;
    double similarity_spacing = 0.01;
};

// Each setting by its name, so that the docs' table and the tests can read
// the record field by field.
struct VerdictSettingField {
    const char* name;
    double VerdictSettings::*field;
};

inline constexpr VerdictSettingField kVerdictSettingFields[] = {
    {"good_scale_share", &VerdictSettings::good_scale_share},
    {"failed_scale_share", &VerdictSettings::failed_scale_share},
    {"good_chance_ratio", &VerdictSettings::good_chance_ratio},
    {"failed_chance_ratio", &VerdictSettings::failed_chance_ratio},
    {"covered_share", &VerdictSettings::covered_share},
    {"covered_close_share", &VerdictSettings::covered_close_share},
    {"overlap_share", &VerdictSettings::overlap_share},
    {"overlap_close_share", &VerdictSettings::overlap_close_share},
    {"max_tail", &VerdictSettings::max_tail},
    {"min_axis_ratio", &VerdictSettings::min_axis_ratio},
    {"failed_axis_ratio", &VerdictSettings::failed_axis_ratio},
    {"max_shear", &VerdictSettings::max_shear},
    {"max_size_ratio", &VerdictSettings::max_size_ratio},
    {"max_roughness", &VerdictSettings::max_roughness},
    {"max_refit_shift", &VerdictSettings::max_refit_shift},
    {"max_refined_refit_shift", &VerdictSettings::max_refined_refit_shift},
    {"max_narrow_ratio", &VerdictSettings::max_narrow_ratio},
    {"imaging_axis_scale", &VerdictSettings::imaging_axis_scale},
    {"imaging_alike_ratio", &VerdictSettings::imaging_alike_ratio},
    {"absurd_scale_factor", &VerdictSettings::absurd_scale_factor},
    {"aligned_scale_factor", &VerdictSettings::aligned_scale_factor},
    {"aligned_refit_shift", &VerdictSettings::aligned_refit_shift},
    {"aligned_tail", &VerdictSettings::aligned_tail},
    {"tolerance_residuals", &VerdictSettings::tolerance_residuals},
    {"min_tolerance_share", &VerdictSettings::min_tolerance_share},
    {"small_sample", &VerdictSettings::small_sample},
    {"min_widened_samples", &VerdictSettings::min_widened_samples},
    {"region_tolerances", &VerdictSettings::region_tolerances},
    {"rounding_share", &VerdictSettings::rounding_share},
    {"aligned_similarity", &VerdictSettings::aligned_similarity},
    {"small_good_similarity", &VerdictSettings::small_good_similarity},
    {"small_good_min_samples", &VerdictSettings::small_good_min_samples},
    {"min_mirror_ratio", &VerdictSettings::min_mirror_ratio},
    {"min_affine_samples", &VerdictSettings::min_affine_samples},
    {"small_mirror_ratio", &VerdictSettings::small_mirror_ratio},
    {"small_confirmed_similarity", &VerdictSettings::small_confirmed_similarity},
    {"small_unmirrored_ratio", &VerdictSettings::small_unmirrored_ratio},
    {"small_unmirrored_similarity", &VerdictSettings::small_unmirrored_similarity},
    {"similarity_width", &VerdictSettings::similarity_width},
    {"similarity_spacing", &VerdictSettings::similarity_spacing},
};

} // namespace morph

#endif
