// swccheck: says, for each SWC file, what the tools will misread in it
// (errors) and what is legal but unusual (notes), with line numbers.
#include "checking/swc_file_check.h"
#include "checking/swc_report.h"
#include "support/cleanup_signals.h"
#include "support/console.h"
#include "support/exit_status.h"

#include <QString>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace
{

constexpr int kExitClean = 0;
constexpr int kExitOptionError = 1;
constexpr int kExitFileError = 2;

// The line that opens the help; errors show the usage only.
const char kWhat[] = "swccheck: says, line by line, what the tools will read from an SWC file.\n";
const char kUsage[] = "Usage: swccheck FILE... [--json]\n"
                      "Checks SWC files and lists, with line numbers, each error (the tools will misread\n"
                      "the file) and each note (legal but unusual), then a summary line per file.\n"
                      "  --json   one JSON document on standard output instead of the text\n"
                      "  --help   this text\n"
                      "  --version the program's name and version\n"
                      "Exit status: 0 no file has an error, 1 option error, 2 a file has an error or\n"
                      "cannot be opened, 3 standard output cannot take the report.\n";

bool write_all(const std::string& text)
{
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
}

// The report is the output: when standard output cannot take it, say so
// and exit as every program does for an output not written.
int report_lost_output()
{
    std::fputs("ERROR: swccheck: the report could not be written to standard output.\n", stderr);
    return morph::kExitWriteFailed;
}

int run(int argc, char* argv[])
{
    bool json = false;
    bool options_done = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!options_done && std::strcmp(a, "--") == 0) {
            options_done = true;
        } else if (!options_done && (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0)) {
            std::fputs(kWhat, stdout);
            std::fputs(kUsage, stdout);
            return kExitClean;
        } else if (!options_done && std::strcmp(a, "--version") == 0) {
            return morph::print_version("swccheck");
        } else if (!options_done && std::strcmp(a, "--json") == 0) {
            json = true;
        } else if (!options_done && a[0] == '-' && a[1] != '\0') {
            std::fprintf(stderr, "swccheck: unknown option '%s'\n%s", a, kUsage);
            return kExitOptionError;
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "swccheck: no file given\n%s", kUsage);
        return kExitOptionError;
    }
    std::vector<morph::SwcFileReport> reports;
    bool any_error = false;
    for (const std::string& file : files) {
        morph::SwcFileReport report;
        morph::check_swc_file(file, report);
        any_error = any_error || morph::report_has_error(report);
        if (!json) {
            std::string text;
            morph::append_text_report(report, text);
            if (!write_all(text)) return report_lost_output();
        } else {
            reports.push_back(std::move(report));
        }
    }
    if (json && !write_all(morph::json_report(reports))) return report_lost_output();
    if (std::fflush(stdout) != 0) return report_lost_output();
    return any_error ? kExitFileError : kExitClean;
}

} // namespace

int main(int argc, char* argv[])
{
    // A reader that went away or a file-size limit is a report not written
    // (3), not a signal that ends the program.
    morph::prepare_console();
    static const morph::ConsoleTexts texts = {"swccheck", nullptr,
                                              "ERROR: swccheck stopped by an unexpected failure.\n", kExitFileError};
    return morph::guarded_main(texts, [&]() { return run(argc, argv); });
}
