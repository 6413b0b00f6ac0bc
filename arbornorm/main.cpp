// arbornorm: brings one SWC tree into a standard form: prunes short terminal
// branches, resamples every unbranched stretch at a fixed step and rotates the
// tree into its principal-axis frame.
#include "morphology/morphfiles.h"
#include "morphology/swc_diagnostics.h"
#include "stages/prune_branch.h"
#include "stages/tree_stages.h"
#include "support/cleanup_signals.h"
#include "support/console.h"
#include "support/exit_status.h"
#include "support/file_name.h"
#include "support/run_context.h"

#include <QByteArray>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <unistd.h>

namespace
{

void printHelp()
{
    // This first text goes through printf, where %% prints one percent sign. The puts lines below
    // are not formats, and each gets its newline from puts.
    printf("\nPre-processing step for Quillon pipeline, including: \n\t1) delete the branches in a neuron which have a "
           "length smaller than 5 %% of neuron/tree diameter.\n\t2)resample the neurons along the segments with the "
           "step size (default: 1). \n\t3) rotate the neuron to align its longest dimension to x axis\n");
    puts("arbornorm prunes, resamples and aligns one tree; the resampling step is 2 unless -s gives another.");
    puts("\t-i <neuron_filename> :   input neuron structure (.swc) name");
    puts("\t-o <output_filename> :   output file name.");
    puts("\t                         if not specified, it is \"inputName_preprocessed.swc\"");
    puts("\t                         (the input's whole name and _preprocessed.swc: input.swc_preprocessed.swc)");
    puts("\t-s <step_size>       :   step size for resampling.");
    puts("\t                         if not specified, use 2");
    puts("Usage: ./arbornorm -i input.swc -o result.swc");
    puts("\t--input, --output, --step, --help : the same as -i, -o, -s, -h");
    puts("\t--quiet                           : no progress text on standard output");
}

// kOptQuiet has to stay the smallest value, because run takes an optopt of at least kOptQuiet for
// a long option without a letter.
enum LongOption { kOptQuiet = 1000, kOptVersion };

// Returning the short letter lets --step and -s run through the same check in run. The closing row
// of zeros marks the end for getopt_long.
const option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"input", required_argument, nullptr, 'i'},
    {"output", required_argument, nullptr, 'o'},
    {"step", required_argument, nullptr, 's'},
    {"quiet", no_argument, nullptr, kOptQuiet},
    {"version", no_argument, nullptr, kOptVersion},
    {nullptr, 0, nullptr, 0},
};

