// Whether a tree file's reals are written with the writer's fixed decimals or
// with significant digits (support/real_precision.h), decided once per file.
#ifndef MORPHOLOGY_SWC_PRECISION_H
#define MORPHOLOGY_SWC_PRECISION_H

#include "morphology/morph_records.h"

#include <string>

namespace morph
{

// Inputs:  nodes     the tree's nodes; an edge joins a node to the node its
//                    parent number names (the last of a repeated number)
//          decimals  of the writer's fixed format
// Returns: true when rounding x, y or z to decimals would move one by more
//          than kFixedMoveShare of the tree's median edge
bool tree_needs_significant_digits(const QList<NeuronSWC>& nodes, int decimals);

// Appends one real of a tree line: "%<width>.<decimals>f", or "%.9g" when
// significant.
void append_tree_real(std::string& out, double v, bool significant, int decimals, int width = 0);

} // namespace morph

#endif
