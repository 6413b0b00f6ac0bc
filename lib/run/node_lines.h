// A quick count of a tree file's size before it is read: the lines that can
// be nodes, for plans made before any tree is read.
#ifndef RUN_NODE_LINES_H
#define RUN_NODE_LINES_H

#include <cstddef>
#include <string>

namespace morph
{

// Lines of the file that are neither blank nor comments ('#' first).
// Returns: 0 for a file that cannot be read
size_t count_node_lines(const std::string& name);

} // namespace morph

#endif
