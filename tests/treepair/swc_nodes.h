// Fixture trees of the treepair tests: the shared SWC node reader and writer,
// and the help text both test files compare against.
#ifndef TESTS_TREEPAIR_SWC_NODES_H
#define TESTS_TREEPAIR_SWC_NODES_H

#include "tests/tools/fixtures.h"

namespace swc_nodes
{

// The help text of treepair: both texts of the command, the -r line and the
// lines of the options added after it.
inline const char kHelp[] =
    "\ntreepair: compute optimal affine transform from swc1 to swc2, output the inverse projection of swc2\n"
    "(swc1 is the fixed tree, -t, and swc2 the moving tree, -s: the transform maps swc2's frame onto swc1's,\n"
    "and the output is swc2 moved into swc1's frame)\n"
    "Usage: treepair -t <swc1> -s <swc2> -o <swc_invp>\n\n"
    "\t-r : refine the affine transform by trimmed ICP before writing\n"
    "\t--transform <M.txt> : write the transform from swc2's frame to swc1's (4 rows of 4 numbers)\n"
    "\t--report <R.json>   : write the run's report (counts, matrix, residuals, score, verdict)\n"
    "\t--matches <P.csv>   : write the final matched pairs: fixed_id,moving_id,distance\n"
    "\t--quiet             : no progress text on standard output\n"
    "\t--fixed, --moving, --output, --refine, --help : the same as -t, -s, -o, -r, -h\n"
    "\t--model <model>     : the transform's model: affine (default), similarity or rigid\n"
    "\t--mirror            : a similarity or rigid transform may mirror the tree\n"
    "\t--max-points <N>    : match at most N nodes of each tree, spread over its cable, then refine on all\n"
    "\t--exact             : -r matches every node (default: at most 3000 of each tree, as --max-points)\n"
    "\t--local             : refine from the trees as read only (they share a frame): no global search,\n"
    "\t                      no turn over 45 degrees; implies -r\n"
    "\t--picture <P.png|P.svg> : draw the fixed, the moving and the moved tree, and the matched pairs\n"
    "\t--seed <N>          : RANSAC's seed, 0 to 4294967295 (default: TREEPAIR_SEED, else the clock)\n"
    "\t--threads <N>       : threads of the heaviest steps (default: MORPH_THREADS, else every core)\n"
    "\t--min-verdict <V>   : exit with status 4, the outputs written, when the verdict is below V\n"
    "\t                      (good or doubtful; also in a batch)\n"
    "\nUsage: treepair --batch <LIST> -t <template.swc> -d <OUTDIR> [options]\n"
    "\t--batch <LIST>      : register each tree of LIST (a folder of .swc files, or a file of paths,\n"
    "\t                      one a line) onto the template: OUTDIR/NAME.swc, NAME.transform.txt,\n"
    "\t                      NAME.json and OUTDIR/summary.csv; refined unless --no-refine\n"
    "\t--summarize <LIST>  : write OUTDIR/summary.csv from the reports of LIST's trees\n"
    "\t--list-trees <LIST> : print the trees a batch of LIST registers, one a line: NAME, a tab, the path\n"
    "\t-d, --outdir <DIR>  : the batch's output folder\n"
    "\t--jobs <N>          : trees at once (default: as many as the cores and the memory allow)\n"
    "\t--force             : redo the trees an earlier batch finished\n"
    "\t--no-refine         : no trimmed ICP in a batch\n"
    "\t--pictures          : also draw each tree's registration: OUTDIR/NAME.png\n";

using Node = fixtures::SwcNode;
using fixtures::parse_nodes;
using fixtures::read_nodes;
using fixtures::write_nodes;

} // namespace swc_nodes

#endif
