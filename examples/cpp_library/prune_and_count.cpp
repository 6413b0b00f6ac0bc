// Reads an SWC tree, prunes its short terminal branches as twigtrim does, and
// prints how many nodes it had and kept.
#include "morphology/morphfiles.h"
#include "stages/tree_stages.h"
#include "support/run_context.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: prune_and_count TREE.swc\n");
        return 1;
    }
    morph::RunContext run;
    const morph::NeuronTree tree = morph::read_swc_file(QString::fromLocal8Bit(argv[1]), run);
    morph::NeuronTree kept;
    double diameter = 0;
    if (tree.nodes.isEmpty() || !morph::prune_tree(tree, argv[1], morph::kPruneShare, kept, diameter, run)) {
        std::fprintf(stderr, "prune_and_count: %s cannot be used\n", argv[1]);
        return 2;
    }
    std::printf("%lld nodes, %lld kept after pruning\n", static_cast<long long>(tree.nodes.size()),
                static_cast<long long>(kept.nodes.size()));
    return 0;
}
