// The diameter climbs as written: every leaf in list order climbs step by step
// towards list index 0; a climb that reaches a node on a cycle of parent
// links ends there.
#ifndef TESTS_ORACLES_DIAMETER_ORACLE_H
#define TESTS_ORACLES_DIAMETER_ORACLE_H

#include "morphology/morphfiles.h"
#include "morphology/parent_index.h"

#include <cmath>
#include <vector>

namespace oracle
{

inline double diameter_climbs(const morph::NeuronTree& nt, const QList<long>& nchildren)
{
    const int n = int(nt.nodes.size());
    if (n == 0) return -1.0;
    std::vector<double> longest(n, 0.0), second(n, 0.0);
    std::vector<long> chosen(n, -1);
    auto edge = [&](int a, int b) {
        const morph::NeuronSWC& p = nt.nodes[a];
        const morph::NeuronSWC& q = nt.nodes[b];
        const double dx = double(p.x) - double(q.x), dy = double(p.y) - double(q.y), dz = double(p.z) - double(q.z);
        return std::sqrt(dx * dx + dy * dy + dz * dz);
    };
    auto pidx = [&](int v) { return morph::parent_list_index(nt, nt.nodes[v].parent); };
    auto stop = [&](int v) { return nchildren[v] == 0 || v == 0; };
    // On a cycle: back at itself within n steps, passing no stop node.
    auto on_cycle = [&](int v) {
        int w = v;
        for (int step = 0; step < n && !stop(w); ++step) {
            w = pidx(w);
            if (w == v) return !stop(v);
        }
        return false;
    };
    for (int i = 0; i < n; ++i) {
        if (nchildren[i] != 0) continue;
        int cur = i;
        for (;;) {
            const int pid = pidx(cur);
            const double t = longest[cur] + edge(cur, pid);
            if (t > longest[pid]) {
                chosen[pid] = cur;
                longest[pid] = t;
            } else if (t > second[pid] && chosen[pid] != cur) {
                second[pid] = t;
            }
            if (stop(pid) || on_cycle(pid)) break;
            cur = pid;
        }
    }
    double best = -1.0;
    for (int i = 0; i < n; ++i)
        if (longest[i] + second[i] > best) best = longest[i] + second[i];
    return best;
}

} // namespace oracle

#endif
