/*
 * Checks the rules that decide whether a node list may replace the tree it was made from. One test
 * runs a table through written_tree_fault, which compares input with output and returns the fault
 * as text, or an empty string when there is none. The other covers may_write_tree, which turns
 * that text into one error line and a failure kind on the run. Both build their node lists with
 * nodes_of.
 */
#include "stages/written_tree.h"

#include "tests/tools/fixtures.h"
#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using Node = fixtures::TreeNode;

QList<morph::NeuronSWC> nodes_of(const std::vector<Node>& nodes)
{
    return fixtures::make_tree(nodes).nodes;
}

} // namespace

TEST(WrittenTree, Faults)
{
    // The numbering decides whose node numbers a fault about own parents names: those of the
    // written list when kept, those of the input when renumbered.
    struct Case {
        const char* what;
        std::vector<Node> input, written;
        morph::Numbering numbering;
        std::string fault;
    };
    // Node 1 is the root, marked by parent -1. Node 2 names itself as parent and node 3 hangs on
    // it, so neither leads back to the root.
    const std::vector<Node> self_parent = {{1, -1, 0, 0, 0}, {2, 2, 1, 0, 0}, {3, 2, 2, 0, 0}};
    // In the renumbered row the written list has only node 2 as its own parent, yet the text names
    // 7 and 9, which carry the fault in the input. The row with seven own parents lists five and
    // counts the other 7 - 5 = 2. A lost root is a fault only if the input had one.
    const std::vector<Case> cases = {
        {"a tree with its root", self_parent, {{1, -1, 0, 0, 0}, {3, 1, 2, 0, 0}}, morph::Numbering::kept, ""},
        {"empty in, empty out", {}, {}, morph::Numbering::kept, ""},
        {"an input without a root may give an output without one",
         {{1, 2, 0, 0, 0}, {2, 1, 1, 0, 0}},
         {{1, 2, 0, 0, 0}, {2, 1, 1, 0, 0}},
         morph::Numbering::kept,
         ""},
        {"a kept node that is its own parent", self_parent, self_parent, morph::Numbering::kept,
         "node 2 would be written as its own parent"},
        {"renumbered: the input's own parents are named",
         {{1, -1, 0, 0, 0}, {7, 7, 1, 0, 0}, {8, 7, 2, 0, 0}, {9, 9, 3, 0, 0}, {10, 9, 4, 0, 0}},
         {{1, -1, 0, 0, 0}, {2, 2, 1, 0, 0}, {3, 2, 2, 0, 0}},
         morph::Numbering::renumbered,
         "nodes 7 and 9 would be written as their own parents"},
        {"many own parents are counted past five",
         {},
         {{1, 1, 0, 0, 0},
          {2, 2, 0, 0, 0},
          {3, 3, 0, 0, 0},
          {4, 4, 0, 0, 0},
          {5, 5, 0, 0, 0},
          {6, 6, 0, 0, 0},
          {7, 7, 0, 0, 0}},
         morph::Numbering::kept,
         "nodes 1, 2, 3, 4, 5 and 2 more would be written as their own parents"},
        {"a repeated number is named once",
         {},
         {{1, -1, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 1, 0, 0}},
         morph::Numbering::kept,
         "node 0 would be written as its own parent"},
        {"every root lost",
         {{1, -1, 0, 0, 0}, {2, -1, 0, 1, 0}, {3, 4, 0, 2, 0}, {4, 3, 0, 3, 0}},
         {{3, 4, 0, 2, 0}, {4, 3, 0, 3, 0}},
         morph::Numbering::kept,
         "the tree would lose its roots 1 and 2"},
        {"nothing left of a tree with a root",
         {{5, -1, 0, 0, 0}},
         {},
         morph::Numbering::renumbered,
         "the tree would lose its root 5"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(morph::written_tree_fault(nodes_of(c.input), nodes_of(c.written), c.numbering), c.fault) << c.what;
}

TEST(WrittenTree, ReportsOneLineNamingTheInput)
{
    // The same list serves as input and output, so its root is kept and the self-parent of node 2
    // is the one fault left.
    const QList<morph::NeuronSWC> input = nodes_of({{1, -1, 0, 0, 0}, {2, 2, 1, 0, 0}});
    const testkit::Captured refused = testkit::capture([&] {
        morph::RunContext run;
        EXPECT_FALSE(morph::may_write_tree(input, input, morph::Numbering::kept, "in.swc", run));
        EXPECT_EQ(run.failure, morph::Failure::input);
    });
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "ERROR: in.swc: node 2 would be written as its own parent; nothing is written.\n");
    const testkit::Captured fine = testkit::capture([&] {
        morph::RunContext run;
        // mid(0, 1) keeps only root 1. Node 2 is still its own parent in the input, but what
        // counts here is the list to be written.
        EXPECT_TRUE(morph::may_write_tree(input, input.mid(0, 1), morph::Numbering::kept, "in.swc", run));
    });
    EXPECT_EQ(fine.err, "");
}
