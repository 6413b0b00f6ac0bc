// The report of one registration run as a JSON file: inputs, options,
// seed, counts per stage, the matrix and its reading, residuals, the score
// and verdict, the refinement, times, and how the run ended.
#ifndef RUN_REGISTRATION_REPORT_H
#define RUN_REGISTRATION_REPORT_H

#include "search/registration.h"
#include "support/atomic_file.h"
#include "verdict/registration_quality.h"

#include <string>

namespace morph
{

// Everything a report holds. Names are kept as the bytes given; a name that
// is not UTF-8 is written with its invalid bytes replaced.
struct RunReport {
    std::string fixed_file, moving_file;
    int fixed_nodes = 0, moving_nodes = 0;
    // SHA-256 of each input's bytes, so that a later run can tell it is the
    // same file ("" when it was not read).
    std::string fixed_sha256, moving_sha256;
    RegistrationOptions options;
    // The outputs asked for ("" when not), and the SHA-256 of each that was
    // written ("" when not), so that a later run can tell they are still the
    // files this run wrote.
    std::string output_file, transform_file, matches_file, picture_file;
    std::string output_sha256, transform_sha256, matches_sha256, picture_sha256;
    // What the registration found; read only when `registered`.
    bool registered = false;
    RegistrationResult result;
    RegistrationQuality quality;
    // How the run ended: the exit status, the messages it printed, and the
    // stage that stopped it ("" when none did).
    int exit_status = 0;
    std::string message;
    Stage failed_stage = Stage::none;
    bool stages_ran = false; // the registration started (seed, counts and times are known)
};

// The report as JSON text (two-space indents, a line end at the end).
std::string report_json(const RunReport& report);

// Writes report_json whole or not at all.
// Inputs:  name  the file's name as bytes; report
// Returns: what write_file_atomically returned
WriteStatus write_report(const char* name, const RunReport& report);

} // namespace morph

#endif
