// treexform: moves the coordinates of a tree, a point cloud or a marker
// file by a 4x4 transform read from a file, or by its inverse.
#include "correspondence/affine_transform.h"
#include "morphology/morphfiles.h"
#include "morphology/swc_diagnostics.h"
#include "registration/transform_file.h"
#include "registration/tree_points.h"
#include "support/cleanup_signals.h"
#include "support/exit_status.h"
#include "support/file_name.h"
#include "support/run_context.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

namespace
{

void printHelp()
{
    puts("\ntreexform: move a tree, a point cloud or a marker file by a 4x4 transform");
    puts("Usage: treexform -m <M.txt> -i <input> -o <output> [--inverse]\n");
    puts("\t-m, --matrix <M.txt>  : 4 rows of 4 numbers, last row 0 0 0 1 (treepair --transform writes one)");
    puts("\t-i, --input <input>   : .swc or .eswc tree, .apo point cloud or .marker file (by its extension)");
    puts("\t-o, --output <output> : written in the input's format");
    puts("\t--inverse             : move by the inverse of the matrix");
    puts("\t--quiet               : no progress text on standard output");
    puts("\t-h, --help            : this text");
}

// Rejecting a leading dash catches a forgotten value: in "-m -i a.swc" getopt hands over "-i" as
// the matrix name. A file whose name really starts with a dash has to be given as "./-name". An
// empty string passes this test.
bool illegal_argument(const char* arg)
{
    return strcmp(arg, "(null)") == 0 || arg[0] == '-';
}

// The values start at 1000, above every character code, so the switch and the optopt test in run()
// can tell these long-only options from the short letters.
enum LongOption { kOptInverse = 1000, kOptQuiet };

// The long forms of -h, -m, -i and -o return the short letter, so one case serves both spellings.
// The all-zero row ends the table for getopt_long.
const option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"matrix", required_argument, nullptr, 'm'},
    {"input", required_argument, nullptr, 'i'},
    {"output", required_argument, nullptr, 'o'},
    {"inverse", no_argument, nullptr, kOptInverse},
    {"quiet", no_argument, nullptr, kOptQuiet},
    {nullptr, 0, nullptr, 0},
};

enum class Kind { swc, eswc, apo, marker, unknown };

// Judges by the ending alone, in any letter case. The order of the tests does not matter: "a.eswc"
// does not end in ".swc", because an "e" stands between the dot and the "swc".
Kind kind_of(const QString& name)
{
    const QString lower = name.toLower();
    if (lower.endsWith(".swc")) return Kind::swc;
    if (lower.endsWith(".eswc")) return Kind::eswc;
    if (lower.endsWith(".apo")) return Kind::apo;
    if (lower.endsWith(".marker")) return Kind::marker;
    return Kind::unknown;
}

// Moves the x, y, z of every record by the rows: widened to double, moved
// by the engine's one transform routine, narrowed back to float.
// Returns: false when a moved coordinate would not fit a float
template <typename Record> bool move_records(QList<Record>& records, const morph::AffineRows& rows)
{
    // The points are collected in record order, and the loop below relies on moved[i] belonging to
    // records[i].
    PointSet points;
    points.reserve(static_cast<size_t>(records.size()));
    for (const Record& r : records) points.push_back({r.x, r.y, r.z});
    PointSet moved;
    morph::apply_affine(rows, points, moved);
    // Checked before the first record is changed, so a refusal leaves the whole list as it was.
    // For example, x = 3e38 scaled by 2 gives 6e38, which a double holds but a float, ending near
    // 3.4e38, does not.
    if (!morph::fits_float_range(moved)) return false;
    for (qsizetype i = 0; i < records.size(); i++) {
        const Coord3D_PCM& p = moved[static_cast<size_t>(i)];
        records[i].x = static_cast<float>(p.x);
        records[i].y = static_cast<float>(p.y);
        records[i].z = static_cast<float>(p.z);
    }
    return true;
}

