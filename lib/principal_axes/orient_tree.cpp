#include "principal_axes/orient_tree.h"

#include "principal_axes/eigaxes.h"
#include "support/determinant3.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace morph
{

namespace
{
constexpr int kDims = 3;

// The axes are the columns of eigvecs; a matrix and its transpose share the
// determinant, so the rows serve as well.
bool frame_reflects(const double eigvecs[kDims * kDims])
{
    double axes[kDims][kDims];
    for (int i = 0; i < kDims; ++i)
        for (int j = 0; j < kDims; ++j) axes[i][j] = eigvecs[i * kDims + j];
    return morph::determinant3(axes) < 0;
}

} // namespace

NeuronTree orient_tree(NeuronTree nt, morph::RunContext& run)
{
    return orient_tree(std::move(nt), false, run);
}

NeuronTree orient_tree(NeuronTree nt, bool keep_handedness, morph::RunContext& run)
{
    // nt is the caller's copy: align it in place and hand it back, so a caller
    // that moves its tree in pays for no second node list.
    const int count = static_cast<int>(nt.nodes.size());
    morph::say(run, "size=%d\n", count);

    const std::size_t n = static_cast<std::size_t>(count);
    std::vector<double> data(kDims * n);
    for (std::size_t i = 0; i < n; ++i) {
        const NeuronSWC& node = nt.nodes[static_cast<qsizetype>(i)];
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
    // 0 - v is exact: the third coordinate becomes the projection onto the
    // negated axis, bit for bit, and a 0 stays +0 (written "0.00", not "-0.00").
    if (keep_handedness && count >= 2 && frame_reflects(eigvecs))
        for (std::size_t i = 0; i < n; ++i) projected[2 * n + i] = 0.0 - projected[2 * n + i];

    for (std::size_t i = 0; i < n; ++i) {
        NeuronSWC& node = nt.nodes[static_cast<qsizetype>(i)];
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

} // namespace morph
