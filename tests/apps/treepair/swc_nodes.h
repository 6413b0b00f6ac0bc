// Fixture trees of the treepair tests: the shared SWC node reader and writer,
// and the help text both test files compare against.
#ifndef TESTS_APPS_TREEPAIR_SWC_NODES_H
#define TESTS_APPS_TREEPAIR_SWC_NODES_H

#include "tests/tools/fixtures.h"

namespace swc_nodes
{

// The help text of treepair: what it does, both usages, every option with
// its default, the exit statuses.
inline const char kHelp[] =
    "treepair: registers a moving tree onto a fixed tree: finds the transform from the moving tree's frame\n"
    "to the fixed tree's and writes the moving tree moved into the fixed frame, with a verdict on the result.\n"
    "Usage: treepair -t FIXED.swc -s MOVING.swc -o OUTPUT.swc [options]\n"
    "  or:  treepair --batch LIST -t TEMPLATE.swc -d OUTDIR [options]\n"
    "  -t, --fixed FILE       the tree that stays where it is\n"
    "  -s, --moving FILE      the tree that is moved; its nodes, numbers, types, radii and parents are kept\n"
    "  -o, --output FILE      the moving tree in the fixed tree's frame\n"
    "  -r, --refine           refine RANSAC's transform by trimmed ICP (default: not refined; a batch refines)\n"
    "      --model MODEL      affine (default), similarity or rigid\n"
    "      --mirror           a similarity or rigid transform may mirror the tree (default: it may not)\n"
    "      --transform M.txt  the transform from the moving frame to the fixed one (4 rows of 4 numbers)\n"
    "      --report R.json    the run's report (counts, matrix, residuals, score, verdict)\n"
    "      --matches P.csv    the final matched pairs: fixed_id,moving_id,distance; P.swc: a segment per\n"
    "                         pair (fixed node root, moved node child); P.apo, P.marker: the pairs' fixed\n"
    "                         nodes, then their moved partners in the same order\n"
    "      --picture P.png|P.svg  the fixed, the moving and the moved tree, and the matched pairs\n"
    "      --max-points N     match at most N nodes of each tree, spread over its cable, then refine on all\n"
    "                         (default: every node; with -r 800 of a tree over 3000 unless --exact)\n"
    "      --exact            with -r, match every node\n"
    "      --local            refine from the trees as read only (they share a frame): no global search,\n"
    "                         no turn over 45 degrees; implies -r\n"
    "      --seed N           RANSAC's seed, 0 to 4294967295 (default: TREEPAIR_SEED, else the clock)\n"
    "      --threads N        threads of the heaviest steps (default: MORPH_THREADS, else every core)\n"
    "      --min-verdict V    exit with status 4, the outputs written, when the verdict is below V\n"
    "                         (good, aligned, ambiguous, doubtful or failed, best first; also in a batch)\n"
    "      --quiet            only errors and warnings\n"
    "  -h, --help             this text\n"
    "      --version          the program's name and version\n"
    "Many trees onto one template:\n"
    "      --batch LIST       register each tree of LIST (a folder of .swc files, or a file of paths,\n"
    "                         one a line) onto the template: OUTDIR/NAME.swc, NAME.transform.txt,\n"
    "                         NAME.json and OUTDIR/summary.csv; refined unless --no-refine\n"
    "      --summarize LIST   write OUTDIR/summary.csv from the reports of LIST's trees\n"
    "      --list-trees LIST  print the trees a batch of LIST registers, one a line: NAME, a tab, the path\n"
    "  -d, --outdir DIR       the batch's output folder\n"
    "      --jobs N           trees at once (default: as many as the cores and the memory allow)\n"
    "      --force            redo the trees an earlier batch finished\n"
    "      --no-refine        no trimmed ICP in a batch\n"
    "      --shared-lock DIR  hold DIR's lock shared while this run writes there (a workflow's jobs)\n"
    "      --pictures         also draw each tree's registration: OUTDIR/NAME.png\n"
    "Exit status: 0 the outputs were written, 1 option error, 2 an input cannot be used or no\n"
    "registration was found, 3 an output cannot be written, 4 (only with --min-verdict) written\n"
    "but the verdict is below the one asked for.\n";

using Node = fixtures::SwcNode;
using fixtures::parse_nodes;
using fixtures::read_nodes;
using fixtures::write_nodes;

} // namespace swc_nodes

#endif
