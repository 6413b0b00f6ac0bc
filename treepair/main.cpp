// treepair: registers one neuron tree onto another and writes the second
// tree moved by the estimated affine transform into the first tree's frame.
#include "correspondence/ransac.h"
#include "picture/render.h"
#include "registration/batch.h"
#include "registration/registration.h"
#include "registration/single_run.h"
#include "support/cleanup_signals.h"
#include "support/exit_status.h"

#include <newmat/newmat.h>

#include <getopt.h>
#include <unistd.h>

#include <climits>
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

// Goes to standard output, both for -h and for a call without arguments, and ends with exit status
// 0 in either case. The first texts pass through "%s\n", which adds a newline to those they hold,
// so a blank line follows the Usage line.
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
    puts("\t--max-points <N>    : match at most N nodes of each tree, spread over its cable, then refine on all");
    puts("\t--exact             : -r matches every node (default: at most 3000 of each tree, as --max-points)");
    puts("\t--picture <P.png|P.svg> : draw the fixed, the moving and the moved tree, and the matched pairs");
    puts("\nUsage: treepair --batch <LIST> -t <template.swc> -d <OUTDIR> [options]");
    puts("\t--batch <LIST>      : register each tree of LIST (a folder of .swc files, or a file of paths,");
    puts("\t                      one a line) onto the template: OUTDIR/NAME.swc, NAME.transform.txt,");
    puts("\t                      NAME.json and OUTDIR/summary.csv; refined unless --no-refine");
    puts("\t--summarize <LIST>  : write OUTDIR/summary.csv from the reports of LIST's trees");
    puts("\t-d, --outdir <DIR>  : the batch's output folder");
    puts("\t--jobs <N>          : trees at once (default: as many as the cores and the memory allow)");
    puts("\t--force             : redo the trees an earlier batch finished");
    puts("\t--no-refine         : no trimmed ICP in a batch");
    puts("\t--pictures          : also draw each tree's registration: OUTDIR/NAME.png");
    fflush(stdout);
}

// An option argument that is "(null)" or looks like an option is refused.
bool illegal_argument(const char* arg)
{
    // Catches an option whose value was forgotten: in "-t -s b.swc" getopt_long hands over "-s" as
    // the value of -t, and the leading dash gives it away. A file whose name does start with a
    // dash has to be written as ./-name.
    return strcmp(arg, "(null)") == 0 || arg[0] == '-';
}

// Values of the options that have no short spelling.
enum LongOption {
    // Starts above any character code, so that no value here can equal a short option's letter. It
    // has to stay the smallest of the list, because parse_request takes an optopt of at least
    // kOptTransform for a long option.
    kOptTransform = 1000,
    kOptReport,
    kOptMatches,
    kOptQuiet,
    kOptModel,
    kOptMirror,
    kOptMaxPoints,
    kOptExact,
    kOptPicture,
    kOptBatch,
    kOptSummarize,
    kOptJobs,
    kOptForce,
    kOptNoRefine,
    kOptPictures
};

// With a null flag, getopt_long returns the last field of the entry. An entry ending in a letter
// therefore shares the case of the short option, as --fixed does with -t, and the others come back
// as a LongOption. The entry of nulls marks the end of the table for getopt_long and has to stay
// last.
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
    {"max-points", required_argument, nullptr, kOptMaxPoints},
    {"exact", no_argument, nullptr, kOptExact},
    {"picture", required_argument, nullptr, kOptPicture},
    {"batch", required_argument, nullptr, kOptBatch},
    {"summarize", required_argument, nullptr, kOptSummarize},
    {"outdir", required_argument, nullptr, 'd'},
    {"jobs", required_argument, nullptr, kOptJobs},
    {"force", no_argument, nullptr, kOptForce},
    {"no-refine", no_argument, nullptr, kOptNoRefine},
    {"pictures", no_argument, nullptr, kOptPictures},
    {nullptr, 0, nullptr, 0},
};

// Looks an option up by the value getopt_long returns for it, so 'd' gives "outdir" and kOptReport
// gives "report". The closing entry has no name and is passed over; a value not in the table gives
// an empty string. The result points to a literal and stays valid for the whole run.
const char* long_name(int c)
{
    for (const option& o : kLongOptions)
        if (o.name != nullptr && o.val == c) return o.name;
    return "";
}

// What the command line asked for.
struct Request {
    // A null name means that the option was not given. The pointers are borrowed: they point into
    // argv, or, for a tree of a batch, into the strings of its TreeTask, which has to live as long
    // as the request is used.
    const char* name_first = nullptr;
    const char* name_second = nullptr;
    const char* name_out = nullptr;
    const char* name_transform = nullptr;
    const char* name_report = nullptr;
    const char* name_matches = nullptr;
    const char* name_picture = nullptr;
    bool refine = false;
    bool quiet = false;
    morph::ModelChoice model;
    // 0 stands for not given; the parser refuses anything below 5, so the two cannot be confused.
    int max_points = 0;
    bool exact = false;
    // A batch: --batch or --summarize, with -d.
    const char* name_batch = nullptr;
    const char* name_summarize = nullptr;
    const char* name_outdir = nullptr;
    // 0 stands for not given here too, which run relies on to refuse --jobs outside a batch.
    int jobs = 0;
    bool force = false;
    bool no_refine = false;
    bool pictures = false;
};

