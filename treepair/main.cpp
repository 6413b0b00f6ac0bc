// treepair: registers one neuron tree onto another and writes the second
// tree moved by the estimated affine transform into the first tree's frame.
#include "morphology/morphfiles.h"
#include "morphology/swc_diagnostics.h"
#include "registration/batch.h"
#include "registration/match_table.h"
#include "registration/registration.h"
#include "registration/registration_report.h"
#include "registration/transform_file.h"
#include "registration/tree_points.h"
#include "support/cleanup_signals.h"
#include "support/exit_status.h"
#include "support/file_digest.h"
#include "support/file_name.h"
#include "support/message_log.h"

#include <newmat/newmat.h>

#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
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
    puts("\t--transform <M.txt> : write the transform from swc2's frame to swc1's (4 rows of 4 numbers)");
    puts("\t--report <R.json>   : write the run's report (counts, matrix, residuals, score, verdict)");
    puts("\t--matches <P.csv>   : write the final matched pairs: fixed_id,moving_id,distance");
    puts("\t--quiet             : no progress text on standard output");
    puts("\t--fixed, --moving, --output, --refine, --help : the same as -t, -s, -o, -r, -h");
    puts("\t--model <model>     : the transform's model: affine (default), similarity or rigid");
    puts("\t--mirror            : a similarity or rigid transform may mirror the tree");
    puts("\nUsage: treepair --batch <LIST> -t <template.swc> -d <OUTDIR> [options]");
    puts("\t--batch <LIST>      : register each tree of LIST (a folder of .swc files, or a file of paths,");
    puts("\t                      one a line) onto the template: OUTDIR/NAME.swc, NAME.transform.txt,");
    puts("\t                      NAME.json and OUTDIR/summary.csv; refined unless --no-refine");
    puts("\t--summarize <LIST>  : write OUTDIR/summary.csv from the reports of LIST's trees");
    puts("\t-d, --outdir <DIR>  : the batch's output folder");
    puts("\t--jobs <N>          : trees at once (default: as many as the cores and the memory allow)");
    puts("\t--force             : redo the trees an earlier batch finished");
    puts("\t--no-refine         : no trimmed ICP in a batch");
    fflush(stdout);
}

// An option argument that is "(null)" or looks like an option is refused.
bool illegal_argument(const char* arg)
{
    return strcmp(arg, "(null)") == 0 || arg[0] == '-';
}

// Values of the options that have no short spelling.
enum LongOption {
    kOptTransform = 1000,
    kOptReport,
    kOptMatches,
    kOptQuiet,
    kOptModel,
    kOptMirror,
    kOptBatch,
    kOptSummarize,
    kOptJobs,
    kOptForce,
    kOptNoRefine
};

const option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"fixed", required_argument, nullptr, 't'},
    {"moving", required_argument, nullptr, 's'},
    {"output", required_argument, nullptr, 'o'},
    {"refine", no_argument, nullptr, 'r'},
    {"transform", required_argument, nullptr, kOptTransform},
    {"report", required_argument, nullptr, kOptReport},
    {"matches", required_argument, nullptr, kOptMatches},
    {"quiet", no_argument, nullptr, kOptQuiet},
    {"model", required_argument, nullptr, kOptModel},
    {"mirror", no_argument, nullptr, kOptMirror},
    {"batch", required_argument, nullptr, kOptBatch},
    {"summarize", required_argument, nullptr, kOptSummarize},
    {"outdir", required_argument, nullptr, 'd'},
    {"jobs", required_argument, nullptr, kOptJobs},
    {"force", no_argument, nullptr, kOptForce},
    {"no-refine", no_argument, nullptr, kOptNoRefine},
    {nullptr, 0, nullptr, 0},
};

const char* long_name(int c)
{
    for (const option& o : kLongOptions)
        if (o.name != nullptr && o.val == c) return o.name;
    return "";
}

