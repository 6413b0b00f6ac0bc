#include "stages/prune_branch.h"

#include "morphology/number_text.h"
#include "morphology/parent_index.h"
#include "support/atomic_file.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace
{

// The parent index of every node and the length of the edge to it.
struct ParentLinks {
    std::vector<int> pidx;
    std::vector<double> length;
};

ParentLinks parent_links(const NeuronTree& nt)
{
    const QList<NeuronSWC>& list = nt.listNeuron;
    const int n = int(list.size());
    ParentLinks links;
    links.pidx.resize(n);
    links.length.resize(n);
    // Plain pointers, read once: through the containers they would be reloaded
    // after every store.
    const NeuronSWC* node = list.constData();
    int* pidx = links.pidx.data();
    double* length = links.length.data();
    for (int i = 0; i < n; ++i) {
        const int p = parent_list_index(nt, node[i].parent);
        pidx[i] = p;
        // In double precision, from the float coordinates.
        const double dx = double(node[i].x) - double(node[p].x);
        const double dy = double(node[i].y) - double(node[p].y);
        const double dz = double(node[i].z) - double(node[p].z);
        length[i] = std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    return links;
}

struct DiameterState {
    std::vector<double> longest;
    std::vector<double> second;
    std::vector<long> chosen;
    explicit DiameterState(int n) : longest(n, 0.0), second(n, 0.0), chosen(n, -1) {}
};

// One arrival of the value climbed from node cur at its parent pid. The old
// longest value is dropped, not moved into second: the result depends on it.
// Returns true when longest(pid) changed.
bool arrive(DiameterState& st, int cur, int pid, double length)
{
    const double t = st.longest[cur] + length;
    if (t > st.longest[pid]) {
        st.chosen[pid] = cur;
        st.longest[pid] = t;
        return true;
    }
    if (t > st.second[pid] && st.chosen[pid] != cur) st.second[pid] = t;
    return false;
}

double largest_sum(const DiameterState& st)
{
    double best = -1.0;
    for (size_t i = 0; i < st.longest.size(); ++i) {
        const double sum = st.longest[i] + st.second[i];
        if (sum > best) best = sum;
    }
    return best;
}

// Every climb step by step, each cut after n steps (only a cycle of parent
// links needs that many). Used when such a cycle exists.
double climb_every_step(const ParentLinks& links, const QList<long>& nchildren, bool& cut)
{
    const int n = int(links.pidx.size());
    DiameterState st(n);
    cut = false;
    for (int i = 0; i < n; ++i) {
        if (nchildren[i] != 0) continue;
        int cur = i;
        for (long steps = 1;; ++steps) {
            const int pid = links.pidx[cur];
            arrive(st, cur, pid, links.length[cur]);
            if (nchildren[pid] == 0 || pid == 0) break;
            if (steps >= n) {
                cut = true;
                break;
            }
            cur = pid;
        }
    }
    return largest_sum(st);
}

// True when the parent links of nodes that a climb passes through (neither
// list index 0 nor a node with child count 0) form a cycle.
bool climbs_can_cycle(const std::vector<int>& pidx, const std::vector<char>& stop)
{
    const int n = int(pidx.size());
    enum : char { kUnseen, kOnPath, kDone };
    std::vector<char> mark(n, kUnseen);
    std::vector<int> path;
    for (int start = 0; start < n; ++start) {
        if (stop[start] || mark[start] != kUnseen) continue;
        int x = start;
        while (!stop[x] && mark[x] == kUnseen) {
            mark[x] = kOnPath;
            path.push_back(x);
            x = pidx[x];
        }
        const bool cycle = !stop[x] && mark[x] == kOnPath;
        for (int y : path) mark[y] = kDone;
        path.clear();
        if (cycle) return true;
    }
    return false;
}

// The same climbs without their idle steps. A node that has climbed before
// and whose longest value has not changed since offers its parent the same
// value again; at a node with a single child that repeat changes nothing, so
// a repeating climb jumps over such stretches and acts only where a node has
// several children (where a repeat can still fill the second value after the
// chosen child changed) or where it stops. Needs links without a cycle.
double climb_skipping_repeats(const ParentLinks& links, const QList<long>& nchildren, const std::vector<char>& stop)
{
    const int n = int(links.pidx.size());
    const std::vector<int>& pidx = links.pidx;

    // Children by parent index, each link counted (a root's link to index 0
    // too): an overcount only makes fewer nodes skippable.
    std::vector<int> links_in(n, 0);
    for (int i = 0; i < n; ++i) ++links_in[pidx[i]];

    // jump[x]: the last node of the single-child stretch above x, i.e. the
    // node whose parent is the next one where a repeated climb can act.
    std::vector<int> jump(n, -1);
    std::vector<int> path;
    for (int start = 0; start < n; ++start) {
        int x = start;
        while (jump[x] < 0) {
            const int p = pidx[x];
            if (stop[p] || links_in[p] != 1) {
                jump[x] = x;
                break;
            }
            path.push_back(x);
            x = p;
        }
        for (auto it = path.rbegin(); it != path.rend(); ++it) jump[*it] = jump[pidx[*it]];
        path.clear();
    }

    DiameterState st(n);
    std::vector<char> climbed(n, 0);
    for (int i = 0; i < n; ++i) {
        if (nchildren[i] != 0) continue;
        int cur = i;
        bool repeat = false;
        for (;;) {
            if (repeat) cur = jump[cur];
            const int pid = pidx[cur];
            const bool raised = arrive(st, cur, pid, links.length[cur]);
            climbed[cur] = 1;
            if (stop[pid]) break;
            repeat = !raised && climbed[pid];
            cur = pid;
        }
    }
    return largest_sum(st);
}

} // namespace

double calculate_diameter(NeuronTree nt, QList<long> nchildren, morph::RunContext& run)
{
    const int n = int(nt.listNeuron.size());
    if (n == 0) return -1.0;
    if (nchildren.size() < n) {
        morph::complain(run, "ERROR: calculate_diameter(): %ld child counts for %ld nodes.\n", long(nchildren.size()),
                        long(n));
        return -1.0;
    }
    const ParentLinks links = parent_links(nt);
    // A climb stops at list index 0 and at a node with child count 0.
    std::vector<char> stop(n);
    for (int i = 0; i < n; ++i) stop[i] = i == 0 || nchildren[i] == 0;

    if (!climbs_can_cycle(links.pidx, stop)) return climb_skipping_repeats(links, nchildren, stop);

    bool cut = false;
    const double diameter = climb_every_step(links, nchildren, cut);
    if (cut)
        morph::complain(run,
                        "WARNING: calculate_diameter(): the parent links form a cycle; each climb was cut after "
                        "%ld steps.\n",
                        long(n));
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
    const QList<NeuronSWC>& list = nt.listNeuron;
    const int n = int(list.size());
    const ParentLinks links = parent_links(nt);

    QList<long> nchildren;
    nchildren.reserve(n);
    for (int i = 0; i < n; ++i) nchildren.append(0);
    for (int i = 0; i < n; ++i)
        if (list[i].parent >= 0) ++nchildren[links.pidx[i]];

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
        do {
            branch.push_back(cur);
            pid = links.pidx[cur];
            length += links.length[cur];
            cur = pid;
        } while (nchildren[pid] == 1 && pid >= 1);
        if (kPruneShare * diameter > length)
            for (int b : branch) deleted[b] = 1;
    }

    result.listNeuron.clear();
    result.indexNeuron = QHash<int, int>();
    for (int i = 0; i < n; ++i) {
        if (deleted[i]) continue;
        result.listNeuron.append(list[i]);
        result.indexNeuron.insert(list[i].n, int(result.listNeuron.size() - 1));
    }
    return true;
}

