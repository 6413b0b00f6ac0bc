/*
 * Counts a tree file's possible node lines by reading it line by line and testing each line's
 * first visible character.
 */
#include "run/node_lines.h"

#include <fstream>

namespace morph
{

size_t count_node_lines(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    size_t n = 0;
    std::string line;
    while (std::getline(in, line)) {
        // The carriage return is skipped too, so an empty line with a CRLF ending stays blank.
        const size_t first = line.find_first_not_of(" \t\r");
        if (first != std::string::npos && line[first] != '#') n++;
    }
    return n;
}

} // namespace morph
