/*
 * Decides whether a result tree may be written, by comparing it with the input it came from. Two
 * faults are looked for: a node that is its own parent, and the loss of every root when the input
 * had one. The fault is built as a text, with an empty text meaning none, and the check on top
 * turns it into an error line and a recorded failure.
 */
#include "stages/written_tree.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>
#include <vector>

namespace morph
{

namespace
{

// Enough node numbers for a message; the rest are counted.
constexpr size_t kNamedNodes = 5;

bool is_root(const NeuronSWC& s)
{
    return s.parent < 0;
}

bool is_own_parent(const NeuronSWC& s)
{
    return s.parent == s.n;
}

// "node 4" or "nodes 4, 7 and 9" (with "and 12 more" past kNamedNodes), each
// number once.
std::string named_nodes(const char* noun, std::vector<int> numbers)
{
    std::unordered_set<int> seen;
    // Keeps the first occurrence of each number in its place: 4, 7, 4 becomes 4, 7.
    numbers.erase(std::remove_if(numbers.begin(), numbers.end(), [&](int v) { return !seen.insert(v).second; }),
                  numbers.end());
    std::string s = noun;
    s += numbers.size() == 1 ? " " : "s ";
    const size_t shown = numbers.size() > kNamedNodes ? kNamedNodes : numbers.size();
    for (size_t i = 0; i < shown; ++i) {
        // Compared with the full count, not the shown one, so a shortened list has commas only:
        // seven numbers 1 to 7 give "nodes 1, 2, 3, 4, 5 and 2 more".
        if (i > 0) s += i + 1 == numbers.size() ? " and " : ", ";
        s += std::to_string(numbers[i]);
    }
    if (shown < numbers.size()) s += " and " + std::to_string(numbers.size() - shown) + " more";
    return s;
}

} // namespace

std::string written_tree_fault(const QList<NeuronSWC>& input, const QList<NeuronSWC>& written, Numbering numbering)
{
    bool self_written = false;
    bool root_written = false;
    std::vector<int> own_parents;
    for (const NeuronSWC& s : written) {
        root_written = root_written || is_root(s);
        if (!is_own_parent(s)) continue;
        self_written = true;
        if (numbering == Numbering::kept) own_parents.push_back(s.n);
    }
    // Takes precedence over lost roots: when both faults hold, only this one is reported.
    if (self_written) {
        // A new numbering names nothing the user knows: name the input's.
        if (numbering == Numbering::renumbered)
            for (const NeuronSWC& s : input)
                if (is_own_parent(s)) own_parents.push_back(s.n);
        const std::string named = named_nodes("node", own_parents);
        // Read from the text because repeated numbers are merged there, so the size of own_parents
        // can be larger than the count named. It relies on the "node " and "nodes " wording of
        // named_nodes.
        const bool one = named.compare(0, 5, "node ") == 0;
        return named + (one ? " would be written as its own parent" : " would be written as their own parents");
    }
    // One root is enough, even if the input had several.
    if (root_written) return "";
    std::vector<int> roots;
    for (const NeuronSWC& s : input)
        if (is_root(s)) roots.push_back(s.n);
    // An input without roots has none to lose. An empty result from an input with roots does reach
    // the message below.
    if (roots.empty()) return "";
    return "the tree would lose its " + named_nodes("root", roots);
}

bool may_write_tree(const QList<NeuronSWC>& input, const QList<NeuronSWC>& written, Numbering numbering,
                    const char* input_name, morph::RunContext& run)
{
    const std::string fault = written_tree_fault(input, written, numbering);
    if (fault.empty()) return true;
    morph::complain(run, "ERROR: %s: %s; nothing is written.\n", input_name, fault.c_str());
    morph::fail(run, morph::Failure::input, morph::Stage::output_check);
    return false;
}

} // namespace morph
