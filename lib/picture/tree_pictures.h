// The pictures of the programs: trees overlaid in projections, a
// registration (fixed, moving as read, moved, matched pairs) and a pruning
// (kept and deleted).
#ifndef PICTURE_TREE_PICTURES_H
#define PICTURE_TREE_PICTURES_H

#include "morphology/morphfiles.h"
#include "picture/figure.h"
#include "picture/render.h"
#include "support/run_context.h"

#include <QString>
#include <string>
#include <utility>
#include <vector>

namespace morph
{

namespace picture
{

struct NamedTree {
    QString name; // shown in the legend
    QList<NeuronSWC> nodes;
};

// Trees overlaid, each in its file colour, or every tree by node type.
// Inputs:  trees; by_type; radius_width  lines as wide as the node radii
// Outputs: fig  one layer per tree, in order; the legend names the trees
//               (by_type: the node types present)
void overlay_figure(const std::vector<NamedTree>& trees, bool by_type, bool radius_width, Figure& fig);

// At most this many matched pairs are drawn as lines.
constexpr size_t kMaxPairLines = 200;

// Up to kMaxPairLines of count items, evenly spread: all of them when there
// are no more, else item floor(k * count / kMaxPairLines) for each k.
// Outputs: chosen  ascending item numbers
void choose_evenly(size_t count, std::vector<size_t>& chosen);

// What the picture says of the registration's result: lines of the legend
// that name no layer (no swatch).
struct RegistrationCaption {
    // An ambiguous registration's other placement of every moving node, drawn
    // under the moved tree; empty: none.
    std::vector<Point3> other;
    QString other_label; // its legend line
    QString verdict;     // the verdict and its main reason; empty: none
    QString similarity;  // a similarity figure of the result, after the verdict; empty: none
};

// A registration in the fixed tree's frame. Layers, bottom to top: the fixed
// tree (grey), the moving tree as read (light), the pair lines (none when
// they would be too short to be seen: then the legend does not name them),
// the moved tree (strong), and the fixed tree again, thin and dark, so that
// the moved tree does not hide it where the two lie on each other.
// Inputs:  fixed, moving  the trees as read; moved  one point per node of
//          moving, its place in the fixed frame; pairs  (fixed node index,
//          moving node index) of the final matching; pairs naming no node
//          are skipped
// Outputs: fig
// Returns: false, with "ERROR: ..." through run, when moved does not have
//          one point per moving node
bool registration_figure(const NamedTree& fixed, const NamedTree& moving, const std::vector<Point3>& moved,
                         const std::vector<std::pair<int, int>>& pairs, Figure& fig, morph::RunContext& run,
                         const RegistrationCaption& caption = {});

// A pruning: the kept tree black, the deleted twigs red.
// Inputs:  original  the tree before pruning; kept  the nodes that stayed,
//          as prune_branch returns them (a subsequence of original, in
//          list order)
// Outputs: fig
// Returns: false, with "ERROR: ..." through run, when kept is not a
//          subsequence of original
bool pruning_figure(const NamedTree& original, const QList<NeuronSWC>& kept, Figure& fig, morph::RunContext& run);

// registration_figure and pruning_figure, written as a PNG or SVG file.
// Returns: false, with "ERROR: ..." through run and the failure kind
//          output, when the picture was not written
bool draw_registration(const NamedTree& fixed, const NamedTree& moving, const std::vector<Point3>& moved,
                       const std::vector<std::pair<int, int>>& pairs, const PictureOptions& options,
                       const std::string& name, morph::RunContext& run, const RegistrationCaption& caption = {});
bool draw_pruning(const NamedTree& original, const QList<NeuronSWC>& kept, const PictureOptions& options,
                  const std::string& name, morph::RunContext& run);

} // namespace picture

} // namespace morph

#endif
