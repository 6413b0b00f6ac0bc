#include "principal_axes/orient_tree.h"

#include "principal_axes/eigaxes.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace
{
constexpr int kDims = 3;
}

NeuronTree orient_tree(NeuronTree nt, morph::RunContext& run)
{
    // nt is the caller's copy: align it in place and hand it back, so a caller
    // that moves its tree in pays for no second node list.
    const int count = static_cast<int>(nt.listNeuron.size());
    morph::say(run, "size=%d\n", count);

    const std::size_t n = static_cast<std::size_t>(count);
    std::vector<double> data(kDims * n);
    for (std::size_t i = 0; i < n; ++i) {
        const NeuronSWC& node = nt.listNeuron[static_cast<qsizetype>(i)];
        data[i] = node.x;
        data[n + i] = node.y;
        data[2 * n + i] = node.z;
    }
    // Zero-filled: a single node, which eigaxes refuses, stays at the centre.
    std::vector<double> projected(kDims * n, 0.0);
    double eigvecs[kDims * kDims] = {};
    double eigvals[kDims] = {};
    // The result is not examined: on non-convergence the solver has said "fail"
    // and the partly converged axes are used.
    eigaxes(data.data(), kDims, count, projected.data(), eigvecs, eigvals, run);
    morph::say(run, "PCA done\n");

    for (std::size_t i = 0; i < n; ++i) {
        NeuronSWC& node = nt.listNeuron[static_cast<qsizetype>(i)];
        node.x = static_cast<float>(projected[i]);
        node.y = static_cast<float>(projected[n + i]);
        node.z = static_cast<float>(projected[2 * n + i]);
    }
    return nt;
}

NeuronTree orient_tree(NeuronTree nt)
{
    morph::RunContext run;
    return orient_tree(std::move(nt), run);
}