// What the command line asked for.
struct Request {
    const char* name_first = nullptr;
    const char* name_second = nullptr;
    const char* name_out = nullptr;
    const char* name_transform = nullptr;
    const char* name_report = nullptr;
    const char* name_matches = nullptr;
    bool refine = false;
    bool quiet = false;
    morph::ModelChoice model;
    // A batch: --batch or --summarize, with -d.
    const char* name_batch = nullptr;
    const char* name_summarize = nullptr;
    const char* name_outdir = nullptr;
    int jobs = 0;
    bool force = false;
    bool no_refine = false;
};

std::string bytes_or_empty(const char* name)
{
    return name == nullptr ? std::string() : std::string(name);
}

// Writes the report when one was asked for; a report that cannot be written
// turns the status into 3.
int finish(const Request& request, morph::RunReport& report, const morph::MessageLog& log, int status,
           const std::string& failed_stage, morph::RunContext& run)
{
    if (request.name_report == nullptr) return status;
    report.exit_status = status;
    report.failed_stage = failed_stage;
    report.message += log.messages();
    if (morph::write_report(request.name_report, report) != morph::WriteStatus::written) {
        morph::complain(run, "ERROR: %s: the report could not be written.\n", request.name_report);
        return morph::kExitWriteFailed;
    }
    return status;
}

} // namespace

// A copy of the tree with node i moved to points[i] (narrowed to float);
// a node without a point keeps its place.
NeuronTree export_invp_2swc(std::vector<Coord3D_PCM>& points, NeuronTree& nt)
{
    NeuronTree out = morph::tree_with_points(nt, points);
    out.filePath = nt.filePath + "_invp.swc";
    return out;
}

namespace
{

// What parse_request found: go on with the request, or stop with a status.
constexpr int kParsed = -1;

// Largest --jobs taken, far above any machine's cores.
constexpr long kMaxJobs = 4096;

// Reads the command line into request.
// Returns: kParsed, or the exit status when the run ends here (help, an
//          option error, with its message printed)
int parse_request(int argc, char* argv[], Request& request)
{
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, "ht:s:o:N:n:rd:", kLongOptions, nullptr)) != -1) {
        switch (c) {
        case 'h': printHelp(); return 0;
        case 'r': request.refine = true; break;
        case kOptQuiet: request.quiet = true; break;
        case kOptModel:
            if (!morph::parse_model(optarg, request.model.model)) {
                fprintf(stderr, "ERROR: unknown model `%s'; use affine, similarity or rigid.\n", optarg);
                return morph::kExitOptionError;
            }
            break;
        case kOptMirror: request.model.b_mirror = true; break;
        case kOptForce: request.force = true; break;
        case kOptNoRefine: request.no_refine = true; break;
        case kOptJobs: {
            char* end = nullptr;
            const long jobs = strtol(optarg, &end, 10);
            if (end == optarg || *end != '\0' || jobs < 1 || jobs > kMaxJobs) {
                fprintf(stderr, "ERROR: --jobs takes a number of trees at once from 1 to %ld, not `%s'.\n", kMaxJobs,
                        optarg);
                return morph::kExitOptionError;
            }
            request.jobs = static_cast<int>(jobs);
            break;
        }
        case kOptBatch:
        case kOptSummarize:
        case 'd':
            if (illegal_argument(optarg)) {
                fprintf(stderr, "Found illegal or NULL parameter for the option --%s.\n", long_name(c));
                return morph::kExitOptionError;
            }
            if (c == kOptBatch)
                request.name_batch = optarg;
            else if (c == kOptSummarize)
                request.name_summarize = optarg;
            else
                request.name_outdir = optarg;
            break;
        case 't':
        case 's':
        case 'o':
            if (illegal_argument(optarg)) {
                fprintf(stderr, "Found illegal or NULL parameter for the option -%c.\n", c);
                return morph::kExitOptionError;
            }
            if (c == 't')
                request.name_first = optarg;
            else if (c == 's')
                request.name_second = optarg;
            else
                request.name_out = optarg;
            break;
        case kOptTransform:
        case kOptReport:
        case kOptMatches:
            if (illegal_argument(optarg)) {
                fprintf(stderr, "Found illegal or NULL parameter for the option --%s.\n", long_name(c));
                return morph::kExitOptionError;
            }
            if (c == kOptTransform)
                request.name_transform = optarg;
            else if (c == kOptReport)
                request.name_report = optarg;
            else
                request.name_matches = optarg;
            break;
        case 'N':
        case 'n': break;
        default:
            // A long option has no character of its own to name.
            if (optopt >= kOptTransform)
                fprintf(stderr, "Unknown option `--%s' or incomplete argument lists.\n", long_name(optopt));
            else if (optopt == 0)
                fprintf(stderr, "Unknown option `%s' or incomplete argument lists.\n", argv[optind - 1]);
            else
                fprintf(stderr, "Unknown option `-%c' or incomplete argument lists.\n", optopt);
            return morph::kExitOptionError;
        }
    }
    return kParsed;
}