// Options are checked first, then the tree is read, passed through preprocess_tree and written.
// Each step returns its own status on failure, so the output is not opened for writing by this
// function until a processed tree exists.
int run(int argc, char* argv[])
{
    if (argc <= 1) {
        printHelp();
        return 0;
    }
    // Both point into argv and stay valid for the whole run. A null input_name is an error later,
    // while a null output_name asks for the default name.
    const char* input_name = nullptr;
    const char* output_name = nullptr;
    double step = morph::kDefaultResampleStep;
    bool quiet = false;

    opterr = 0;
    int c;
    // Without a leading colon in the short options, a missing value comes back as '?' like an
    // unknown option, which is why the default case words its message for both.
    while ((c = getopt_long(argc, argv, "hi:o:s:", kLongOptions, nullptr)) != -1) {
        switch (c) {
        case 'h': printHelp(); return 0;
        case kOptVersion: return morph::print_version("arbornorm");
        case kOptQuiet: quiet = true; break;
        case 'i':
            if (morph::illegal_argument(optarg)) {
                fprintf(stderr, "Found illegal or NULL parameter for the option -l.\n");
                return morph::kExitOptionError;
            }
            input_name = optarg;
            break;
        case 'o':
            if (morph::illegal_argument(optarg)) {
                fprintf(stderr, "Found illegal or NULL parameter for the option -o.\n");
                return morph::kExitOptionError;
            }
            output_name = optarg;
            break;
        case 's':
            if (morph::illegal_argument(optarg)) {
                fprintf(stderr, "Found illegal or NULL parameter for the option -s.\n");
                return morph::kExitOptionError;
            }
            // strtod gives 0 for text that does not start with a number, so -s abc is refused by
            // the test below just as -s 0 is, while -s 0.5 passes.
            step = strtod(optarg, nullptr);
            // Also refuses NaN. A step of 0 or less would never finish resampling.
            if (!(step > 0)) {
                fprintf(stderr, "Illegal step size. It must>0.\n");
                return morph::kExitOptionError;
            }
            break;
        default:
            // A long option has no character of its own to name.
            if (optopt == 0 || optopt >= kOptQuiet)
                fprintf(stderr, "Unknown option '%s' or incomplete argument lists.\n",
                        morph::refused_word(argc, argv).c_str());
            else
                fprintf(stderr, "Unknown option '-%c' or incomplete argument lists.\n", optopt);
            return morph::kExitOptionError;
        }
    }

    if (input_name == nullptr) {
        fputs("ERROR: no input file given; use -i <neuron_filename>.\n", stderr);
        return morph::kExitOptionError;
    }
    // Tested only when -o was given, since null is allowed here and leads to the default name
    // further down.
    if (output_name != nullptr && morph::blank_name(output_name)) {
        fputs(morph::blank_name_message("output", "-o <output_filename>").c_str(), stderr);
        return morph::kExitOptionError;
    }
    // Quiet keeps the errors and warnings only.
    morph::QuietSink quiet_sink(morph::stdio_sink());
    // Also carries information back: after a failed preprocess_tree its failed_stage tells which
    // exit status applies.
    morph::RunContext run;
    if (quiet) run.sink = &quiet_sink;
    const QString input_file = morph::name_from_bytes(input_name);
    // Filled by the reader and then turned into a warning. The warning comes before the empty-tree
    // test, so what was misread is reported even when the run stops there.
    SwcReadDiagnostics diag;
    const NeuronTree input = readSWC_file_diagnosed(input_file, diag, run);
    print_swc_misread_warning(diag, input_file, run);
    if (input.listNeuron.isEmpty()) {
        // Written straight to standard error and not through run's sink, so --quiet has no effect
        // on it.
        fprintf(stderr, "ERROR: %s: no node could be read; nothing is written.\n", input_name);
        return morph::kExitBadInput;
    }
    // The suffix is added to the whole input name, extension and directory included: data/cell.swc
    // becomes data/cell.swc_preprocessed.swc, next to the input.
    const QString output_file =
        output_name ? morph::name_from_bytes(output_name) : input_file + QStringLiteral("_preprocessed.swc");

    NeuronTree aligned;
    // A failure in the step stage is blamed on the value of -s and gives the option status; a
    // failure in another stage counts against the input tree.
    if (!morph::preprocess_tree(input, input_name, step, aligned, run))
        return run.failed_stage == morph::kStepStage ? morph::kExitOptionError : morph::kExitBadInput;

    // Kept in a named variable because constData points into its buffer, which both the writer and
    // the message below use.
    const QByteArray output_bytes = morph::name_to_bytes(output_file);
    // The success message follows this test, so it is not printed for a write that reported
    // failure.
    if (!export_listNeuron_2swc(aligned.listNeuron, output_bytes.constData(), run)) return morph::kExitWriteFailed;
    morph::say(run, "\t %s has been generated successfully.\n", output_bytes.constData());
    return morph::kExitWritten;
}

} // namespace

int main(int argc, char* argv[])
{
    morph::prepare_console();
    // Running out of memory has a text of its own here, apart from the one for other unexpected
    // errors; a single status, kExitOptionError, is handed over with both.
    static const morph::ConsoleTexts texts = {"arbornorm", "ERROR: arbornorm ran out of memory.\n",
                                              "ERROR: arbornorm stopped on an unexpected error.\n",
                                              morph::kExitOptionError};
    return morph::guarded_main(texts, [&]() { return run(argc, argv); });
}
