// treexform: moves the coordinates of a tree, a point cloud or a marker
// file by a 4x4 transform read from a file, or by its inverse.
#include "run/file_transform.h"
#include "support/cleanup_signals.h"
#include "support/console.h"
#include "support/exit_status.h"
#include "support/file_name.h"
#include "support/run_context.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace
{

void print_help()
{
    // fputs prints the text as it stands, so a percent sign added here would need no doubling.
    fputs("treexform: moves a tree, a point cloud or a marker file by a 4x4 transform, or by its inverse.\n"
          "Usage: treexform -m M.txt -i INPUT -o OUTPUT [--inverse]\n"
          "  -m, --matrix M.txt     4 rows of 4 numbers, last row 0 0 0 1 (treepair --transform writes one)\n"
          "  -i, --input FILE       .swc or .eswc tree, .apo point cloud or .marker file (by its extension)\n"
          "  -o, --output FILE      written in the input's format\n"
          "      --inverse          move by the inverse of the matrix (default: by the matrix)\n"
          "      --quiet            only errors and warnings\n"
          "  -h, --help             this text\n"
          "      --version          the program's name and version\n"
          "Exit status: 0 the output was written, 1 option error, 2 the input or the matrix cannot be\n"
          "used, 3 the output cannot be written.\n",
          stdout);
}

// Starts above the character codes to stay apart from the short letters. kOptInverse must remain
// the smallest value: run compares optopt with it to recognise a long-only option.
enum LongOption { kOptInverse = 1000, kOptQuiet, kOptVersion };

// Long names with a short form return its letter, so --matrix and -m share one case in run.
// getopt_long finds the end of the table by the row of zeros.
const option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"matrix", required_argument, nullptr, 'm'},
    {"input", required_argument, nullptr, 'i'},
    {"output", required_argument, nullptr, 'o'},
    {"inverse", no_argument, nullptr, kOptInverse},
    {"quiet", no_argument, nullptr, kOptQuiet},
    {"version", no_argument, nullptr, kOptVersion},
    {nullptr, 0, nullptr, 0},
};

int run(int argc, char* argv[])
{
    if (argc <= 1) {
        print_help();
        return morph::kExitWritten;
    }
    // These point into argv, which outlives run, so no copy is needed. Null means that the option
    // was not given.
    const char* name_matrix = nullptr;
    const char* name_in = nullptr;
    const char* name_out = nullptr;
    bool inverse = false;
    bool quiet = false;
    // Turns off getopt_long's own messages; the default case below prints the program's instead.
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, "hm:i:o:", kLongOptions, nullptr)) != -1) {
        switch (c) {
        case 'h': print_help(); return morph::kExitWritten;
        case kOptVersion: return morph::print_version("treexform");
        case kOptInverse: inverse = true; break;
        case kOptQuiet: quiet = true; break;
        // The three file options share one check, and c then selects the pointer to set. For
        // --input the refusal names -i, since the long form returns the same letter. Given twice,
        // the later value wins.
        case 'm':
        case 'i':
        case 'o':
            if (morph::illegal_argument(optarg)) {
                fprintf(stderr, "Found illegal or NULL parameter for the option -%c.\n", c);
                return morph::kExitOptionError;
            }
            (c == 'm' ? name_matrix : c == 'i' ? name_in : name_out) = optarg;
            break;
        default:
            // optopt is 0 for an unknown long name and 1001 for --quiet=x, a value where none is
            // taken; neither is a printable letter, so the refused word is looked up in argv. A
            // missing value also ends here: -m as the last word leaves 'm' in optopt.
            if (optopt == 0 || optopt >= kOptInverse)
                fprintf(stderr, "Unknown option `%s' or incomplete argument lists.\n",
                        morph::refused_word(argc, argv).c_str());
            else
                fprintf(stderr, "Unknown option `-%c' or incomplete argument lists.\n", optopt);
            return morph::kExitOptionError;
        }
    }
    // Reports the first gap in the order -m, -i, -o: with only -i given, the message names -m.
    // Passing this test also means that the names used below are not null.
    if (name_matrix == nullptr || name_in == nullptr || name_out == nullptr) {
        fprintf(stderr, "ERROR: %s missing; use treexform -m <M.txt> -i <input> -o <output>.\n",
                name_matrix == nullptr ? "-m"
                : name_in == nullptr   ? "-i"
                                       : "-o");
        return morph::kExitOptionError;
    }
    if (morph::blank_name(name_out)) {
        fputs(morph::blank_name_message("output", "-o <output>").c_str(), stderr);
        return morph::kExitOptionError;
    }
    // Quiet keeps the errors and warnings only.
    morph::QuietSink quiet_sink(morph::stdio_sink());
    // From here the work and the choice of exit status belong to transform_record_file: its result
    // is returned unchanged, so it has to follow the statuses printed by print_help.
    morph::FileTransform request;
    request.matrix = name_matrix;
    request.input = name_in;
    request.output = name_out;
    request.inverse = inverse;
    morph::RunContext run_context;
    if (quiet) run_context.sink = &quiet_sink;
    return morph::transform_record_file(request, run_context);
}

} // namespace

int main(int argc, char* argv[])
{
    morph::prepare_console();
    // Holds the program's name, the text for an unexpected failure and the status handed over with
    // it. The null stands where arbornorm gives its out-of-memory message.
    static const morph::ConsoleTexts texts = {
        "treexform", nullptr, "ERROR: treexform stopped by an unexpected failure.\n", morph::kExitOptionError};
    return morph::guarded_main(texts, [&]() { return run(argc, argv); });
}