// The initial matching needs 5 points of each tree.
constexpr long kMinMaxPoints = 5;

// What parse_request found: go on with the request, or stop with a status.
constexpr int kParsed = -1;

// Largest --jobs taken, far above any machine's cores.
constexpr long kMaxJobs = 4096;

// Reads the command line into request.
// Returns: kParsed, or the exit status when the run ends here (help, an
//          option error, with its message printed)
int parse_request(int argc, char* argv[], Request& request)
{
    // Keeps getopt_long from printing its own messages; the default case below writes them
    // instead.
    opterr = 0;
    int c;
    // A colon marks an option that takes a value. Options are handled in the order given, so a
    // repeated one overwrites its earlier value, and the first error or -h ends the run before the
    // later ones are looked at.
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
        case kOptPicture:
            // The format follows from the name's ending, so a name that cannot be drawn to is
            // refused here, before any tree is read.
            if (illegal_argument(optarg) || picture::picture_format_of(optarg) == picture::PictureFormat::unknown) {
                fputs("ERROR: --picture needs a name ending in .png or .svg.\n", stderr);
                return morph::kExitOptionError;
            }
            request.name_picture = optarg;
            break;
        case kOptMaxPoints: {
            char* end = nullptr;
            const long v = strtol(optarg, &end, 10);
            // No digits leave end at the start, and trailing text, as in "12x", leaves it on a
            // character other than the null. The range is tested on the long, before the cast to
            // int could change the value: 4 is refused and 5 is taken.
            if (end == optarg || *end != '\0' || v < kMinMaxPoints || v > INT_MAX) {
                fputs("Found illegal or NULL parameter for the option --max-points (a whole number, 5 or more).\n",
                      stderr);
                return morph::kExitOptionError;
            }
            request.max_points = static_cast<int>(v);
            break;
        }
        case kOptExact: request.exact = true; break;
        case kOptForce: request.force = true; break;
        case kOptNoRefine: request.no_refine = true; break;
        case kOptPictures: request.pictures = true; break;
        case kOptJobs: {
            char* end = nullptr;
            const long jobs = strtol(optarg, &end, 10);
            // An out-of-range text makes strtol return the largest or smallest long, and both fall
            // outside 1 to kMaxJobs. Refusing 0 keeps it free to mean that --jobs was not given.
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
                // The message gives the long spelling even when -d was typed, since long_name
                // finds "outdir" for 'd'.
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
        // Both are accepted and have no effect. The colons in the option string still make
        // getopt_long consume their values, so "-n 5" does not leave a stray 5 behind.
        case 'n': break;
        // Three kinds of error end here, told apart by optopt. A known long option without its
        // value leaves its own number: 1000 for --transform. An unknown long option leaves 0, and
        // its text is the word just consumed, argv[optind - 1]. Otherwise optopt is a letter,
        // which is also what --fixed without a value leaves: it is reported as -t.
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
    // Tested after the loop, because the two options may come in either order.
    if (request.exact && request.max_points > 0) {
        fputs("ERROR: --exact and --max-points cannot be given together.\n", stderr);
        return morph::kExitOptionError;
    }
    return kParsed;
}

// The registration's options as the command line gives them; the report
// records them and a batch compares them with earlier reports.
morph::RegistrationOptions registration_options(const Request& request)
{
    morph::RegistrationOptions options;
    // --no-refine wins over -r. For a tree of a batch refine is set beforehand, so there
    // --no-refine alone decides.
    options.refine = request.refine && !request.no_refine;
    options.model = request.model.model;
    options.mirror = request.model.b_mirror;
    options.max_points = request.max_points;
    options.exact = request.exact;
    return options;
}

// The single run of one tree of a batch: the batch's options, refined unless
// --no-refine, the tree's files, no progress (its messages are in its report).
Request batch_tree_request(const Request& batch, const morph::TreeTask& task)
{
    // Starts from a copy, so that the model, --max-points, --exact and --no-refine carry over from
    // the batch unchanged, and then replaces what belongs to one tree.
    Request single = batch;
    single.name_batch = nullptr;
    single.name_outdir = nullptr;
    single.jobs = 0;
    single.force = false;
    // These pointers lead into task and not into copies, so the request must not be used after the
    // task is gone.
    single.name_first = task.template_file.c_str();
    single.name_second = task.tree_file.c_str();
    single.name_out = task.output.c_str();
    single.name_transform = task.transform.c_str();
    single.name_report = task.report.c_str();
    // An empty path means that no picture was asked for; single runs express that with a null
    // name.
    single.name_picture = task.picture.empty() ? nullptr : task.picture.c_str();
    single.refine = true;
    single.quiet = true;
    return single;
}

// The single run the command line asks for.
morph::SingleRun single_run(const Request& request)
{
    // Only carries the names over, null where an option was not given. Neither this function nor
    // run checks that -t, -s and -o are there before register_tree_files gets them.
    morph::SingleRun run;
    run.fixed = request.name_first;
    run.moving = request.name_second;
    run.output = request.name_out;
    run.transform = request.name_transform;
    run.report = request.name_report;
    run.matches = request.name_matches;
    run.picture = request.name_picture;
    run.options = registration_options(request);
    run.quiet = request.quiet;
    return run;
}

// Runs work so that nothing escapes: a console tool reports and exits with a status.
int guarded(const std::function<int()>& work)
{
    // std::bad_alloc is derived from std::exception, so its handler has to come first, or the more
    // general one would take it and the status would be 1 instead of kExitBadInput. Each handler
    // flushes standard output before it writes, so that progress text still buffered appears ahead
    // of the error.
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
        // what() is called on the class, as a static member, which is why the handler gives the
        // caught exception no name.
        fprintf(stderr, "ERROR: treepair stopped: matrix library failure: %s\n", NEWMAT::BaseException::what());
    } catch (...) {
        fflush(stdout);
        fputs("ERROR: treepair stopped by an unexpected failure.\n", stderr);
    }
    // Reached from the handlers other than the one for std::bad_alloc, which returns its own
    // status.
    return 1;
}

