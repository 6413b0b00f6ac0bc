// The colours of the pictures: a fixed palette that colour-blind viewers can
// tell apart (Okabe and Ito's eight colours), on a white background.
#ifndef PICTURE_PALETTE_H
#define PICTURE_PALETTE_H

#include <QColor>
#include <QString>

namespace morph
{

namespace picture
{

QColor background_colour();

// The colour of the i-th file (from 0); after eight it starts again.
QColor file_colour(int i);

// The colour of an SWC node type: 1 soma, 2 axon, 3 basal dendrite, 4 apical
// dendrite, then the other types; unknown types (0, negative) grey.
QColor type_colour(int type);
// "soma", "axon", ... or "type N".
QString type_name(int type);

// Registration pictures: the fixed tree, the moving tree as read, the moved
// tree and the lines between matched pairs.
QColor fixed_colour();
QColor moving_colour();
QColor moved_colour();
QColor pair_colour();
// The second placement of an ambiguous registration.
QColor other_placement_colour();
// The fixed tree drawn thin over the others, and its legend swatch.
QColor fixed_over_colour();
// A legend line that names no layer, such as a figure of the result: its
// swatch is transparent.
QColor caption_colour();

// Pruning pictures: what was kept and what was deleted.
QColor kept_colour();
QColor deleted_colour();

} // namespace picture

} // namespace morph

#endif
