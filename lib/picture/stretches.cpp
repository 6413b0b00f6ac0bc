/*
 * Cuts a tree, given as a parent array, into runs: node lists along unbranched stretches, each
 * with one key. split_runs indexes the children and starts a walk at each child of a root or
 * branching node; a walk marks its nodes in done and cuts the run where the key changes. A second
 * pass takes the cycles that have no such start. Parent numbers must be below the array's size,
 * and key needs an entry for each node.
 */
#include "picture/stretches.h"

#include <cstddef>

namespace morph
{

namespace picture
{

namespace
{

struct Children {
    std::vector<int> count;
    std::vector<int> first; // any one child; used only where count is 1
    std::vector<int> start; // all children of node i: list[start[i] .. start[i+1])
    std::vector<int> list;
};

void index_children(const std::vector<int>& parent, Children& c)
{
    const size_t n = parent.size();
    c.count.assign(n, 0);
    c.first.assign(n, -1);
    for (size_t i = 0; i < n; ++i)
        if (parent[i] >= 0) {
            ++c.count[size_t(parent[i])];
            c.first[size_t(parent[i])] = int(i);
        }
    // Running sums turn counts into offsets: parents {-1, 0, 0, 1} give counts {2, 1, 0, 0},
    // starts {0, 2, 3, 3, 3} and the list {1, 2, 3}.
    c.start.assign(n + 1, 0);
    for (size_t i = 0; i < n; ++i) c.start[i + 1] = c.start[i] + c.count[i];
    c.list.assign(size_t(c.start[n]), 0);
    std::vector<int> fill(c.start.begin(), c.start.end() - 1);
    for (size_t i = 0; i < n; ++i)
        if (parent[i] >= 0) c.list[size_t(fill[size_t(parent[i])]++)] = int(i);
}

// Follows single children down from the segment parent[child] -> child.
void walk(const std::vector<int>& parent, const std::vector<int>& key, const Children& c, int child,
          std::vector<char>& done, std::vector<Run>& runs)
{
    Run run;
    run.key = key[size_t(child)];
    run.nodes = {parent[size_t(child)]};
    int node = child;
    while (true) {
        done[size_t(node)] = 1;
        // A segment has the key of its lower node. The new run repeats the last node, so no gap
        // opens: chain 0-1-2-3 with keys 5, 5, 7 for nodes 1 to 3 gives {0, 1, 2} and {2, 3}. Runs
        // with a negative key are walked but not stored.
        if (key[size_t(node)] != run.key) {
            if (run.nodes.size() >= 2 && run.key >= 0) runs.push_back(run);
            run.key = key[size_t(node)];
            run.nodes = {run.nodes.back()};
        }
        run.nodes.push_back(node);
        if (c.count[size_t(node)] != 1) break;
        const int next = c.first[size_t(node)];
        // Ends the walk on a cycle, which would otherwise never stop: parents {2, 0, 1} with equal
        // keys give the closed run {2, 0, 1, 2}.
        if (done[size_t(next)]) break;
        node = next;
    }
    if (run.nodes.size() >= 2 && run.key >= 0) runs.push_back(std::move(run));
}

} // namespace

void split_runs(const std::vector<int>& parent, const std::vector<int>& key, std::vector<Run>& runs)
{
    runs.clear();
    Children c;
    index_children(parent, c);
    const size_t n = parent.size();
    std::vector<char> done(n, 0);
    for (size_t i = 0; i < n; ++i) {
        // A root counts even with a single child, since no walk arrives from above; a leaf passes
        // too, but its child range is empty.
        const bool stretch_start = parent[i] < 0 || c.count[i] != 1;
        if (!stretch_start) continue;
        for (int k = c.start[i]; k < c.start[i + 1]; ++k) {
            const int child = c.list[size_t(k)];
            if (!done[size_t(child)]) walk(parent, key, c, child, done, runs);
        }
    }
    // what is left lies on cycles of single children
    for (size_t i = 0; i < n; ++i)
        if (parent[i] >= 0 && !done[i]) walk(parent, key, c, int(i), done, runs);
}

} // namespace picture

} // namespace morph
