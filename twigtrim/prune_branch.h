// Deletion of terminal branches shorter than 5 % of the tree's diameter.
#ifndef TWIGTRIM_PRUNE_BRANCH_H
#define TWIGTRIM_PRUNE_BRANCH_H

#include "morphology/morphfiles.h"

// A terminal branch shorter than this share of the diameter is deleted.
constexpr double kPruneShare = 0.05;

double calculate_diameter(NeuronTree nt, QList<long> nchildren);
bool prune_branch(NeuronTree nt, NeuronTree& result);
bool export_listNeuron_2swc(const QList<NeuronSWC>& list, const char* filename);

#endif
