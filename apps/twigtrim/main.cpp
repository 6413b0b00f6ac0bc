// twigtrim: deletes the terminal branches of a neuron tree that are shorter
// than a share of its diameter (5 % unless --threshold gives another) and
// writes the remaining nodes.
#include "morphology/morphfiles.h"
#include "morphology/swc_diagnostics.h"
#include "picture/render.h"
#include "picture/tree_pictures.h"
#include "stages/prune_branch.h"
#include "stages/tree_stages.h"
#include "support/cleanup_signals.h"
#include "support/console.h"
#include "support/exit_status.h"
#include "support/file_name.h"
#include "support/run_context.h"
#include "support/run_settings.h"

#include <QFileInfo>
#include <QString>

#include <cstdio>
#include <getopt.h>
#include <unistd.h>

namespace
{

void print_help()
{
    std::fputs("twigtrim: deletes the terminal branches shorter than a share of the tree's diameter (default 5 %)\n"
               "and writes the remaining nodes.\n"
               "Usage: twigtrim -i INPUT.swc [-o OUTPUT.swc] [options]\n"
               "  -i, --input FILE       the tree to prune (SWC or ESWC)\n"
               "  -o, --output FILE      the pruned tree (default: the input's whole name and _pruned.swc,\n"
               "                         input.swc_pruned.swc)\n"
               "      --threshold SHARE  delete the terminal branches shorter than SHARE times the diameter,\n"
               "                         0 <= SHARE < 1 (default 0.05; 0 keeps every branch)\n"
               "      --picture P.png|P.svg  draw the kept tree in black and the deleted twigs in red\n"
               "      --quiet            only errors and warnings\n"
               "  -t VALUE               ignored, for older scripts; use --threshold\n"
               "  -h, --help             this text\n"
               "      --version          the program's name and version\n"
               "Exit status: 0 the pruned tree was written, 1 option error, 2 the input cannot be used,\n"
               "3 an output cannot be written.\n",
               stdout);
}

enum LongOption { kOptQuiet = 1000, kOptPicture, kOptThreshold, kOptVersion };

const option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"input", required_argument, nullptr, 'i'},
    {"output", required_argument, nullptr, 'o'},
    {"quiet", no_argument, nullptr, kOptQuiet},
    {"picture", required_argument, nullptr, kOptPicture},
    {"threshold", required_argument, nullptr, kOptThreshold},
    {"version", no_argument, nullptr, kOptVersion},
    {nullptr, 0, nullptr, 0},
};

// The options given.
struct Args {
    const char* dfile_input = nullptr;
    const char* dfile_result = nullptr;
    const char* picture_name = nullptr;
    double share = morph::kPruneShare;
    bool quiet = false;
    bool t_given = false;
};

// parse_args: the options are read, the run goes on.
constexpr int kParsed = -1;

// Reads the options into args.
// Returns: kParsed, or the exit status of a help, version or refused option
int parse_args(int argc, char* argv[], Args& args)
{
    // Takes the refusals of option values, before the run's sink is chosen.
    morph::RunContext check_run;
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, "hi:o:t:", kLongOptions, nullptr)) != -1) {
        switch (c) {
        case 'h': print_help(); return 0;
        case kOptVersion: return morph::print_version("twigtrim");
        case kOptQuiet: args.quiet = true; break;
        case 'i':
            if (morph::illegal_argument(optarg)) {
                std::fprintf(stderr, "Found illegal or NULL parameter for the option -l.\n");
                return morph::kExitOptionError;
            }
            args.dfile_input = optarg;
            break;
        case 'o':
            if (morph::illegal_argument(optarg)) {
                std::fprintf(stderr, "Found illegal or NULL parameter for the option -o.\n");
                return morph::kExitOptionError;
            }
            args.dfile_result = optarg;
            break;
        case kOptPicture:
            if (morph::illegal_argument(optarg) ||
                morph::picture::picture_format_of(optarg) == morph::picture::PictureFormat::unknown) {
                std::fprintf(stderr, "ERROR: --picture needs a name ending in .png or .svg.\n");
                return morph::kExitOptionError;
            }
            args.picture_name = optarg;
            break;
        case kOptThreshold:
            if (!morph::read_prune_share(optarg, args.share, check_run)) return morph::kExitOptionError;
            break;
        // -t keeps changing nothing, as older scripts expect; the note names
        // the option that does.
        case 't': args.t_given = true; break;
        default:
            // A long option has no character of its own to name.
            if (optopt == 0 || optopt >= kOptQuiet)
                std::fprintf(stderr, "Unknown option '%s' or incomplete argument lists.\n",
                             morph::refused_word(argc, argv).c_str());
            else
                std::fprintf(stderr, "Unknown option '-%c' or incomplete argument lists.\n", optopt);
            return morph::kExitOptionError;
        }
    }
    return kParsed;
}