bool export_listNeuron_2swc(const QList<NeuronSWC>& list, const char* filename, morph::RunContext& run)
{
    // Lines gather in one string that is offered to write_block after each node. A false result
    // ends the loop early and becomes the writer's own result, which write_file_atomically
    // receives.
    const auto writer = [&](FILE* fp) {
        std::string out = "##n,type,x,y,z,radius,parent\n";
        out.reserve(morph::kWriteBlock + 1024);
        for (const NeuronSWC& s : list) {
            out += std::to_string(s.n);
            out += ' ';
            out += std::to_string(s.type);
            for (float v : {s.x, s.y, s.z, s.radius}) {
                out += ' ';
                append_fixed(out, double(v), 2);
            }
            out += ' ';
            out += std::to_string(s.parent);
            out += '\n';
            if (!morph::write_block(out, fp, false)) return false;
        }
        return morph::write_block(out, fp, true);
    };
    const morph::WriteStatus status = morph::write_file_atomically(filename, writer);
    if (status == morph::WriteStatus::open_failed) {
        // A null name is replaced by an empty string because %s needs a valid pointer.
        morph::complain(run, "ERROR: %s: failed to open file to write!\n", filename ? filename : "");
        return false;
    }
    if (status == morph::WriteStatus::write_failed) {
        morph::complain(run, "ERROR: %s: failed to write file!\n", filename);
        return false;
    }
    return true;
}

bool export_listNeuron_2swc(const QList<NeuronSWC>& list, const char* filename)
{
    morph::RunContext run;
    return export_listNeuron_2swc(list, filename, run);
}
