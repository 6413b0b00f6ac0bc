// Fixture trees of the treepair tests: the shared SWC node reader and writer,
// and the help text both test files compare against.
#ifndef TESTS_TREEPAIR_SWC_NODES_H
#define TESTS_TREEPAIR_SWC_NODES_H

#include "tests/tools/fixtures.h"

namespace swc_nodes
{

// The help text of treepair, both texts of the command, the -r line and the
// model's lines.
inline const char kHelp[] =
    "\ntreepair: compute optimal affine transform from swc1 to swc2, output the inverse projection of swc2\n"
    "Usage: treepair -t <swc1> -s <swc2> -o <swc_invp>\n\n"
    "\t-r : refine the affine transform by trimmed ICP before writing\n"
    "\t--model affine|similarity|rigid : the transform's model (default affine)\n"
    "\t--mirror : a similarity or rigid transform may mirror the tree\n";

using Node = fixtures::SwcNode;
using fixtures::parse_nodes;
using fixtures::read_nodes;
using fixtures::write_nodes;

} // namespace swc_nodes

#endif
