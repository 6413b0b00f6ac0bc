// arbornorm: brings one SWC tree into a standard form: prunes short terminal
// branches, resamples every unbranched stretch at a fixed step and rotates the
// tree into its principal-axis frame.
#include "morphology/morphfiles.h"
#include "morphology/swc_diagnostics.h"
#include "principal_axes/orient_tree.h"
#include "stages/prune_branch.h"
#include "stages/resampler.h"
#include "stages/written_tree.h"
#include "support/cleanup_signals.h"
#include "support/exit_status.h"
#include "support/file_name.h"
#include "support/memory_budget.h"
#include "support/message_log.h"

#include <QByteArray>
#include <QString>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <getopt.h>
#include <new>
#include <unistd.h>
#include <utility>

namespace
{

constexpr double kDefaultStep = 2.0;

// Memory that one resampled node costs across the stages alive at once (the
// resampler's arena and segments, the resampled and aligned node lists and
// hashes, the alignment's arrays), with a margin.
constexpr double kBytesPerResampledNode = 512.0;
// Share of the machine's memory a run may plan to use for resampled nodes.
constexpr double kMemoryShare = 0.5;

void printHelp()
{
    printf("\nPre-processing step for Quillon pipeline, including: \n\t1) delete the branches in a neuron which have a "
           "length smaller than 5 %% of neuron/tree diameter.\n\t2)resample the neurons along the segments with the "
           "step size (default: 1). \n\t3) rotate the neuron to align its longest dimension to x axis\n");
    puts("\t-i <neuron_filename> :   input neuron structure (.swc) name");
    puts("\t-o <output_filename> :   output file name.");
    puts("\t                         if not specified, it is \"inputName_preprocessed.swc\"");
    puts("\t-s <step_size>       :   step size for resampling.");
    puts("\t                         if not specified, use 2");
    puts("Usage: ./arbornorm -i input.swc -o result.swc");
    puts("\t--input, --output, --step, --help : the same as -i, -o, -s, -h");
    puts("\t--quiet                           : no progress text on standard output");
}

enum LongOption { kOptQuiet = 1000 };

const option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},         {"input", required_argument, nullptr, 'i'},
    {"output", required_argument, nullptr, 'o'}, {"step", required_argument, nullptr, 's'},
    {"quiet", no_argument, nullptr, kOptQuiet},  {nullptr, 0, nullptr, 0},
};

// True when every node position is finite and within the float range, so
// that it is written as a number.
bool positions_are_finite(const NeuronTree& nt)
{
    const auto fits = [](float v) { return std::isfinite(v) && std::fabs(v) <= FLT_MAX; };
    for (const NeuronSWC& s : nt.listNeuron)
        if (!fits(s.x) || !fits(s.y) || !fits(s.z)) return false;
    return true;
}

bool is_bad_argument(const char* arg)
{
    return arg == nullptr || std::strcmp(arg, "(null)") == 0 || arg[0] == '-';
}

// Most nodes a resampled tree may have: what half the memory budget holds,
// and never more than the 32-bit node numbers can count.
double max_resampled_nodes()
{
    const double nodes = morph::memory_budget(morph::MemoryScope::whole_run) * kMemoryShare / kBytesPerResampledNode;
    return nodes < static_cast<double>(INT_MAX) ? nodes : static_cast<double>(INT_MAX);
}

int run(int argc, char* argv[])
{
    if (argc <= 1) {
        printHelp();
        return 0;
    }
    const char* input_name = nullptr;
    const char* output_name = nullptr;
    double step = kDefaultStep;
    bool quiet = false;

    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, "hi:o:s:", kLongOptions, nullptr)) != -1) {
        switch (c) {
        case 'h': printHelp(); return 0;
        case kOptQuiet: quiet = true; break;
        case 'i':
            if (is_bad_argument(optarg)) {
                fprintf(stderr, "Found illegal or NULL parameter for the option -l.\n");
                return morph::kExitOptionError;
            }
            input_name = optarg;
            break;
        case 'o':
            if (is_bad_argument(optarg)) {
                fprintf(stderr, "Found illegal or NULL parameter for the option -o.\n");
                return morph::kExitOptionError;
            }
            output_name = optarg;
            break;
        case 's':
            if (is_bad_argument(optarg)) {
                fprintf(stderr, "Found illegal or NULL parameter for the option -s.\n");
                return morph::kExitOptionError;
            }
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
                fprintf(stderr, "Unknown option '%s' or incomplete argument lists.\n", argv[optind - 1]);
            else
                fprintf(stderr, "Unknown option '-%c' or incomplete argument lists.\n", optopt);
            return morph::kExitOptionError;
        }
    }

    if (input_name == nullptr) {
        fputs("ERROR: no input file given; use -i <neuron_filename>.\n", stderr);
        return morph::kExitOptionError;
    }
    if (quiet) morph::silence_standard_output();
    const QString input_file = morph::name_from_bytes(input_name);
    SwcReadDiagnostics diag;
    const NeuronTree input = readSWC_file_diagnosed(input_file, diag);
    print_swc_misread_warning(diag, input_file);
    if (input.listNeuron.isEmpty()) {
        fprintf(stderr, "ERROR: %s: no node could be read; nothing is written.\n", input_name);
        return morph::kExitBadInput;
    }
    // NaN would spread through the resampling and the alignment to every node.
    if (!positions_are_finite(input)) {
        fprintf(stderr, "ERROR: %s: a node position is NaN or infinite; nothing is written.\n", input_name);
        return morph::kExitBadInput;
    }
    const QString output_file =
        output_name ? morph::name_from_bytes(output_name) : input_file + QStringLiteral("_preprocessed.swc");

    puts("Pruning short branches");
    NeuronTree pruned;
    prune_branch(input, pruned);

    // Refuse a step whose output could not be held, before allocating any of it.
    const double bound = resample_node_bound(pruned, step);
    const double limit = max_resampled_nodes();
    if (!(bound <= limit)) {
        fprintf(stderr,
                "ERROR: the step size %g is too small for this tree: resampling could make up to %.0f nodes, more "
                "than the %.0f this machine can hold. Nothing is written.\n",
                step, bound, limit);
        return morph::kExitOptionError;
    }

    puts("Resampling along segments");
    NeuronTree resampled = resample(pruned, step);

    puts("Aligning PCA axis");
    const NeuronTree aligned = orient_tree(std::move(resampled));

    if (!may_write_tree(input.listNeuron, aligned.listNeuron, Numbering::renumbered, input_name))
        return morph::kExitBadInput;
    if (!positions_are_finite(aligned)) {
        fputs("ERROR: the aligned tree has coordinates beyond the float range; nothing is written.\n", stderr);
        return morph::kExitBadInput;
    }

    const QByteArray output_bytes = morph::name_to_bytes(output_file);
    if (!export_listNeuron_2swc(aligned.listNeuron, output_bytes.constData())) return morph::kExitWriteFailed;
    printf("\t %s has been generated successfully.\n", output_bytes.constData());
    return morph::kExitWritten;
}

} // namespace

int main(int argc, char* argv[])
{
    morph::prepare_console();
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        fflush(stdout);
        fprintf(stderr, "ERROR: arbornorm ran out of memory.\n");
        return morph::kExitBadInput;
    } catch (const std::exception& e) {
        fflush(stdout);
        fprintf(stderr, "ERROR: arbornorm stopped: %s\n", e.what());
    } catch (...) {
        fflush(stdout);
        fprintf(stderr, "ERROR: arbornorm stopped on an unexpected error.\n");
    }
    return 1;
}
