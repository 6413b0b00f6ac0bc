/*
 * Checks how split_runs cuts a forest into runs of nodes. Node i hangs on parent[i], -1 for a
 * root, and key[i] belongs to the segment from that parent down to i. One test compares small
 * hand-made forests as text, the other checks the general rules on a large random tree.
 */
#include "picture/stretches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Runs written as "key:a-b-c" joined by blanks, for readable expectations.
std::string describe(const std::vector<morph::picture::Run>& runs)
{
    std::string s;
    for (const morph::picture::Run& r : runs) {
        if (!s.empty()) s += ' ';
        s += std::to_string(r.key) + ':';
        for (size_t i = 0; i < r.nodes.size(); ++i) s += (i ? "-" : "") + std::to_string(r.nodes[i]);
    }
    return s;
}

} // namespace

TEST(SplitRuns, StretchesEndAtBranchPointsLeavesAndStyleChanges)
{
    struct Case {
        const char* what;
        std::vector<int> parent, key;
        std::string runs;
    };
    // A negative key drops its segment: with -1 at node 2 the chain 0-1-2-3 keeps 0-1 and 2-3. A
    // branch point is repeated at the start of each run that leaves it, and a closed cycle names
    // its first node again at the end.
    const std::vector<Case> cases = {
        {"single node", {-1}, {0}, ""},
        {"chain", {-1, 0, 1, 2}, {0, 0, 0, 0}, "0:0-1-2-3"},
        // 0-1-2 then 2 branches into 3-4 and 5
        {"branch", {-1, 0, 1, 2, 3, 2}, {0, 0, 0, 0, 0, 0}, "0:0-1-2 0:2-3-4 0:2-5"},
        {"root with two children", {-1, 0, 0}, {0, 0, 0}, "0:0-1 0:0-2"},
        {"key changes mid-stretch", {-1, 0, 1, 2}, {0, 0, 1, 1}, "0:0-1 1:1-2-3"},
        {"left-out segment splits", {-1, 0, 1, 2}, {0, 0, -1, 0}, "0:0-1 0:2-3"},
        {"children listed before parents", {2, 0, -1}, {0, 0, 0}, "0:2-0-1"},
        {"two roots", {-1, 0, -1, 2}, {0, 0, 0, 0}, "0:0-1 0:2-3"},
        {"cycle of single children", {2, 0, 1}, {0, 0, 0}, "0:2-0-1-2"},
    };
    for (const Case& c : cases) {
        std::vector<morph::picture::Run> runs;
        morph::picture::split_runs(c.parent, c.key, runs);
        EXPECT_EQ(describe(runs), c.runs) << c.what;
    }
}

TEST(SplitRuns, EverySegmentOnceOnARandomTree)
{
    const int n = 2000;
    std::vector<int> parent(n, -1), key(n, 0);
    unsigned s = 7;
    for (int i = 1; i < n; ++i) {
        s = s * 1103515245u + 12345u;
        // The parent is drawn below i, so node 0 is the only root and no cycle can arise.
        parent[size_t(i)] = int((s >> 8) % unsigned(i));
        key[size_t(i)] = int((s >> 20) % 3) - 1; // some segments left out
    }
    std::vector<morph::picture::Run> runs;
    morph::picture::split_runs(parent, key, runs);
    // Counts segments by their child node, so the first node of a run, which is only a parent
    // there, is not counted.
    std::vector<int> seen(n, 0);
    for (const morph::picture::Run& r : runs) {
        ASSERT_GE(r.nodes.size(), 2u);
        for (size_t i = 1; i < r.nodes.size(); ++i) {
            const int child = r.nodes[i];
            EXPECT_EQ(parent[size_t(child)], r.nodes[i - 1]);
            EXPECT_EQ(key[size_t(child)], r.key);
            ++seen[size_t(child)];
        }
    }
    for (int i = 1; i < n; ++i) EXPECT_EQ(seen[size_t(i)], key[size_t(i)] >= 0 ? 1 : 0) << i;
}