int run(int argc, char* argv[])
{
    if (argc <= 1) {
        printHelp();
        return morph::kExitWritten;
    }
    const char* name_matrix = nullptr;
    const char* name_in = nullptr;
    const char* name_out = nullptr;
    bool inverse = false;
    bool quiet = false;
    // Silences getopt's own messages, so that the default case below prints the only one.
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, "hm:i:o:", kLongOptions, nullptr)) != -1) {
        switch (c) {
        case 'h': printHelp(); return morph::kExitWritten;
        case kOptInverse: inverse = true; break;
        case kOptQuiet: quiet = true; break;
        case 'm':
        case 'i':
        case 'o':
            if (illegal_argument(optarg)) {
                // For --matrix, --input and --output, c is also the short letter, so the message
                // names -m, -i or -o whichever spelling was used.
                fprintf(stderr, "Found illegal or NULL parameter for the option -%c.\n", c);
                return morph::kExitOptionError;
            }
            (c == 'm' ? name_matrix : c == 'i' ? name_in : name_out) = optarg;
            break;
        default:
            // optopt is 0 for an unknown long option and 1000 or more for a value given to a flag,
            // as in --quiet=1. Neither prints as a letter, so the argument just consumed is shown
            // instead. A --matrix without its value leaves 'm' here and is reported as -m.
            if (optopt == 0 || optopt >= kOptInverse)
                fprintf(stderr, "Unknown option `%s' or incomplete argument lists.\n", argv[optind - 1]);
            else
                fprintf(stderr, "Unknown option `-%c' or incomplete argument lists.\n", optopt);
            return morph::kExitOptionError;
        }
    }
    if (name_matrix == nullptr || name_in == nullptr || name_out == nullptr) {
        fprintf(stderr, "ERROR: %s missing; use treexform -m <M.txt> -i <input> -o <output>.\n",
                name_matrix == nullptr ? "-m"
                : name_in == nullptr   ? "-i"
                                       : "-o");
        return morph::kExitOptionError;
    }
    const QString file_in = morph::name_from_bytes(name_in);
    const QString file_out = morph::name_from_bytes(name_out);
    if (file_out.trimmed().isEmpty()) {
        fputs("ERROR: the output name is blank; use -o <output>.\n", stderr);
        return morph::kExitOptionError;
    }
    // Only the input name decides the format; the ending of the output name is not looked at.
    const Kind kind = kind_of(file_in);
    if (kind == Kind::unknown) {
        fprintf(stderr, "ERROR: %s: the name must end in .swc, .eswc, .apo or .marker; nothing is written.\n", name_in);
        return morph::kExitBadInput;
    }

    double matrix[4][4];
    std::string error;
    if (!morph::read_transform_file(name_matrix, matrix, error)) {
        fprintf(stderr, "ERROR: %s: %s; nothing is written.\n", name_matrix, error.c_str());
        return morph::kExitBadInput;
    }
    if (inverse) {
        double inv[4][4];
        if (!morph::invert_affine(matrix, inv)) {
            fprintf(stderr, "ERROR: %s: lines 1-3: the matrix is singular and has no inverse; nothing is written.\n",
                    name_matrix);
            return morph::kExitBadInput;
        }
        // The steps below read only matrix, so the inverse replaces it here. A shift of x by +10
        // has become a shift by -10. sizeof covers all 16 numbers, since matrix is an array and
        // not a pointer.
        memcpy(matrix, inv, sizeof matrix);
    }
    // Quiet keeps the errors and warnings only.
    morph::QuietSink quiet_sink(morph::stdio_sink());
    morph::RunContext run;
    // run keeps only a pointer, so quiet_sink must outlive it; being declared first, it is
    // destroyed after it.
    if (quiet) run.sink = &quiet_sink;
    // Must follow the --inverse step, or the rows would describe the matrix as read.
    const morph::AffineRows rows = morph::affine_rows(matrix);

    // These two helpers print and give back the status, but the caller has to return it. They are
    // used before any writer is called, which keeps "nothing is written" true.
    const auto refuse_empty = [&] {
        fprintf(stderr, "ERROR: %s: no record could be read; nothing is written.\n", name_in);
        return morph::kExitBadInput;
    };
    const auto refuse_range = [&] {
        fprintf(stderr, "ERROR: %s: a moved coordinate is beyond the float range; nothing is written.\n", name_in);
        return morph::kExitBadInput;
    };
    bool written = false;
    qsizetype count = 0;
    if (kind == Kind::swc || kind == Kind::eswc) {
        SwcReadDiagnostics diag;
        const NeuronTree tree = readSWC_file_diagnosed(file_in, diag, run);
        // Comes before the empty check, so that a file without one usable record still gets its
        // misread report.
        print_swc_misread_warning(diag, file_in, run);
        if (tree.listNeuron.isEmpty()) return refuse_empty();
        PointSet moved;
        morph::apply_affine(rows, morph::tree_points(tree), moved);
        if (!morph::fits_float_range(moved)) return refuse_range();
        const NeuronTree out = morph::tree_with_points(tree, moved);
        count = out.listNeuron.size();
        // Both tree formats share the reading and moving above and part only here.
        written = kind == Kind::swc ? writeSWC_file(file_out, out, run) : writeESWC_file(file_out, out, run);
    } else if (kind == Kind::apo) {
        QList<CellAPO> cells = readAPO_file(file_in, run);
        if (cells.isEmpty()) return refuse_empty();
        if (!move_records(cells, rows)) return refuse_range();
        count = cells.size();
        written = writeAPO_file(file_out, cells, run);
    } else {
        // Only .marker files get here, because an unknown kind has already returned.
        QList<ImageMarker> markers = readMarker_file(file_in, run);
        if (markers.isEmpty()) return refuse_empty();
        if (!move_records(markers, rows)) return refuse_range();
        count = markers.size();
        written = writeMarker_file(file_out, markers, run);
    }
    if (!written) {
        // The writers' own message goes to standard output, which --quiet drops.
        fprintf(stderr, "ERROR: %s: the output could not be written.\n", name_out);
        return morph::kExitWriteFailed;
    }
    // qsizetype differs in width between platforms, hence the cast to match %lld.
    morph::say(run, "\t>>moved %lld records of [%s] by %s%s\n", static_cast<long long>(count), name_in,
               inverse ? "the inverse of " : "", name_matrix);
    return morph::kExitWritten;
}

} // namespace

int main(int argc, char* argv[])
{
    morph::prepare_console();
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc& e) {
        // Pushes out buffered progress text first, so it appears ahead of the error when both
        // streams share a destination.
        fflush(stdout);
        fprintf(stderr, "ERROR: treexform stopped: %s\n", e.what());
        // bad_alloc derives from std::exception, so its handler must stay first; otherwise the
        // next one would take it and the status would become kExitOptionError.
        return morph::kExitBadInput;
    } catch (const std::exception& e) {
        fflush(stdout);
        fprintf(stderr, "ERROR: treexform stopped: %s\n", e.what());
    } catch (...) {
        fflush(stdout);
        fputs("ERROR: treexform stopped by an unexpected failure.\n", stderr);
    }
    // Reached only from the last two handlers, as the try block and the bad_alloc handler return
    // on their own.
    return morph::kExitOptionError;
}