// --batch and --summarize: the trees of a list onto one template, each by
// register_tree_files with the batch's options.
int run_batch_mode(const Request& request)
{
    // run calls this with at least one of the two list names set. After the next check exactly one
    // is, so the choice of list below cannot meet a null pointer.
    const bool batch = request.name_batch != nullptr;
    if (batch && request.name_summarize != nullptr) {
        fputs("ERROR: --batch and --summarize cannot be given together.\n", stderr);
        return morph::kExitOptionError;
    }
    if (request.name_first == nullptr || request.name_outdir == nullptr) {
        fputs("ERROR: a batch needs the template (-t <template.swc>) and the output folder (-d <OUTDIR>).\n", stderr);
        return morph::kExitOptionError;
    }
    // Pairs each single-run name with its option's spelling for the message. The first one found
    // set ends the run, before any list is read.
    for (const auto& [name, option] :
         {std::pair{request.name_second, "-s"}, std::pair{request.name_out, "-o"},
          std::pair{request.name_transform, "--transform"}, std::pair{request.name_report, "--report"},
          std::pair{request.name_matches, "--matches"}, std::pair{request.name_picture, "--picture"}}) {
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
    // An error here ends the run as an option error, whereas a list that cannot be read counts as
    // bad input. The notes are printed and the run goes on.
    if (!morph::choose_batch_trees(paths, settings.template_file, settings.outdir, settings.trees, notes, error)) {
        morph::complain(run_context, "ERROR: %s\n", error.c_str());
        return morph::kExitOptionError;
    }
    for (const std::string& note : notes) morph::complain(run_context, "%s\n", note.c_str());
    // Summarizing needs just the trees and the output folder, so it leaves before the options,
    // jobs and seed are filled in.
    if (!batch) return morph::summarize_batch(settings.trees, settings.outdir, run_context);

    // What each tree's report will name, for the check of earlier reports.
    const morph::TreeTask no_files;
    // Takes the same path as each tree's own run, so that refine comes out alike in both. Built
    // straight from the command line it would be false without -r, and would differ from what the
    // trees' runs use. The empty task does no harm, as registration_options reads no file names.
    settings.options = registration_options(batch_tree_request(request, no_files));
    settings.jobs = request.jobs;
    settings.force = request.force;
    settings.pictures = request.pictures;
    // A TREEPAIR_SEED that a single run would not take as a number leaves
    // each tree its own seed, as it would leave a single run the clock's.
    settings.seed_given = q_environment_seed(settings.seed);

    // Each tree has its own guard: an exception from one registration becomes that call's status
    // and does not unwind through run_batch. The request is captured by reference, which holds
    // because it outlives the call of run_batch below.
    const auto register_tree = [&request](const morph::TreeTask& task) {
        const morph::SingleRun single = single_run(batch_tree_request(request, task));
        return guarded([&single]() { return morph::register_tree_files(single); });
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
    // Has to come before the next check, which refuses options that are valid in a batch.
    if (request.name_batch != nullptr || request.name_summarize != nullptr) return run_batch_mode(request);
    // Refuses them rather than ignoring them, so that a forgotten --batch is noticed instead of
    // starting a single run.
    if (request.name_outdir != nullptr || request.jobs != 0 || request.force || request.pictures) {
        fputs("ERROR: -d, --jobs, --force and --pictures belong to --batch or --summarize.\n", stderr);
        return morph::kExitOptionError;
    }
    return morph::register_tree_files(single_run(request));
}

} // namespace

// The guard goes around the parsing as well as the registration, so an exception from either ends
// in a message and an exit status. In a batch it is the outer of two guards and takes what is
// thrown outside the single trees, such as while the list is read.
int main(int argc, char* argv[])
{
    morph::prepare_console();
    return guarded([&]() { return run(argc, argv); });
}
