#include "registration/model_ladder.h"

#include "correspondence/affine_transform.h"
#include "correspondence/corrset_refine.h"
#include "support/newmat_guard.h"

#include <cmath>

namespace morph
{

namespace
{

void to_plain(const NEWMAT::Matrix& m, double out[4][4])
{
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) out[r][c] = m(r + 1, c + 1);
}

double det3(const double a[3][3])
{
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

double mean_scale(const NEWMAT::Matrix& m)
{
    double L[3][3];
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) L[r][c] = m(r + 1, c + 1);
    return std::cbrt(std::fabs(det3(L)));
}

Coord3D_PCM centroid(const PointSet& points)
{
    Coord3D_PCM c;
    for (const Coord3D_PCM& p : points) {
        c.x += p.x;
        c.y += p.y;
        c.z += p.z;
    }
    const double n = static_cast<double>(points.size());
    c.x /= n;
    c.y /= n;
    c.z /= n;
    return c;
}

// Whether a wider rung's result replaces the narrower one's. A result that
// shrinks the tree must match it and score no lower; otherwise a good
// verdict wins, and between two results that are not good the higher score.
bool keep_wider(const AlignmentScore& narrow, const AlignmentScore& wide, bool shrinks)
{
    if (shrinks) return wide.good && wide.score >= narrow.score;
    if (wide.good || narrow.good) return wide.good;
    return wide.score > narrow.score;
}

} // namespace

AlignmentScore score_matrix(const TreePair& trees, const NEWMAT::Matrix& matrix)
{
    PointSet moved;
    apply_affine(matrix, trees.moving, moved);
    double plain[4][4];
    to_plain(matrix, plain);
    return score_alignment(trees.fixed, trees.fixed_parents, moved, trees.moving_parents, plain);
}

bool refine_through_ladder(const TreePair& trees, const TreePair& fit_on, const NEWMAT::Matrix& start,
                           const LadderSettings& settings, RunContext& run, LadderResult& result)
{
    const NewmatLock lock(newmat_mutex());
    result = LadderResult();
    double R[3][3], d_scale;
    if (!orthogonal_part(start, R, d_scale) || fit_on.moving.empty()) return false;
    if (!settings.keep_start_scale) d_scale = 1;
    // An affine map may mirror already; so may its narrower rungs when the
    // start does.
    const bool b_mirror = settings.model.b_mirror || (settings.model.model == Model::affine && det3(R) < 0);

    // The rigid rung fits at the start's scale: on the moving points scaled
    // by it, where the map is rigid, and scaled back afterwards.
    PointSet scaled(fit_on.moving.size());
    for (size_t i = 0; i < scaled.size(); i++) {
        scaled[i].x = d_scale * fit_on.moving[i].x;
        scaled[i].y = d_scale * fit_on.moving[i].y;
        scaled[i].z = d_scale * fit_on.moving[i].z;
    }
    const Coord3D_PCM c = centroid(fit_on.moving);
    PointSet centre_moved;
    apply_affine(start, PointSet{c}, centre_moved);
    const double c_scaled[3] = {d_scale * c.x, d_scale * c.y, d_scale * c.z};
    const double image[3] = {centre_moved[0].x, centre_moved[0].y, centre_moved[0].z};
    NEWMAT::Matrix rigid(4, 4);
    rigid = 0.0;
    for (int r = 0; r < 3; r++) {
        double t = image[r];
        for (int k = 0; k < 3; k++) {
            rigid(r + 1, k + 1) = R[r][k];
            t -= R[r][k] * c_scaled[k];
        }
        rigid(r + 1, 4) = t;
    }
    rigid(4, 4) = 1;

    TrimmedICPStats stats;
    // A refused refinement keeps its start, which is still a result to score.
    RunContext rung_run = run;
    q_affine_refine_trimmedICP(fit_on.fixed, scaled, rigid, stats, ModelChoice{Model::rigid, b_mirror}, rung_run);
    result.rounds += stats.n_rounds;
    for (int r = 1; r <= 3; r++)
        for (int k = 1; k <= 3; k++) rigid(r, k) *= d_scale;
    result.matrix = rigid;
    result.score = score_matrix(trees, rigid);
    result.rung = Model::rigid;

    const Model wider[] = {Model::similarity, Model::affine};
    for (Model model : wider) {
        if (settings.model.model == Model::rigid || (model == Model::affine && settings.model.model != Model::affine))
            break;
        NEWMAT::Matrix fit = result.matrix;
        rung_run = run;
        q_affine_refine_trimmedICP(fit_on.fixed, fit_on.moving, fit, stats, ModelChoice{model, b_mirror}, rung_run);
        result.rounds += stats.n_rounds;
        const AlignmentScore score = score_matrix(trees, fit);
        const bool shrinks = mean_scale(fit) < kShrinkRefused * mean_scale(result.matrix);
        if (!keep_wider(result.score, score, shrinks)) {
            if (shrinks) result.refused_shrink = true;
            continue;
        }
        result.matrix = fit;
        result.score = score;
        result.rung = model;
    }
    return true;
}

} // namespace morph
