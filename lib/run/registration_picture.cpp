/*
 * Gathers the trees, the moved points and the judged quality into the picture module's own types
 * and hands them to draw_registration, whose result is returned unchanged. The caption has the
 * verdict in each picture, while the main reason, the other placement and the similarity join it
 * only when there is one to show.
 */
#include "run/registration_picture.h"

#include "correspondence/affine_transform.h"
#include "picture/render.h"
#include "picture/tree_pictures.h"
#include "run/tree_points.h"

#include <QFileInfo>

namespace morph
{

bool write_registration_picture(const NeuronTree& fixed, const NeuronTree& moving, const PointSet& moved,
                                const RegistrationQuality& quality, const Ambiguity& ambiguity, const std::string& name,
                                RunContext& run)
{
    const picture::NamedTree fixed_tree{QFileInfo(fixed.file_path).fileName(), fixed.nodes};
    const picture::NamedTree moving_tree{QFileInfo(moving.file_path).fileName(), moving.nodes};
    std::vector<picture::Point3> points;
    points.reserve(moved.size());
    for (const MatchPoint& p : moved) points.push_back({p.x, p.y, p.z});
    picture::RegistrationCaption caption;
    caption.verdict = QStringLiteral("verdict: %1").arg(verdict_name(quality.verdict));
    if (!quality.main_reason.empty())
        caption.verdict += QStringLiteral(" (%1)").arg(QString::fromStdString(quality.main_reason));
    if (ambiguity.ambiguous) {
        // The moving nodes as read, moved by the other placement.
        PointSet other;
        // The matrix applies to the moving nodes as read; starting from moved would stack it on
        // the transform already applied.
        apply_affine(ambiguity.matrix, tree_points(moving), other);
        for (const MatchPoint& p : other) caption.other.push_back({p.x, p.y, p.z});
        // The turn is rounded to whole degrees and the mirror note drops out when false: 179.6
        // with mirrored set reads "turned 180 degrees, mirrored".
        caption.other_label = QStringLiteral("other placement (%1, turned %2 degrees%3), as good")
                                  .arg(QString::fromStdString(ambiguity.other))
                                  .arg(ambiguity.turn_deg, 0, 'f', 0)
                                  .arg(ambiguity.mirrored ? QStringLiteral(", mirrored") : QString());
    }
    if (quality.similarity.measured)
        caption.similarity = QStringLiteral("similarity %1").arg(quality.similarity.value, 0, 'f', 2);
    return picture::draw_registration(fixed_tree, moving_tree, points, quality.final_pairs, picture::PictureOptions{},
                                      name, run, caption);
}

} // namespace morph
