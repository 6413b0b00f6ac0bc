// read_swc_file on arbitrary bytes, then the arbornorm stages (prune_branch,
// resample, orient_tree) and the writers, with a few invariants that every
// input must keep; the diagnosed read and the checker on the same bytes.
#include "fuzz/fuzz_support.h"

#include "checking/swc_check.h"
#include "morphology/morphfiles.h"
#include "morphology/swc_diagnostics.h"
#include "principal_axes/orient_tree.h"
#include "stages/prune_branch.h"
#include "stages/resampler.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace
{

// The step arbornorm uses by default.
constexpr double kStep = 2.0;
// Most nodes a resampled tree may have here; a larger output only costs time
// (arbornorm refuses outputs beyond its memory the same way, by the bound).
constexpr double kMaxResampledNodes = 5000.0;

// A step that keeps the resampled tree within kMaxResampledNodes when the
// default one does not (for far-apart coordinates), or 0 when none can.
double sane_step(const morph::NeuronTree& tree)
{
    const double bound = morph::resample_node_bound(tree, kStep);
    if (bound <= kMaxResampledNodes) return kStep;
    const double step = kStep * bound / (kMaxResampledNodes / 4);
    return morph::resample_node_bound(tree, step) <= kMaxResampledNodes ? step : 0.0;
}

// Longest "#name " or "#comment " text that is written on one line that the
// reader takes whole (its pieces are at most 999 bytes).
constexpr qsizetype kMaxHeadText = 990;

// Written and read back, the tree has its nodes' numbers, types and parents.
// The name and comment are read as Latin-1 and written in the local 8-bit
// encoding, which can make a long one longer than a line the reader takes
// whole; such trees are left out.
void check_round_trip(const morph::NeuronTree& tree, const fuzzkit::ScratchDir& dir)
{
    if (tree.name.trimmed().toLocal8Bit().size() > kMaxHeadText ||
        tree.comment.trimmed().toLocal8Bit().size() > kMaxHeadText)
        return;
    const QString name = QString::fromLocal8Bit(dir.file("round_trip.swc").c_str());
    fuzzkit::require(morph::write_swc_file(name, tree), "write_swc_file into a scratch folder");
    const morph::NeuronTree back = morph::read_swc_file(name);
    fuzzkit::require(back.nodes.size() == tree.nodes.size(), "SWC round trip keeps the node count");
    for (qsizetype i = 0; i < tree.nodes.size(); i++) {
        const morph::NeuronSWC& a = tree.nodes[i];
        const morph::NeuronSWC& b = back.nodes[i];
        fuzzkit::require(a.n == b.n && a.type == b.type && a.parent == b.parent,
                         "SWC round trip keeps numbers, types and parents");
    }
}

// The diagnosed read is the plain read plus an account of each line, and
// the checker takes whatever it read.
void check_diagnosed_read(const morph::NeuronTree& plain, const QString& name)
{
    morph::SwcReadDiagnostics diag;
    const morph::NeuronTree diagnosed = morph::read_swc_file_diagnosed(name, diag);
    fuzzkit::require(diagnosed.nodes.size() == plain.nodes.size(), "diagnosed read: same node count");
    for (qsizetype i = 0; i < plain.nodes.size(); i++) {
        const morph::NeuronSWC& a = plain.nodes[i];
        const morph::NeuronSWC& b = diagnosed.nodes[i];
        const bool same = a.n == b.n && a.type == b.type && a.parent == b.parent &&
                          std::memcmp(&a.x, &b.x, sizeof a.x) == 0 && std::memcmp(&a.y, &b.y, sizeof a.y) == 0 &&
                          std::memcmp(&a.z, &b.z, sizeof a.z) == 0 &&
                          std::memcmp(&a.radius, &b.radius, sizeof a.radius) == 0;
        fuzzkit::require(same, "diagnosed read: same nodes as the plain read");
    }
    morph::SwcCheckResult result;
    morph::check_swc(diagnosed, diag, result);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzkit::quiet_process();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzkit::ScratchDir dir;
    const std::string input = dir.file("input.swc");
    fuzzkit::write_bytes(input, data, size);

    const morph::NeuronTree tree = morph::read_swc_file(QString::fromLocal8Bit(input.c_str()));
    check_diagnosed_read(tree, QString::fromLocal8Bit(input.c_str()));
    if (tree.nodes.isEmpty()) return 0;
    check_round_trip(tree, dir);

    morph::NeuronTree pruned;
    fuzzkit::require(morph::prune_branch(tree, pruned), "prune_branch returns true");
    fuzzkit::require(pruned.nodes.size() <= tree.nodes.size(), "pruning adds no node");

    const double step = sane_step(pruned);
    if (step > 0) {
        morph::NeuronTree resampled = morph::resample(pruned, step);
        const qsizetype n = resampled.nodes.size();
        for (qsizetype i = 0; i < n; i++) {
            const morph::NeuronSWC& node = resampled.nodes[i];
            fuzzkit::require(node.n == i + 1, "resampled nodes are numbered 1 to N in list order");
            fuzzkit::require(node.parent == -1 || (node.parent >= 1 && node.parent <= n),
                             "a resampled parent is -1 or names a node");
        }
        const morph::NeuronTree aligned = morph::orient_tree(resampled);
        fuzzkit::require(aligned.nodes.size() == n, "alignment keeps the node count");
        fuzzkit::require(morph::write_nodes_swc(aligned.nodes, dir.file("aligned.swc").c_str()),
                         "write_nodes_swc into a scratch folder");
    }
    // The pruned tree also goes through the alignment on its own, with
    // whatever its parent links are.
    const morph::NeuronTree aligned_pruned = morph::orient_tree(pruned);
    fuzzkit::require(aligned_pruned.nodes.size() == pruned.nodes.size(), "alignment keeps the node count");
    fuzzkit::require(morph::write_eswc_file(QString::fromLocal8Bit(dir.file("pruned.eswc").c_str()), aligned_pruned),
                     "write_eswc_file into a scratch folder");
    return 0;
}
