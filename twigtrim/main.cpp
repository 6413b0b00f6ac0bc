// twigtrim: deletes the terminal branches of a neuron tree that are shorter
// than 5 % of its diameter and writes the remaining nodes.
#include "morphology/morphfiles.h"
#include "morphology/swc_diagnostics.h"
#include "twigtrim/prune_branch.h"

#include <QString>

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <unistd.h>

namespace
{

void printHelp()
{
    std::printf("\nDelete the branches in a neuron which have a length smaller than 5 %% of neuron/tree diameter.\n");
    std::puts("\t-i <neuron_filename> :   input neuron structure (.swc) name");
    std::puts("\t-o <output_filename> :   output file name.");
    std::puts("\t                         if not specified, it is \"inputName_pruned.swc\"");
    std::puts("Usage: ./twigtrim -i input.swc -o result.swc -t 0.2\n");
}

bool is_illegal_argument(const char* arg)
{
    return std::strcmp(arg, "(null)") == 0 || arg[0] == '-';
}

int run(int argc, char* argv[])
{
    if (argc <= 1) {
        printHelp();
        return 0;
    }

    const char* dfile_input = nullptr;
    const char* dfile_result = nullptr;
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, "hi:o:t:")) != -1) {
        switch (c) {
        case 'h': printHelp(); return 0;
        case 'i':
            if (is_illegal_argument(optarg)) {
                std::fprintf(stderr, "Found illegal or NULL parameter for the option -l.\n");
                return 1;
            }
            dfile_input = optarg;
            break;
        case 'o':
            if (is_illegal_argument(optarg)) {
                std::fprintf(stderr, "Found illegal or NULL parameter for the option -o.\n");
                return 1;
            }
            dfile_result = optarg;
            break;
        case 't': break; // the share of the diameter is fixed
        default: std::fprintf(stderr, "Unknown option '-%c' or incomplete argument lists.\n", optopt); return 1;
        }
    }

    // File names are the system's 8-bit encoding, so that any name that the
    // shell passes opens as given.
    const QString inputName = dfile_input ? QString::fromLocal8Bit(dfile_input) : QString();
    SwcReadDiagnostics diag;
    const NeuronTree nt = readSWC_file_diagnosed(inputName, diag);
    print_swc_misread_warning(diag, inputName);
    const QString outputName = dfile_result ? QString::fromLocal8Bit(dfile_result) : inputName + "_pruned.swc";

    NeuronTree result;
    prune_branch(nt, result);

    const QByteArray outputBytes = outputName.toLocal8Bit();
    if (export_listNeuron_2swc(result.listNeuron, outputBytes.constData()))
        std::printf("\t %s has been generated successfully.\n", outputBytes.constData());
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    // Nothing may escape: a tree too large for memory is reported, status 1.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        std::fprintf(stderr, "ERROR: twigtrim ran out of memory.\n");
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "ERROR: twigtrim stopped: %s\n", e.what());
    } catch (...) {
        std::fflush(stdout);
        std::fprintf(stderr, "ERROR: twigtrim stopped on an unexpected error.\n");
    }
    return 1;
}