// The registration's options as the command line gives them; the report
// records them and a batch compares them with earlier reports.
morph::RegistrationOptions registration_options(const Request& request)
{
    morph::RegistrationOptions options;
    options.refine = request.refine && !request.no_refine;
    options.model = request.model.model;
    options.mirror = request.model.b_mirror;
    return options;
}

// The single run of one tree of a batch: the batch's options, refined unless
// --no-refine, the tree's files, no progress (its messages are in its report).
Request batch_tree_request(const Request& batch, const morph::TreeTask& task)
{
    Request single = batch;
    single.name_batch = nullptr;
    single.name_outdir = nullptr;
    single.jobs = 0;
    single.force = false;
    single.name_first = task.template_file.c_str();
    single.name_second = task.tree_file.c_str();
    single.name_out = task.output.c_str();
    single.name_transform = task.transform.c_str();
    single.name_report = task.report.c_str();
    single.refine = true;
    single.quiet = true;
    return single;
}

// One registration from files to files: the moving tree onto the fixed one,
// with the extra outputs asked for.
// Returns: the exit status
int register_pair(const Request& request)
{
    morph::MessageLog log(morph::stdio_sink(), !request.quiet);
    morph::RunContext run_context;
    run_context.sink = &log;
    morph::RunReport report;
    report.fixed_file = bytes_or_empty(request.name_first);
    report.moving_file = bytes_or_empty(request.name_second);
    report.output_file = bytes_or_empty(request.name_out);
    report.transform_file = bytes_or_empty(request.name_transform);
    report.matches_file = bytes_or_empty(request.name_matches);
    report.options = registration_options(request);

    // Without a name the writer would ask through a dialog, which a console
    // process cannot show: refuse before any work is done.
    // A name of blanks only would reach the writer as no name at all.
    const QString file_out = morph::name_from_bytes(request.name_out);
    if (file_out.trimmed().isEmpty()) {
        morph::complain(run_context, "ERROR: no output file given; use -o <swc_invp>.\n");
        return finish(request, report, log, morph::kExitOptionError, "options", run_context);
    }

    const QString file_first = morph::name_from_bytes(request.name_first);
    const QString file_second = morph::name_from_bytes(request.name_second);

    if (!file_first.endsWith(".swc") || !file_second.endsWith(".swc")) {
        // This message has always gone to standard output; the report keeps it too.
        const char* const invalid = "ERROR: at least one swc file is invalid.\n";
        fputs(invalid, stdout);
        report.message = invalid;
        const bool missing = request.name_first == nullptr || request.name_second == nullptr;
        return finish(request, report, log, missing ? morph::kExitOptionError : morph::kExitBadInput, "input names",
                      run_context);
    }
    // From here on everything on standard output is progress.
    if (request.quiet) morph::silence_standard_output();
    if (request.name_report != nullptr) {
        morph::file_sha256(request.name_first, report.fixed_sha256);
        morph::file_sha256(request.name_second, report.moving_sha256);
    }

    NeuronTree nt_first;
    NeuronTree nt_second;
    SwcReadDiagnostics diag;
    nt_first = readSWC_file_diagnosed(file_first, diag);
    print_swc_misread_warning(diag, file_first);
    nt_second = readSWC_file_diagnosed(file_second, diag);
    print_swc_misread_warning(diag, file_second);
    printf("\t>>read %d points from [%s]\n", static_cast<int>(nt_first.listNeuron.size()), request.name_first);
    printf("\t>>read %d points from [%s]\n", static_cast<int>(nt_second.listNeuron.size()), request.name_second);
    report.fixed_nodes = static_cast<int>(nt_first.listNeuron.size());
    report.moving_nodes = static_cast<int>(nt_second.listNeuron.size());
    for (const auto& [tree, name] :
         {std::pair{&nt_first, request.name_first}, std::pair{&nt_second, request.name_second}}) {
        if (tree->listNeuron.isEmpty()) {
            morph::complain(run_context, "ERROR: %s: no node could be read; nothing is written.\n", name);
            return finish(request, report, log, morph::kExitBadInput, "reading", run_context);
        }
    }

    const std::vector<Coord3D_PCM> vec_A = morph::tree_points(nt_first);
    const std::vector<Coord3D_PCM> vec_B = morph::tree_points(nt_second);

    morph::RegistrationResult& result = report.result;
    bool registered = false;
    try {
        registered = morph::register_point_sets(vec_A, vec_B, report.options, run_context, result);
    } catch (const std::bad_alloc& e) {
        // Too large for memory: the input cannot be used.
        morph::complain(run_context, "ERROR: treepair stopped: %s\n", e.what());
        morph::fail(run_context, morph::Failure::memory, "matching");
    }
    report.stages_ran = true;
    if (!registered) return finish(request, report, log, morph::kExitBadInput, run_context.failed_stage, run_context);
    std::vector<Coord3D_PCM>& vec_B_invp = result.moved;

    if (!morph::fits_float_range(vec_B_invp)) {
        morph::complain(run_context,
                        "ERROR: the moved tree has coordinates beyond the float range; nothing is written. \n");
        return finish(request, report, log, morph::kExitBadInput, "output check", run_context);
    }
    report.registered = true;
    if (request.name_report != nullptr || request.name_matches != nullptr)
        report.quality = morph::assess_registration(vec_A, vec_B, result, morph::mean_edge_length(nt_first));

    const NeuronTree nt_out = export_invp_2swc(vec_B_invp, nt_second);
    int status = writeSWC_file(file_out, nt_out) ? morph::kExitWritten : morph::kExitWriteFailed;
    std::string failed_stage = status == morph::kExitWritten ? "" : "writing";

    // Each extra output is tried even when one before it failed.
    const auto extra_failed = [&](const char* what, const char* name) {
        morph::complain(run_context, "ERROR: %s: the %s could not be written.\n", name, what);
        status = morph::kExitWriteFailed;
        failed_stage = "writing";
    };
    if (request.name_transform != nullptr &&
        morph::write_transform_file(request.name_transform, result.matrix) != morph::WriteStatus::written)
        extra_failed("transform", request.name_transform);
    if (request.name_matches != nullptr) {
        std::vector<int> ids_first, ids_second;
        for (const NeuronSWC& node : nt_first.listNeuron) ids_first.push_back(node.n);
        for (const NeuronSWC& node : nt_second.listNeuron) ids_second.push_back(node.n);
        if (morph::write_match_table(request.name_matches, ids_first, ids_second, report.quality) !=
            morph::WriteStatus::written)
            extra_failed("matched pairs", request.name_matches);
    }
    return finish(request, report, log, status, failed_stage, run_context);
}

