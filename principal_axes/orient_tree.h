// Rotation of a tree into its principal-axis frame.
#ifndef PRINCIPAL_AXES_ORIENT_TREE_H
#define PRINCIPAL_AXES_ORIENT_TREE_H

#include "morphology/morphfiles.h"

NeuronTree orient_tree(NeuronTree nt);

#endif
