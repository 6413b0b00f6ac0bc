// Checking one SWC file by its name: opened, read as the tools read it, and
// checked. swccheck and the Python module's check_swc both call it.
#ifndef CHECKING_SWC_FILE_CHECK_H
#define CHECKING_SWC_FILE_CHECK_H

#include "checking/swc_report.h"

#include <string>

namespace morph
{

// Inputs:  file  the name as the bytes given
// Outputs: report  replaced: the name, whether it could be opened, and the
//                  findings and counts of check_swc
void check_swc_file(const std::string& file, SwcFileReport& report);

} // namespace morph

#endif