// Runs work so that nothing escapes: a console tool reports and exits with a status.
int guarded(const std::function<int()>& work)
{
    try {
        return work();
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

// --batch and --summarize: the trees of a list onto one template, each by
// register_pair with the batch's options.
int run_batch_mode(const Request& request)
{
    const bool batch = request.name_batch != nullptr;
    if (batch && request.name_summarize != nullptr) {
        fputs("ERROR: --batch and --summarize cannot be given together.\n", stderr);
        return morph::kExitOptionError;
    }
    if (request.name_first == nullptr || request.name_outdir == nullptr) {
        fputs("ERROR: a batch needs the template (-t <template.swc>) and the output folder (-d <OUTDIR>).\n", stderr);
        return morph::kExitOptionError;
    }
    for (const auto& [name, option] :
         {std::pair{request.name_second, "-s"}, std::pair{request.name_out, "-o"},
          std::pair{request.name_transform, "--transform"}, std::pair{request.name_report, "--report"},
          std::pair{request.name_matches, "--matches"}}) {
        if (name != nullptr) {
            fprintf(stderr, "ERROR: %s is not taken in a batch, which names each tree's files after it.\n", option);
            return morph::kExitOptionError;
        }
    }
    morph::RunContext run_context;
    const std::string list = batch ? request.name_batch : request.name_summarize;
    std::vector<std::string> paths;
    std::string error;
    if (!morph::read_tree_list(list, paths, error)) {
        morph::complain(run_context, "ERROR: %s\n", error.c_str());
        return morph::kExitBadInput;
    }
    morph::BatchSettings settings;
    settings.template_file = request.name_first;
    settings.outdir = request.name_outdir;
    std::vector<std::string> notes;
    if (!morph::choose_batch_trees(paths, settings.template_file, settings.outdir, settings.trees, notes, error)) {
        morph::complain(run_context, "ERROR: %s\n", error.c_str());
        return morph::kExitOptionError;
    }
    for (const std::string& note : notes) morph::complain(run_context, "%s\n", note.c_str());
    if (!batch) return morph::summarize_batch(settings.trees, settings.outdir, run_context);

    // What each tree's report will name, for the check of earlier reports.
    const morph::TreeTask no_files;
    settings.options = registration_options(batch_tree_request(request, no_files));
    settings.jobs = request.jobs;
    settings.force = request.force;
    // A TREEPAIR_SEED that a single run would not take as a number leaves
    // each tree its own seed, as it would leave a single run the clock's.
    const char* seed = getenv("TREEPAIR_SEED");
    if (seed != nullptr) {
        char* end = nullptr;
        errno = 0;
        const long value = strtol(seed, &end, 10);
        while (end != nullptr && (*end == ' ' || *end == '\t')) end++;
        settings.seed_given = end != seed && errno == 0 && *end == '\0';
        settings.seed = static_cast<unsigned int>(value);
    }

    const auto register_tree = [&request](const morph::TreeTask& task) {
        const Request single = batch_tree_request(request, task);
        return guarded([&single]() { return register_pair(single); });
    };
    return morph::run_batch(settings, register_tree, run_context);
}

int run(int argc, char* argv[])
{
    if (argc <= 1) {
        printHelp();
        return 0;
    }
    Request request;
    const int parsed = parse_request(argc, argv, request);
    if (parsed != kParsed) return parsed;
    if (request.name_batch != nullptr || request.name_summarize != nullptr) return run_batch_mode(request);
    if (request.name_outdir != nullptr || request.jobs != 0 || request.force) {
        fputs("ERROR: -d, --jobs and --force belong to --batch or --summarize.\n", stderr);
        return morph::kExitOptionError;
    }
    return register_pair(request);
}

} // namespace

int main(int argc, char* argv[])
{
    morph::prepare_console();
    return guarded([&]() { return run(argc, argv); });
}