int run(int argc, char* argv[])
{
    if (argc <= 1) {
        print_help();
        return 0;
    }
    Args args;
    if (const int status = parse_args(argc, argv, args); status != kParsed) return status;
    const char* const dfile_input = args.dfile_input;
    const char* const dfile_result = args.dfile_result;
    const char* const picture_name = args.picture_name;

    if (dfile_input == nullptr) {
        std::fputs("ERROR: no input file given; use -i <neuron_filename>.\n", stderr);
        return morph::kExitOptionError;
    }
    if (dfile_result != nullptr && morph::blank_name(dfile_result)) {
        std::fputs(morph::blank_name_message("output", "-o <output_filename>").c_str(), stderr);
        return morph::kExitOptionError;
    }
    const std::string default_output = std::string(dfile_input) + "_pruned.swc";
    std::string message;
    if (!morph::outputs_distinct(
            {{"-o", dfile_result ? dfile_result : default_output.c_str()}, {"--picture", picture_name}}, message)) {
        std::fputs(message.c_str(), stderr);
        return morph::kExitOptionError;
    }

    // Quiet keeps the errors and warnings only.
    morph::QuietSink quiet_sink(morph::stdio_sink());
    morph::RunContext run;
    if (args.quiet) run.sink = &quiet_sink;
    if (args.t_given)
        morph::complain(run, "NOTE: -t is ignored; use --threshold SHARE to set the share of the diameter.\n");

    // File names are kept as the bytes given, so that any name the shell
    // passes opens and is written as given.
    const QString input_name = morph::name_from_bytes(dfile_input);
    morph::SwcReadDiagnostics diag;
    const morph::NeuronTree nt = morph::read_swc_file_diagnosed(input_name, diag, run);
    morph::print_swc_misread_warning(diag, input_name, run);
    if (nt.nodes.isEmpty()) {
        std::fprintf(stderr, "ERROR: %s: no node could be read; nothing is written.\n", dfile_input);
        return morph::kExitBadInput;
    }
    const QString output_name = dfile_result ? morph::name_from_bytes(dfile_result) : input_name + "_pruned.swc";

    morph::NeuronTree result;
    double diameter = 0.0;
    if (!morph::prune_tree(nt, dfile_input, args.share, result, diameter, run)) return morph::kExitBadInput;

    const QByteArray output_bytes = morph::name_to_bytes(output_name);
    if (!morph::write_nodes_swc(result.nodes, output_bytes.constData(), run)) return morph::kExitWriteFailed;
    morph::say(run, "\t %s has been generated successfully.\n", output_bytes.constData());

    // The pruned tree is written before the picture is tried: a picture that
    // cannot be written costs only itself (status 3).
    if (picture_name != nullptr) {
        const morph::picture::NamedTree original{QFileInfo(input_name).fileName(), nt.nodes};
        if (!morph::picture::draw_pruning(original, result.nodes, morph::picture::PictureOptions{}, picture_name, run))
            return morph::kExitWriteFailed;
    }
    return morph::kExitWritten;
}

} // namespace

int main(int argc, char* argv[])
{
    morph::prepare_console();
    morph::choose_offscreen_platform();
    // Nothing may escape: a tree too large for memory is an input that
    // cannot be used.
    static const morph::ConsoleTexts texts = {"twigtrim", "ERROR: twigtrim ran out of memory.\n",
                                              "ERROR: twigtrim stopped on an unexpected error.\n",
                                              morph::kExitOptionError};
    return morph::guarded_main(texts, [&]() { return run(argc, argv); });
}
