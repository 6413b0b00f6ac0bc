// Fixture trees shared by the tests: trees built in memory as the reader
// builds them, SWC node lines read and written independently of the reader
// under test, and thinning that keeps a tree a tree.
#ifndef TESTS_TOOLS_FIXTURES_H
#define TESTS_TOOLS_FIXTURES_H

#include "morphology/morphfiles.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace fixtures
{

// One node of a tree built in memory; radius and type as most tests need them.
struct TreeNode {
    int n;
    int parent;
    float x, y, z;
    float radius = 0.5f;
    int type = 3;
};

// Builds the tree as the reader does: the nodes in order, the index at the
// last node of each number.
// Inputs:  nodes  the nodes in list order (numbers may repeat)
// Outputs: none
// Returns: the tree
morph::NeuronTree make_tree(const std::vector<TreeNode>& nodes);

// One SWC node line, in double precision, as read from or written to a file.
struct SwcNode {
    int n = 0, type = 0;
    double x = 0, y = 0, z = 0, r = 0;
    int parent = -1;
};

// Node lines of an SWC text: comments and blank lines skipped, lines with
// fewer than seven fields left out.
// Inputs:  text  the file's content
// Outputs: none
// Returns: the nodes in file order
std::vector<SwcNode> parse_nodes(const std::string& text);

// parse_nodes of the file at path (empty when it cannot be read).
std::vector<SwcNode> read_nodes(const std::string& path);

// Writes the nodes under a comment line, with coord_decimals decimals for x,
// y and z and four for the radius.
// Inputs:  path  the file; nodes; coord_decimals  decimals of the coordinates
// Outputs: the file
// Returns: nothing
void write_nodes(const std::string& path, const std::vector<SwcNode>& nodes, int coord_decimals);

// Keeps the nodes for which keep(i) holds (and every root), each hung on its
// nearest kept ancestor, so that the result is still a tree. A parent cycle
// ends the climb after as many steps as there are nodes.
// Inputs:  nodes  any record with int fields n and parent; keep(i) for list index i
// Outputs: none
// Returns: the kept nodes in their order, parents relinked
template <typename Node, typename Keep> std::vector<Node> subtree(const std::vector<Node>& nodes, Keep keep)
{
    std::map<int, std::size_t> at;
    for (std::size_t i = 0; i < nodes.size(); i++) at[nodes[i].n] = i;
    std::map<int, bool> kept;
    for (std::size_t i = 0; i < nodes.size(); i++) kept[nodes[i].n] = nodes[i].parent == -1 || keep(i);
    std::vector<Node> out;
    for (std::size_t i = 0; i < nodes.size(); i++) {
        if (!kept[nodes[i].n]) continue;
        Node d = nodes[i];
        int p = d.parent;
        for (std::size_t guard = 0; p != -1 && !kept[p] && guard < nodes.size(); guard++)
            p = at.count(p) != 0 ? nodes[at[p]].parent : -1;
        d.parent = p;
        out.push_back(d);
    }
    return out;
}

} // namespace fixtures

#endif
