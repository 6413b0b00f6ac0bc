#include "checking/swc_file_check.h"

#include "morphology/morphfiles.h"
#include "morphology/swc_diagnostics.h"
#include "support/file_name.h"

#include <QFile>

void check_swc_file(const std::string& file, SwcFileReport& report)
{
    report = SwcFileReport();
    report.file = file;
    const QString name = morph::name_from_bytes(file.c_str());
    // Tried first so that the reader's own "open file" message does not
    // mix into the report.
    QFile probe;
    report.readable = morph::open_for_reading(probe, name, QIODevice::ReadOnly);
    probe.close();
    if (!report.readable) return;
    SwcReadDiagnostics diag;
    const NeuronTree tree = readSWC_file_diagnosed(name, diag);
    report.readable = diag.opened;
    if (report.readable) check_swc(tree, diag, report.result);
}
