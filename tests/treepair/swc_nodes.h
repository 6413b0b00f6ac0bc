// Fixture trees of the treepair tests: SWC node lines read and written
// with the C++ library, independently of the reader under test.
#ifndef TESTS_TREEPAIR_SWC_NODES_H
#define TESTS_TREEPAIR_SWC_NODES_H

#include "tests/tools/testkit.h"

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace swc_nodes
{

// The help text of treepair, both texts of the command and the -r line.
inline const char kHelp[] =
    "\ntreepair: compute optimal affine transform from swc1 to swc2, output the inverse projection of swc2\n"
    "Usage: treepair -t <swc1> -s <swc2> -o <swc_invp>\n\n"
    "\t-r : refine the affine transform by trimmed ICP before writing\n";

struct Node {
    int n = 0, type = 0;
    double x = 0, y = 0, z = 0, r = 0;
    int parent = -1;
};

// Node lines of an SWC text: comments and blank lines skipped, lines with
// fewer than seven fields left out.
inline std::vector<Node> parse_nodes(const std::string& text)
{
    std::istringstream in(text);
    std::vector<Node> nodes;
    std::string line;
    while (std::getline(in, line)) {
        const size_t first = line.find_first_not_of(' ');
        if (first == std::string::npos || line[first] == '#') continue;
        std::istringstream f(line);
        Node d;
        if (f >> d.n >> d.type >> d.x >> d.y >> d.z >> d.r >> d.parent) nodes.push_back(d);
    }
    return nodes;
}

inline std::vector<Node> read_nodes(const std::string& path)
{
    return parse_nodes(testkit::read_file(path));
}

// Writes the nodes with coord_decimals decimals for x, y and z.
inline void write_nodes(const std::string& path, const std::vector<Node>& nodes, int coord_decimals)
{
    std::string s = "# test fixture\n";
    char buf[200];
    for (const Node& d : nodes) {
        snprintf(buf, sizeof buf, "%d %d %.*f %.*f %.*f %.4f %d\n", d.n, d.type, coord_decimals, d.x, coord_decimals,
                 d.y, coord_decimals, d.z, d.r, d.parent);
        s += buf;
    }
    testkit::write_file(path, s);
}

} // namespace swc_nodes

#endif
