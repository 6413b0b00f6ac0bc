/*
 * Removes short terminal branches from a tree stored as a node list with parent links, and writes
 * such a list as SWC text. Pruning estimates the diameter, climbs from each leaf towards the next
 * branching node, and flags the whole climb when it is too short. Flags are held per list index,
 * so the rescue of a root has to come after the last climb and before the unflagged nodes are
 * copied out. The shorter overloads supply a default share, a local run context or a discarded
 * diameter.
 */
#include "stages/prune_branch.h"

#include "morphology/number_text.h"
#include "morphology/parent_index.h"
#include "morphology/swc_file.h"
#include "morphology/swc_precision.h"
#include "stages/diameter_climbs.h"
#include "support/atomic_file.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace morph
{

namespace
{

// A tree that had a root keeps one: the first, when the twigs took them all.
void keep_a_root(const QList<NeuronSWC>& list, std::vector<char>& deleted)
{
    int first_root = -1;
    for (int i = 0; i < int(list.size()); ++i) {
        if (list[i].parent >= 0) continue;
        // One surviving root is enough: the flags then stay as the climbs left them.
        if (!deleted[size_t(i)]) return;
        if (first_root < 0) first_root = i;
    }
    if (first_root >= 0) deleted[size_t(first_root)] = 0;
}

} // namespace

double calculate_diameter(NeuronTree nt, QList<long> nchildren, morph::RunContext& run)
{
    const int n = int(nt.nodes.size());
    if (n == 0) return -1.0;
    // Counts are matched to nodes by list index, so a shorter list would leave nodes without one;
    // extra entries pass.
    if (nchildren.size() < n) {
        morph::complain(run, "ERROR: calculate_diameter(): %ld child counts for %ld nodes.\n", long(nchildren.size()),
                        long(n));
        return -1.0;
    }
    bool looped = false;
    const double diameter = climb_diameter(parent_links(nt), nchildren, looped);
    if (looped)
        morph::warn(run, "WARNING: calculate_diameter(): the parent links form a cycle; a climb that reaches it "
                         "ends there.\n");
    return diameter;
}

double calculate_diameter(NeuronTree nt, QList<long> nchildren)
{
    morph::RunContext run;
    return calculate_diameter(std::move(nt), std::move(nchildren), run);
}

bool prune_branch(NeuronTree nt, NeuronTree& result)
{
    double diameter = 0.0;
    return prune_branch(std::move(nt), result, diameter);
}

bool prune_branch(NeuronTree nt, NeuronTree& result, double& diameter)
{
    morph::RunContext run;
    return prune_branch(std::move(nt), result, diameter, run);
}

bool prune_branch(NeuronTree nt, NeuronTree& result, double& diameter, morph::RunContext& run)
{
    return prune_branch(std::move(nt), result, diameter, kPruneShare, run);
}

bool prune_branch(NeuronTree nt, NeuronTree& result, double& diameter, double share, morph::RunContext& run)
{
    const QList<NeuronSWC>& list = nt.nodes;
    const int n = int(list.size());
    const ParentLinks links = parent_links(nt);

    QList<long> nchildren(links.children.begin(), links.children.end());

    diameter = calculate_diameter(nt, nchildren, run);
    morph::say(run, "diameter=%.3f\n", diameter);

    // A climb ends at a node whose child count is not 1 or at list index 0,
    // each of which has at least two entries into it or is index 0; so every
    // climb ends, and each node is passed by one climb at most.
    std::vector<char> deleted(n, 0);
    std::vector<int> branch;
    for (int i = 0; i < n; ++i) {
        if (nchildren[i] != 0) continue;
        double length = 0.0;
        branch.clear();
        int cur = i;
        int pid = 0;
        // The parent is tested after the node is taken, so a leaf is always part of its branch. In
        // a chain with list indices 0, 1, 2 and leaf 2, the climb takes 2 and 1 and stops at 0,
        // which is not taken although the edge from 1 to 0 counts in the length.
        do {
            branch.push_back(cur);
            pid = links.pidx[cur];
            length += links.length[cur];
            cur = pid;
        } while (nchildren[pid] == 1 && pid >= 1);
        // With a diameter of 200 and a share of 0.05 the limit is 10: a branch of 9.9 goes, one of
        // exactly 10 stays.
        if (share * diameter > length)
            for (int b : branch) deleted[b] = 1;
    }
    keep_a_root(list, deleted);

    // The list read below belongs to the by-value copy, so a caller may pass the same tree as
    // input and result.
    result.nodes.clear();
    result.node_index = QHash<int, int>();
    for (int i = 0; i < n; ++i) {
        if (deleted[i]) continue;
        result.nodes.append(list[i]);
        // Indices close up over deleted nodes: when index 1 of 0, 1, 2 goes, the node from index 2
        // is entered at 1.
        result.node_index.insert(list[i].n, int(result.nodes.size() - 1));
    }
    return true;
}

bool write_nodes_swc(const QList<NeuronSWC>& list, const char* filename, morph::RunContext& run)
{
    // The pruned branches' file: two decimals, no padding.
    morph::SwcNumberFormat numbers{2, 0};
    // Decided over the whole list before the first line is written, so all lines share one format.
    numbers.significant = morph::tree_needs_significant_digits(list, numbers.precision);
    const auto writer = [&](FILE* fp) {
        return morph::write_swc_nodes(fp, "##n,type,x,y,z,radius,parent\n", list, numbers, false);
    };
    const morph::WriteStatus status = morph::write_file_atomically(filename, writer);
    if (status == morph::WriteStatus::open_failed) {
        morph::complain(run, "ERROR: %s: failed to open file to write!\n", filename ? filename : "");
        return false;
    }
    if (status == morph::WriteStatus::write_failed) {
        morph::complain(run, "ERROR: %s: failed to write file!\n", filename);
        return false;
    }
    return true;
}

bool write_nodes_swc(const QList<NeuronSWC>& list, const char* filename)
{
    morph::RunContext run;
    return write_nodes_swc(list, filename, run);
}

} // namespace morph
