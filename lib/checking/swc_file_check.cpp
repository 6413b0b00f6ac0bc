/*
 * Reads one SWC file with its messages silenced and runs the checks on the tree and diagnostics
 * from that same read.
 */
#include "checking/swc_file_check.h"

#include "morphology/morphfiles.h"
#include "morphology/swc_diagnostics.h"
#include "support/file_name.h"
#include "support/run_context.h"

namespace morph
{

void check_swc_file(const std::string& file, SwcFileReport& report)
{
    report = SwcFileReport();
    report.file = file;
    const QString name = morph::name_from_bytes(file.c_str());
    // What the reader says is in the report already.
    morph::NullSink quiet;
    morph::RunContext run;
    run.sink = &quiet;
    SwcReadDiagnostics diag;
    const NeuronTree tree = read_swc_file_diagnosed(name, diag, run);
    report.readable = diag.opened;
    // An unopened file keeps a default result, with zero counts and no findings.
    if (report.readable) check_swc(tree, diag, report.result);
}

} // namespace morph
