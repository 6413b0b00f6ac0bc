/*
 * Turns short node lists into in-memory trees and SWC text into node records and back, going
 * through testkit for file access, so that tests can set up inputs and check outputs without the
 * reader under test.
 */
#include "tests/tools/fixtures.h"

#include "tests/tools/testkit.h"

#include <cstdio>
#include <sstream>

namespace fixtures
{

morph::NeuronTree make_tree(const std::vector<TreeNode>& nodes)
{
    morph::NeuronTree t;
    for (const TreeNode& v : nodes) {
        morph::NeuronSWC s;
        s.n = v.n;
        s.type = v.type;
        s.x = v.x;
        s.y = v.y;
        s.z = v.z;
        s.radius = v.radius;
        s.parent = v.parent;
        // The size before the append is the position the node is about to take, so the insert has
        // to come first.
        t.node_index.insert(s.n, static_cast<int>(t.nodes.size()));
        t.nodes.append(s);
    }
    return t;
}

std::vector<SwcNode> parse_nodes(const std::string& text)
{
    std::istringstream in(text);
    std::vector<SwcNode> nodes;
    std::string line;
    while (std::getline(in, line)) {
        const size_t first = line.find_first_not_of(' ');
        if (first == std::string::npos || line[first] == '#') continue;
        std::istringstream f(line);
        SwcNode d;
        // Extraction fails at the first missing or malformed field and drops the whole line;
        // anything after the seventh field is ignored.
        if (f >> d.n >> d.type >> d.x >> d.y >> d.z >> d.r >> d.parent) nodes.push_back(d);
    }
    return nodes;
}

std::vector<SwcNode> read_nodes(const std::string& path)
{
    return parse_nodes(testkit::read_file(path));
}

void write_nodes(const std::string& path, const std::vector<SwcNode>& nodes, int coord_decimals)
{
    std::string s = "# test fixture\n";
    char buf[200];
    for (const SwcNode& d : nodes) {
        snprintf(buf, sizeof buf, "%d %d %.*f %.*f %.*f %.4f %d\n", d.n, d.type, coord_decimals, d.x, coord_decimals,
                 d.y, coord_decimals, d.z, d.r, d.parent);
        s += buf;
    }
    testkit::write_file(path, s);
}

} // namespace fixtures
