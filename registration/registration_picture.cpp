/*
 * Gathers what the drawing of a finished registration needs and hands it to
 * picture::draw_registration, whose result is returned as it is. Both trees, the moved points, the
 * final pairs and a caption built from the quality figures go into one call.
 */
#include "registration/registration_picture.h"

#include "picture/render.h"
#include "picture/tree_pictures.h"

#include <QFileInfo>

namespace morph
{

bool write_registration_picture(const NeuronTree& fixed, const NeuronTree& moving, const PointSet& moved,
                                const RegistrationQuality& quality, const std::string& name, RunContext& run)
{
    // Only the last part of the path is used as the name: trees/a.swc becomes a.swc.
    const picture::NamedTree fixed_tree{QFileInfo(fixed.filePath).fileName(), fixed.listNeuron};
    const picture::NamedTree moving_tree{QFileInfo(moving.filePath).fileName(), moving.listNeuron};
    std::vector<picture::Point3> points;
    points.reserve(moved.size());
    // Order and count stay those of moved, so that a node's index still finds its point.
    for (const Coord3D_PCM& p : moved) points.push_back({p.x, p.y, p.z});
    picture::RegistrationCaption caption;
    caption.verdict = QStringLiteral("verdict: %1").arg(verdict_name(quality.verdict));
    if (!quality.main_reason.empty())
        caption.verdict += QStringLiteral(" (%1)").arg(QString::fromStdString(quality.main_reason));
    // Without a measurement the caption's similarity stays at its default; otherwise it has two
    // decimals, 0.876 giving "similarity 0.88".
    if (quality.similarity.measured)
        caption.similarity = QStringLiteral("similarity %1").arg(quality.similarity.value, 0, 'f', 2);
    return picture::draw_registration(fixed_tree, moving_tree, points, quality.final_pairs, picture::PictureOptions{},
                                      name, run, caption);
}

} // namespace morph
