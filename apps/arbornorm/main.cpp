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

// Both an empty command line and -h end here with status 0. The defaults quoted in the text (step
// 2, threshold 0.05) are plain words that nothing ties to the settings, so a change to a default,
// an option or an exit status has to be repeated here by hand.
void print_help()
{
    fputs("arbornorm: prunes short twigs, resamples at a fixed step (default 2) and rotates a tree into its\n"
          "principal-axis frame.\n"
          "Usage: arbornorm -i INPUT.swc [-o OUTPUT.swc] [options]\n"
          "  -i, --input FILE       the tree (SWC or ESWC)\n"
          "  -o, --output FILE      the result, numbered from 1, every node of type 2 (default: the input's\n"
          "                         whole name and _preprocessed.swc, input.swc_preprocessed.swc)\n"
          "  -s, --step STEP        the resampling step, in the file's units, above 0 (default 2)\n"
          "      --threshold SHARE  prune the terminal branches shorter than SHARE times the diameter,\n"
          "                         0 <= SHARE < 1 (default 0.05; 0 keeps every branch)\n"
          "      --keep-handedness  when the principal-axis frame would mirror the tree, negate its third\n"
          "                         axis, so that the result is a rotation (default: the frame as found,\n"
          "                         which may mirror)\n"
          "      --quiet            only errors and warnings\n"
          "  -h, --help             this text\n"
          "      --version          the program's name and version\n"
          "Exit status: 0 the result was written, 1 option error, 2 the input cannot be used,\n"
          "3 the result cannot be written.\n",
          stdout);
}

// Values start at 1000, above every character code, so an option without a short spelling cannot
// collide with a letter in run()'s switch. kOptQuiet must stay the smallest, because run()
// recognises a long-only option by optopt >= kOptQuiet.
enum LongOption { kOptQuiet = 1000, kOptThreshold, kOptKeepHandedness, kOptVersion };

// A long option with a short twin returns that letter, so --step 3 and -s 3 reach the same case
// with optarg "3". getopt_long stops at the all-zero entry, which must stay last.
const option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"input", required_argument, nullptr, 'i'},
    {"output", required_argument, nullptr, 'o'},
    {"step", required_argument, nullptr, 's'},
    {"quiet", no_argument, nullptr, kOptQuiet},
    {"threshold", required_argument, nullptr, kOptThreshold},
    {"keep-handedness", no_argument, nullptr, kOptKeepHandedness},
    {"version", no_argument, nullptr, kOptVersion},
    {nullptr, 0, nullptr, 0},
};

// Option values are checked while they are parsed, then the file names, and only then is the tree
// read, processed and written. Each failure returns at once, so the writer is reached only when
// every earlier stage has succeeded.
int run(int argc, char* argv[])
{
    if (argc <= 1) {
        print_help();
        return 0;
    }
    // Both names point into argv, which lives as long as the process, so no copy is needed. When
    // an option is repeated, the last one counts.
    const char* input_name = nullptr;
    const char* output_name = nullptr;
    morph::TreeStageSettings settings;
    bool quiet = false;

    // Takes the refusals of option values, before the run's sink is chosen.
    morph::RunContext check_run;
    // Silences getopt_long's own messages; the default branch below prints the program's wording
    // instead.
    opterr = 0;
    int c;
    // A colon marks a letter that needs a value. getopt_long returns '?' both for an unknown
    // option and for a missing value, which is why one message covers the two.
    while ((c = getopt_long(argc, argv, "hi:o:s:", kLongOptions, nullptr)) != -1) {
        switch (c) {
        // Acts as soon as it is met, so the order matters: "-h -s 0" prints the help, while "-s 0
        // -h" is refused for its step first.
        case 'h': print_help(); return 0;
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
            // strtod returns 0 when no number starts the text, so "abc" is refused by the same
            // test as a step of 0.
            settings.step = strtod(optarg, nullptr);
            // Also refuses NaN. A step of 0 or less would never finish resampling.
            if (!(settings.step > 0)) {
                fprintf(stderr, "Illegal step size. It must>0.\n");
                return morph::kExitOptionError;
            }
            break;
        case kOptThreshold:
            if (!morph::read_prune_share(optarg, settings.prune_share, check_run)) return morph::kExitOptionError;
            break;
        case kOptKeepHandedness: settings.keep_handedness = true; break;
        // "-x" leaves 'x' in optopt and is named by its letter. "--bogus" leaves 0 and a final
        // "--threshold" without its value leaves 1001, so both are named by the refused word.
        // "--step" without a value leaves 's' and is reported as -s.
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
    // Null means that -o was not given and the default name will be used. A blank name is refused
    // here, before the tree is read.
    if (output_name != nullptr && morph::blank_name(output_name)) {
        fputs(morph::blank_name_message("output", "-o <output_filename>").c_str(), stderr);
        return morph::kExitOptionError;
    }
    // Quiet keeps the errors and warnings only.
    morph::QuietSink quiet_sink(morph::stdio_sink());
    morph::RunContext run;
    // run keeps the address of quiet_sink, so the sink is declared before run and is destroyed
    // after it. Keep that order.
    if (quiet) run.sink = &quiet_sink;
    const QString input_file = morph::name_from_bytes(input_name);
    morph::SwcReadDiagnostics diag;
    const morph::NeuronTree input = morph::read_swc_file_diagnosed(input_file, diag, run);
    // Comes before the test for an empty tree, so that a warning about misread lines is still
    // given when no node was read.
    morph::print_swc_misread_warning(diag, input_file, run);
    if (input.nodes.isEmpty()) {
        fprintf(stderr, "ERROR: %s: no node could be read; nothing is written.\n", input_name);
        return morph::kExitBadInput;
    }
    // The suffix goes after the whole name, extension included, so the default result lands in the
    // input's folder: data/a.swc gives data/a.swc_preprocessed.swc.
    const QString output_file =
        output_name ? morph::name_from_bytes(output_name) : input_file + QStringLiteral("_preprocessed.swc");

    morph::NeuronTree aligned;
    // A false return is sorted by the stage that failed: the step stage means the chosen step
    // cannot be used (status 1), and other stages blame the tree (status 2).
    if (!morph::preprocess_tree(input, input_name, settings, aligned, run))
        return run.failed_stage == morph::kStepStage ? morph::kExitOptionError : morph::kExitBadInput;

    // Named rather than temporary because constData() points into its buffer, which both the
    // writer and the closing message use.
    const QByteArray output_bytes = morph::name_to_bytes(output_file);
    if (!morph::write_nodes_swc(aligned.nodes, output_bytes.constData(), run)) return morph::kExitWriteFailed;
    morph::say(run, "\t %s has been generated successfully.\n", output_bytes.constData());
    return morph::kExitWritten;
}

} // namespace

int main(int argc, char* argv[])
{
    morph::prepare_console();
    static const morph::ConsoleTexts texts = {"arbornorm", "ERROR: arbornorm ran out of memory.\n",
                                              "ERROR: arbornorm stopped on an unexpected error.\n",
                                              morph::kExitOptionError};
    // The lambda holds argc and argv by reference, which is enough because run() finishes before
    // main returns.
    return morph::guarded_main(texts, [&]() { return run(argc, argv); });
}
