// treepair: registers one neuron tree onto another and writes the second
// tree moved by the estimated affine transform into the first tree's frame.
#include "morphology/morphfiles.h"
#include "morphology/swc_diagnostics.h"
#include "registration/registration.h"
#include "support/cleanup_signals.h"
#include "support/exit_status.h"
#include "support/file_name.h"

#include <newmat/newmat.h>

#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace
{

void printHelp()
{
    printf("%s\n",
           "\ntreepair: compute optimal affine transform from swc1 to swc2, output the inverse projection of swc2");
    fflush(stdout);
    printf("%s\n", "Usage: treepair -t <swc1> -s <swc2> -o <swc_invp>\n");
    fflush(stdout);
    printf("%s\n", "\t-r : refine the affine transform by trimmed ICP before writing");
    fflush(stdout);
}

// An option argument that is "(null)" or looks like an option is refused.
bool illegal_argument(const char* arg)
{
    return strcmp(arg, "(null)") == 0 || arg[0] == '-';
}

std::vector<Coord3D_PCM> tree_points(const NeuronTree& nt)
{
    std::vector<Coord3D_PCM> pts;
    pts.reserve(static_cast<size_t>(nt.listNeuron.size()));
    for (const NeuronSWC& node : nt.listNeuron) pts.push_back({node.x, node.y, node.z});
    return pts;
}

// True when every coordinate is finite and survives the narrowing to float
// that the output tree makes (a larger value would be written as "inf").
bool fits_float_range(const std::vector<Coord3D_PCM>& points)
{
    const auto fits = [](double v) { return std::isfinite(v) && std::fabs(v) <= double(FLT_MAX); };
    return std::all_of(points.begin(), points.end(),
                       [&](const Coord3D_PCM& p) { return fits(p.x) && fits(p.y) && fits(p.z); });
}

} // namespace

// A copy of the tree with node i moved to points[i] (narrowed to float);
// a node without a point keeps its place.
NeuronTree export_invp_2swc(std::vector<Coord3D_PCM>& points, NeuronTree& nt)
{
    NeuronTree out = nt;
    out.filePath = nt.filePath + "_invp.swc";
    const qsizetype n = std::min(out.listNeuron.size(), static_cast<qsizetype>(points.size()));
    for (qsizetype i = 0; i < n; i++) {
        NeuronSWC& node = out.listNeuron[i];
        const Coord3D_PCM& p = points[static_cast<size_t>(i)];
        node.x = static_cast<float>(p.x);
        node.y = static_cast<float>(p.y);
        node.z = static_cast<float>(p.z);
    }
    return out;
}

namespace
{

int run(int argc, char* argv[])
{
    if (argc <= 1) {
        printHelp();
        return 0;
    }

    const char* name_first = nullptr;
    const char* name_second = nullptr;
    const char* name_out = nullptr;
    bool b_refine = false;
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, "ht:s:o:N:n:r")) != -1) {
        switch (c) {
        case 'h': printHelp(); return 0;
        case 'r': b_refine = true; break;
        case 't':
        case 's':
        case 'o':
            if (illegal_argument(optarg)) {
                fprintf(stderr, "Found illegal or NULL parameter for the option -%c.\n", c);
                return morph::kExitOptionError;
            }
            if (c == 't')
                name_first = optarg;
            else if (c == 's')
                name_second = optarg;
            else
                name_out = optarg;
            break;
        case 'N':
        case 'n': break;
        default:
            fprintf(stderr, "Unknown option `-%c' or incomplete argument lists.\n", optopt);
            return morph::kExitOptionError;
        }
    }

    // Without a name the writer would ask through a dialog, which a console
    // process cannot show: refuse before any work is done.
    // A name of blanks only would reach the writer as no name at all.
    const QString file_out = morph::name_from_bytes(name_out);
    if (file_out.trimmed().isEmpty()) {
        fputs("ERROR: no output file given; use -o <swc_invp>.\n", stderr);
        return morph::kExitOptionError;
    }

    const QString file_first = morph::name_from_bytes(name_first);
    const QString file_second = morph::name_from_bytes(name_second);

    if (!file_first.endsWith(".swc") || !file_second.endsWith(".swc")) {
        printf("ERROR: at least one swc file is invalid.\n");
        return name_first == nullptr || name_second == nullptr ? morph::kExitOptionError : morph::kExitBadInput;
    }

    NeuronTree nt_first;
    NeuronTree nt_second;
    SwcReadDiagnostics diag;
    nt_first = readSWC_file_diagnosed(file_first, diag);
    print_swc_misread_warning(diag, file_first);
    nt_second = readSWC_file_diagnosed(file_second, diag);
    print_swc_misread_warning(diag, file_second);
    printf("\t>>read %d points from [%s]\n", static_cast<int>(nt_first.listNeuron.size()), name_first);
    printf("\t>>read %d points from [%s]\n", static_cast<int>(nt_second.listNeuron.size()), name_second);
    for (const auto& [tree, name] : {std::pair{&nt_first, name_first}, std::pair{&nt_second, name_second}}) {
        if (tree->listNeuron.isEmpty()) {
            fprintf(stderr, "ERROR: %s: no node could be read; nothing is written.\n", name);
            return morph::kExitBadInput;
        }
    }

    const std::vector<Coord3D_PCM> vec_A = tree_points(nt_first);
    const std::vector<Coord3D_PCM> vec_B = tree_points(nt_second);

    morph::RegistrationOptions options;
    options.refine = b_refine;
    morph::RunContext run_context;
    morph::RegistrationResult result;
    if (!morph::register_point_sets(vec_A, vec_B, options, run_context, result)) return morph::kExitBadInput;
    std::vector<Coord3D_PCM>& vec_B_invp = result.moved;

    if (!fits_float_range(vec_B_invp)) {
        fputs("ERROR: the moved tree has coordinates beyond the float range; nothing is written. \n", stderr);
        return morph::kExitBadInput;
    }
    const NeuronTree nt_out = export_invp_2swc(vec_B_invp, nt_second);
    return writeSWC_file(file_out, nt_out) ? morph::kExitWritten : morph::kExitWriteFailed;
}

} // namespace

int main(int argc, char* argv[])
{
    morph::prepare_console();
    // Nothing may escape: a console tool reports and exits with a status.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc& e) {
        // Too large for memory: the input cannot be used.
        fflush(stdout);
        fprintf(stderr, "ERROR: treepair stopped: %s\n", e.what());
        return morph::kExitBadInput;
    } catch (const std::exception& e) {
        fflush(stdout);
        fprintf(stderr, "ERROR: treepair stopped: %s\n", e.what());
    } catch (const NEWMAT::BaseException&) {
        fflush(stdout);
        fprintf(stderr, "ERROR: treepair stopped: matrix library failure: %s\n", NEWMAT::BaseException::what());
    } catch (...) {
        fflush(stdout);
        fputs("ERROR: treepair stopped by an unexpected failure.\n", stderr);
    }
    return 1;
}
