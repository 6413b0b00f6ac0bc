// treepair: registers one neuron tree onto another and writes the second
// tree moved by the estimated affine transform into the first tree's frame.
#include "picture/render.h"
#include "run/batch.h"
#include "run/single_run.h"
#include "search/registration.h"
#include "support/cleanup_signals.h"
#include "support/console.h"
#include "support/exit_status.h"
#include "support/memory_budget.h"
#include "support/parallel.h"
#include "support/run_settings.h"

#include <newmat/newmat.h>

#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace
{

// The values listed here (models, verdicts, seed range, exit statuses) are checked elsewhere, in
// take_setting and the functions it calls. Nothing links the two, so a new option needs its line
// here as well as its entry in kLongOptions.
const char kHelp[] =
    "treepair: registers a moving tree onto a fixed tree: finds the transform from the moving tree's frame\n"
    "to the fixed tree's and writes the moving tree moved into the fixed frame, with a verdict on the result.\n"
    "Usage: treepair -t FIXED.swc -s MOVING.swc -o OUTPUT.swc [options]\n"
    "  or:  treepair --batch LIST -t TEMPLATE.swc -d OUTDIR [options]\n"
    "  -t, --fixed FILE       the tree that stays where it is\n"
    "  -s, --moving FILE      the tree that is moved; its nodes, numbers, types, radii and parents are kept\n"
    "  -o, --output FILE      the moving tree in the fixed tree's frame\n"
    "  -r, --refine           refine RANSAC's transform by trimmed ICP (default: not refined; a batch refines)\n"
    "      --model MODEL      affine (default), similarity or rigid\n"
    "      --mirror           a similarity or rigid transform may mirror the tree (default: it may not)\n"
    "      --transform M.txt  the transform from the moving frame to the fixed one (4 rows of 4 numbers)\n"
    "      --report R.json    the run's report (counts, matrix, residuals, score, verdict)\n"
    "      --matches P.csv    the final matched pairs: fixed_id,moving_id,distance; P.swc: a segment per\n"
    "                         pair (fixed node root, moved node child); P.apo, P.marker: the pairs' fixed\n"
    "                         nodes, then their moved partners in the same order\n"
    "      --picture P.png|P.svg  the fixed, the moving and the moved tree, and the matched pairs\n"
    "      --max-points N     match at most N nodes of each tree, spread over its cable, then refine on all\n"
    "                         (default: every node; with -r 800 of a tree over 3000 unless --exact)\n"
    "      --exact            with -r, match every node\n"
    "      --local            refine from the trees as read only (they share a frame): no global search,\n"
    "                         no turn over 45 degrees; implies -r\n"
    "      --seed N           RANSAC's seed, 0 to 4294967295 (default: TREEPAIR_SEED, else the clock)\n"
    "      --threads N        threads of the heaviest steps (default: MORPH_THREADS, else every core)\n"
    "      --min-verdict V    exit with status 4, the outputs written, when the verdict is below V\n"
    "                         (good, aligned, ambiguous, doubtful or failed, best first; also in a batch)\n"
    "      --quiet            only errors and warnings\n"
    "  -h, --help             this text\n"
    "      --version          the program's name and version\n"
    "Many trees onto one template:\n"
    "      --batch LIST       register each tree of LIST (a folder of .swc files, or a file of paths,\n"
    "                         one a line) onto the template: OUTDIR/NAME.swc, NAME.transform.txt,\n"
    "                         NAME.json and OUTDIR/summary.csv; refined unless --no-refine\n"
    "      --summarize LIST   write OUTDIR/summary.csv from the reports of LIST's trees\n"
    "      --list-trees LIST  print the trees a batch of LIST registers, one a line: NAME, a tab, the path\n"
    "  -d, --outdir DIR       the batch's output folder\n"
    "      --jobs N           trees at once (default: as many as the cores and the memory allow)\n"
    "      --force            redo the trees an earlier batch finished\n"
    "      --no-refine        no trimmed ICP in a batch\n"
    "      --shared-lock DIR  hold DIR's lock shared while this run writes there (a workflow's jobs)\n"
    "      --pictures         also draw each tree's registration: OUTDIR/NAME.png\n"
    "Exit status: 0 the outputs were written, 1 option error, 2 an input cannot be used or no\n"
    "registration was found, 3 an output cannot be written, 4 (only with --min-verdict) written\n"
    "but the verdict is below the one asked for.\n";

void print_help()
{
    // The text goes to standard output and is flushed at once, so it is out before the caller
    // returns its status 0.
    fputs(kHelp, stdout);
    fflush(stdout);
}

// Values of the options that have no short spelling.
enum LongOption {
    // Starts at 1000, above every character code, so these values cannot be mistaken for a short
    // option's letter. It must stay the smallest of the list: refuse_unknown takes optopt >=
    // kOptTransform as the sign of a long-only option.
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
    kOptMinVerdict,
    kOptNoRefine,
    kOptPictures,
    kOptListTrees,
    kOptSeed,
    kOptThreads,
    kOptVersion,
    kOptSharedLock,
    kOptLocal
};

// With a null flag pointer, getopt_long returns the last field of the entry, so --fixed and -t
// arrive as the same 't'. The all-zero entry ends the table for getopt_long and must stay last.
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
    {"local", no_argument, nullptr, kOptLocal},
    {"picture", required_argument, nullptr, kOptPicture},
    {"batch", required_argument, nullptr, kOptBatch},
    {"summarize", required_argument, nullptr, kOptSummarize},
    {"outdir", required_argument, nullptr, 'd'},
    {"jobs", required_argument, nullptr, kOptJobs},
    {"force", no_argument, nullptr, kOptForce},
    {"no-refine", no_argument, nullptr, kOptNoRefine},
    {"pictures", no_argument, nullptr, kOptPictures},
    {"list-trees", required_argument, nullptr, kOptListTrees},
    {"seed", required_argument, nullptr, kOptSeed},
    {"threads", required_argument, nullptr, kOptThreads},
    {"min-verdict", required_argument, nullptr, kOptMinVerdict},
    {"version", no_argument, nullptr, kOptVersion},
    {"shared-lock", required_argument, nullptr, kOptSharedLock},
    {nullptr, 0, nullptr, 0},
};

// Finds the spelling of an option from its code, for messages: long_name('d') is "outdir". The
// loop also visits the closing entry, whose name is null, hence the test before the comparison. A
// code not in the table gives an empty string, not null.
const char* long_name(int c)
{
    for (const option& o : kLongOptions)
        if (o.name != nullptr && o.val == c) return o.name;
    return "";
}

// What the command line asked for.
struct Request {
    // The names are borrowed pointers, and null means not given. They point into argv for the
    // command line's own request, and into a TreeTask's strings for a request made by
    // batch_tree_request. name_first is the fixed tree or the batch's template, name_second the
    // moving tree.
    const char* name_first = nullptr;
    const char* name_second = nullptr;
    const char* name_out = nullptr;
    const char* name_transform = nullptr;
    const char* name_report = nullptr;
    const char* name_matches = nullptr;
    const char* name_picture = nullptr;
    const char* name_shared_lock = nullptr;
    bool refine = false;
    bool quiet = false;
    // --model and --mirror each set their own member, so they can come in either order.
    morph::ModelChoice model;
    // 0 means that no limit was given.
    int max_points = 0;
    bool exact = false;
    bool local = false;
    std::optional<unsigned int> seed; // --seed, else TREEPAIR_SEED
    int threads = 0;                  // --threads, else MORPH_THREADS; 0: every core
    // A batch: --batch or --summarize, with -d.
    const char* name_batch = nullptr;
    const char* name_summarize = nullptr;
    const char* name_list_trees = nullptr;
    const char* name_outdir = nullptr;
    // 0 means not given. take_setting refuses a --jobs below 1, so run() can use 0 to tell whether
    // the option was there.
    int jobs = 0;
    bool force = false;
    // Kept apart from refine because it overrules it: a batch switches refine on for each tree,
    // and registration_options then lets no_refine win.
    bool no_refine = false;
    bool pictures = false;
    // Empty when no least verdict was asked for, so that "good" or any other verdict can be told
    // from no request.
    std::optional<morph::Verdict> min_verdict;
};

// What parse_request found: go on with the request, or stop with a status.
constexpr int kParsed = -1;

// Largest --jobs taken, far above any machine's cores.
constexpr long kMaxJobs = 4096;

// The registration's options as the command line gives them; the report
// records them and a batch compares them with earlier reports.
morph::RegistrationOptions registration_options(const Request& request)
{
    morph::RegistrationOptions options;
    // --local implies refining, and --no-refine beats both. A batch tree with refine and no_refine
    // set therefore gets false; a single run with only --local gets true.
    options.refine = (request.refine || request.local) && !request.no_refine;
    options.local = request.local;
    options.model = request.model.model;
    options.mirror = request.model.b_mirror;
    options.max_points = request.max_points;
    options.exact = request.exact;
    // Stays empty when no seed is known. parse_request calls this before the environment has been
    // read, so at that point only a --seed from the command line is present.
    options.seed = request.seed;
    return options;
}

// Takes an option with a value to check: the model, the picture, the sample
// size, the seed, the threads, the least verdict, the jobs.
// Returns: kParsed, or the option error's status with its message printed
int take_setting(int c, Request& request)
{
    // Works on getopt_long's global optarg, so it must run before the next call to getopt_long. A
    // code without a case here changes nothing and returns kParsed, so a new checked option needs
    // a case both here and in parse_request.
    switch (c) {
    case kOptModel:
        if (!morph::parse_model(optarg, request.model.model)) {
            fprintf(stderr, "ERROR: unknown model `%s'; use affine, similarity or rigid.\n", optarg);
            return morph::kExitOptionError;
        }
        break;
    case kOptPicture:
        // The format is taken from the ending of the name. illegal_argument comes first, so the
        // ending is looked at only for a value that has passed it.
        if (morph::illegal_argument(optarg) ||
            morph::picture::picture_format_of(optarg) == morph::picture::PictureFormat::unknown) {
            fputs("ERROR: --picture needs a name ending in .png or .svg.\n", stderr);
            return morph::kExitOptionError;
        }
        request.name_picture = optarg;
        break;
    case kOptMaxPoints: {
        char* end = nullptr;
        // end shows how far the number reached: at the start, there were no digits; before the end
        // of the text, something follows, as in "800x". The range is tested while the value is
        // still a long, before the cast to int could cut it.
        const long v = strtol(optarg, &end, 10);
        if (end == optarg || *end != '\0' || !morph::max_points_usable(v)) {
            fprintf(stderr,
                    "Found illegal or NULL parameter for the option --max-points (a whole number from %d to %d, "
                    "not `%s').\n",
                    morph::kMinSamplePoints, std::numeric_limits<int>::max(), optarg);
            return morph::kExitOptionError;
        }
        request.max_points = static_cast<int>(v);
        break;
    }
    case kOptSeed: {
        // Parsed into a local and copied only when valid. The request holds an optional because 0
        // is a seed like the others and cannot stand for "none given".
        unsigned int seed = 0;
        if (!morph::parse_seed(optarg, seed)) {
            fputs(morph::seed_refusal("--seed", optarg).c_str(), stderr);
            return morph::kExitOptionError;
        }
        request.seed = seed;
        break;
    }
    case kOptThreads:
        // The accepted range starts at 1, so a 0 in request.threads keeps meaning that the option
        // was not given.
        if (!morph::parse_threads(optarg, request.threads)) {
            fprintf(stderr, "ERROR: --threads takes a number of threads from 1 to %d, not `%s'.\n", morph::kMaxThreads,
                    optarg);
            return morph::kExitOptionError;
        }
        break;
    case kOptMinVerdict: {
        // The starting value is only there to be overwritten; it reaches the request only after
        // parse_verdict has accepted the text.
        morph::Verdict least = morph::Verdict::good;
        if (!morph::parse_verdict(optarg, least)) {
            fprintf(stderr, "ERROR: --min-verdict takes good, aligned, ambiguous, doubtful or failed, not `%s'.\n",
                    optarg);
            return morph::kExitOptionError;
        }
        request.min_verdict = least;
        break;
    }
    case kOptJobs: {
        char* end = nullptr;
        const long jobs = strtol(optarg, &end, 10);
        // strtol returns the largest or smallest long when the number overflows, and both lie
        // outside 1 to 4096, so an overlong number is refused here without looking at errno.
        if (end == optarg || *end != '\0' || jobs < 1 || jobs > kMaxJobs) {
            fprintf(stderr, "ERROR: --jobs takes a number of trees at once from 1 to %ld, not `%s'.\n", kMaxJobs,
                    optarg);
            return morph::kExitOptionError;
        }
        request.jobs = static_cast<int>(jobs);
        break;
    }
    }
    return kParsed;
}

// Takes an option that names a file or folder.
// Returns: kParsed, or the option error's status with its message printed
int take_name(int c, Request& request)
{
    // One test covers every name, before any is stored. 'd' is not among the letters listed below,
    // so a refused -d is reported by its long name, --outdir.
    if (morph::illegal_argument(optarg)) {
        // The short options are named by their letter, the others in full.
        if (c == 't' || c == 's' || c == 'o')
            fprintf(stderr, "Found illegal or NULL parameter for the option -%c.\n", c);
        else
            fprintf(stderr, "Found illegal or NULL parameter for the option --%s.\n", long_name(c));
        return morph::kExitOptionError;
    }
    // Stores the pointer into argv, not the text. When an option is repeated, the last one
    // replaces the earlier ones.
    switch (c) {
    case kOptBatch: request.name_batch = optarg; break;
    case kOptSummarize: request.name_summarize = optarg; break;
    case kOptListTrees: request.name_list_trees = optarg; break;
    case kOptSharedLock: request.name_shared_lock = optarg; break;
    case 'd': request.name_outdir = optarg; break;
    case 't': request.name_first = optarg; break;
    case 's': request.name_second = optarg; break;
    case 'o': request.name_out = optarg; break;
    case kOptTransform: request.name_transform = optarg; break;
    case kOptReport: request.name_report = optarg; break;
    case kOptMatches: request.name_matches = optarg; break;
    }
    return kParsed;
}

// The line for an option getopt_long refused.
// Returns: the option error's status
int refuse_unknown(int argc, char* argv[])
{
    // A long option has no character of its own to name.
    if (optopt >= kOptTransform)
        fprintf(stderr, "Unknown option `--%s' or incomplete argument lists.\n", long_name(optopt));
    else if (optopt == 0)
        fprintf(stderr, "Unknown option `%s' or incomplete argument lists.\n", morph::refused_word(argc, argv).c_str());
    else
        fprintf(stderr, "Unknown option `-%c' or incomplete argument lists.\n", optopt);
    return morph::kExitOptionError;
}

// Reads the command line into request.
// Returns: kParsed, or the exit status when the run ends here (help, an
//          option error, with its message printed)
int parse_request(int argc, char* argv[], Request& request)
{
    // Silences getopt_long's own messages, so refuse_unknown prints the only line about a refused
    // option.
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, "ht:s:o:N:n:rd:", kLongOptions, nullptr)) != -1) {
        // Starts afresh for each option: the plain switches leave it at kParsed, and only
        // take_setting and take_name can change it.
        int status = kParsed;
        switch (c) {
        // Help ends the run as soon as it is met, so an error earlier on the command line is
        // reported first and anything after -h is not looked at.
        case 'h': print_help(); return 0;
        case kOptVersion: return morph::print_version("treepair");
        case 'r': request.refine = true; break;
        case kOptQuiet: request.quiet = true; break;
        case kOptMirror: request.model.b_mirror = true; break;
        case kOptExact: request.exact = true; break;
        case kOptForce: request.force = true; break;
        case kOptNoRefine: request.no_refine = true; break;
        case kOptLocal: request.local = true; break;
        case kOptPictures: request.pictures = true; break;
        case kOptModel:
        case kOptPicture:
        case kOptMaxPoints:
        case kOptSeed:
        case kOptThreads:
        case kOptMinVerdict:
        // The codes listed here must match the cases in take_setting, which returns kParsed for
        // one it does not know, so that the option would be dropped without a word.
        case kOptJobs: status = take_setting(c, request); break;
        case kOptBatch:
        case kOptSummarize:
        case kOptListTrees:
        case kOptSharedLock:
        case 'd':
        case 't':
        case 's':
        case 'o':
        case kOptTransform:
        case kOptReport:
        case kOptMatches: status = take_name(c, request); break;
        case 'N':
        case 'n': break;
        // getopt_long returns '?' for an unknown option and for a missing value, and optopt tells
        // them apart. A final "--seed" leaves kOptSeed and is named in full, "--bogus" leaves 0
        // and is named by the refused word, "-x" leaves 'x'. A final "--fixed" leaves 't', so it
        // is reported as -t.
        default: return refuse_unknown(argc, argv);
        }
        // kParsed is -1, outside the exit statuses 0 to 4, so one int can carry either "go on" or
        // the status to stop with.
        if (status != kParsed) return status;
    }
    // Conflicts between options are tested after the loop, because the two can come in either
    // order.
    if (request.local && request.no_refine) {
        fputs("ERROR: --local refines; it cannot be given with --no-refine.\n", stderr);
        return morph::kExitOptionError;
    }
    // Asks the registration's own validate, through the same conversion the run will use, so the
    // rule about --exact and --max-points is not written a second time here.
    if (morph::validate(registration_options(request)) == morph::OptionProblem::exact_with_max_points) {
        fputs("ERROR: --exact and --max-points cannot be given together.\n", stderr);
        return morph::kExitOptionError;
    }
    return kParsed;
}

// The single run of one tree of a batch: the batch's options, refined unless
// --no-refine, the tree's files, no progress (its messages are in its report).
Request batch_tree_request(const Request& batch, const morph::TreeTask& task)
{
    // Starts from a full copy, so the model, the sampling and the other matching options carry
    // over unless a line below replaces them. A new batch-only field has to be cleared here.
    Request single = batch;
    single.name_batch = nullptr;
    single.name_outdir = nullptr;
    single.jobs = 0;
    single.force = false;
    // These pointers reach into the task's strings, so the task must outlive the returned request
    // and the run made from it. register_tree keeps to this, since its task lasts for the whole
    // call.
    single.name_first = task.template_file.c_str();
    single.name_second = task.tree_file.c_str();
    single.name_out = task.output.c_str();
    single.name_transform = task.transform.c_str();
    single.name_report = task.report.c_str();
    // Null is how a request says that no picture is wanted; an empty name would count as one that
    // was given.
    single.name_picture = task.picture.empty() ? nullptr : task.picture.c_str();
    // Refining is the default in a batch. The copied no_refine still wins in registration_options,
    // so --no-refine needs no test here.
    single.refine = true;
    single.quiet = true;
    // The seed and the threads come from the task, not from the batch's request, so run_batch
    // decides them for each tree.
    single.seed = task.seed;
    single.threads = task.threads;
    // The batch judges its trees' verdicts itself, from their reports.
    single.min_verdict.reset();
    return single;
}

// The single run the command line asks for.
morph::SingleRun single_run(const Request& request)
{
    // A plain translation of the request: nothing is checked or filled in, and a name that was not
    // given is passed on as null. The command line and each tree of a batch both come through
    // here.
    morph::SingleRun run;
    run.fixed = request.name_first;
    run.moving = request.name_second;
    run.output = request.name_out;
    run.transform = request.name_transform;
    run.report = request.name_report;
    run.matches = request.name_matches;
    run.picture = request.name_picture;
    run.shared_lock = request.name_shared_lock;
    run.options = registration_options(request);
    run.threads = request.threads;
    run.quiet = request.quiet;
    run.min_verdict = request.min_verdict;
    return run;
}

// Runs work so that nothing escapes: a console tool reports and exits with a status.
int guarded(const std::function<int()>& work)
{
    // Used around the whole program in main and again around each tree in register_tree, so an
    // exception during one registration becomes that tree's status instead of leaving the
    // callback.
    static const morph::ConsoleTexts texts = {
        "treepair", nullptr, "ERROR: treepair stopped by an unexpected failure.\n", morph::kExitOptionError};
    return morph::guarded_main(texts, [&work]() {
        // Turns a matrix failure into a std::runtime_error before it reaches guarded_main. The
        // message is copied into the new exception, so it no longer depends on newmat's own text
        // buffer.
        try {
            return work();
        } catch (const NEWMAT::BaseException&) {
            // newmat's exceptions are none of the standard ones.
            throw std::runtime_error(std::string("matrix library failure: ") + NEWMAT::BaseException::what());
        }
    });
}

// Refuses, before any work, an output name that is blank or names the file
// of another output.
// Returns: kParsed, or the option error's status with its message printed
int check_outputs(const Request& request)
{
    // Each row pairs a name with the two texts its message needs: the option, and the usage to
    // show. Names that were not given are null and are skipped in the loop.
    const struct {
        const char* name;
        const char* option;
        const char* usage;
    } blank_checks[] = {{request.name_transform, "--transform", "--transform <M.txt>"},
                        {request.name_report, "--report", "--report <R.json>"},
                        {request.name_matches, "--matches", "--matches <P.csv>"},
                        {request.name_outdir, "-d", "-d <OUTDIR>"}};
    for (const auto& c : blank_checks) {
        // The null test has to come first, so that blank_name is called only with a name that was
        // given.
        if (c.name == nullptr || !morph::blank_name(c.name)) continue;
        fputs(morph::blank_name_message(c.option, c.usage).c_str(), stderr);
        return morph::kExitOptionError;
    }
    std::string message;
    // Two outputs with one name would overwrite each other: -o a.swc with --report a.swc is
    // refused here, before anything is read or computed. The option beside each name lets the
    // message say which two clash.
    if (!morph::outputs_distinct({{"-o", request.name_out},
                                  {"--transform", request.name_transform},
                                  {"--report", request.name_report},
                                  {"--matches", request.name_matches},
                                  {"--picture", request.name_picture}},
                                 message)) {
        fputs(message.c_str(), stderr);
        return morph::kExitOptionError;
    }
    return kParsed;
}

// The seed and the threads a run takes from the environment when the
// command line gives none.
// Returns: kParsed, or the option error's status with its message printed
int settings_from_environment(Request& request)
{
    // The command line wins: the variable is not even read when --seed was given, so a malformed
    // one does no harm then.
    if (!request.seed) {
        unsigned int seed = 0;
        std::string text;
        const morph::SettingRead got = morph::environment_seed(seed, text);
        // A malformed variable stops the run instead of being ignored, since the run would
        // otherwise go on with another seed than the one asked for.
        if (got == morph::SettingRead::malformed) {
            fputs(morph::seed_refusal(morph::kSeedVariable, text).c_str(), stderr);
            return morph::kExitOptionError;
        }
        // When the variable is not set, the seed stays empty, which later code can tell from a
        // seed of 0.
        if (got == morph::SettingRead::read) request.seed = seed;
    }
    // 0 means that --threads was not given. The environment's answer may again be 0, which stands
    // for every core.
    if (request.threads == 0) request.threads = morph::environment_threads();
    return kParsed;
}

// The trees as a batch names them, for a workflow that runs them itself.
int list_batch_trees(const std::vector<morph::BatchTree>& trees)
{
    // The first pass only looks for trees that cannot be listed and reports each of them. Nothing
    // goes to standard output until all have passed, so a reader never gets a list with trees left
    // out.
    bool refused = false;
    for (const morph::BatchTree& tree : trees) {
        const std::string refusal = morph::unlistable_tree(tree);
        if (!refusal.empty()) fprintf(stderr, "ERROR: %s\n", refusal.c_str());
        refused = refused || !refusal.empty();
    }
    if (refused) return morph::kExitOptionError;
    for (const morph::BatchTree& tree : trees) printf("%s\t%s\n", tree.name.c_str(), tree.path.c_str());
    // printf may only have filled the buffer, so a full disk or a closed pipe can show up as late
    // as this flush. Without the test, a cut list would end with status 0.
    if (fflush(stdout) != 0) {
        fputs("ERROR: treepair: the list could not be written to standard output.\n", stderr);
        return morph::kExitWriteFailed;
    }
    return morph::kExitWritten;
}

// --batch, --summarize and --list-trees: the trees of a list onto one
// template, each by register_tree_files with the batch's options.
int run_batch_mode(const Request& request)
{
    // run() calls this only when at least one of the three modes was asked for, so with batch and
    // listing both false the mode is --summarize.
    const bool batch = request.name_batch != nullptr;
    const bool listing = request.name_list_trees != nullptr;
    // Counts the modes given: --batch A --summarize B makes 1 + 1 + 0 = 2 and is refused. The
    // message depends on whether --list-trees is one of them.
    if ((batch ? 1 : 0) + (request.name_summarize != nullptr ? 1 : 0) + (listing ? 1 : 0) > 1) {
        fputs(listing ? "ERROR: --list-trees cannot be given with --batch or --summarize.\n"
                      : "ERROR: --batch and --summarize cannot be given together.\n",
              stderr);
        return morph::kExitOptionError;
    }
    // All three modes need both names, listing and summary too, because choose_batch_trees works
    // from the template and the output folder.
    if (request.name_first == nullptr || request.name_outdir == nullptr) {
        fputs("ERROR: a batch needs the template (-t <template.swc>) and the output folder (-d <OUTDIR>).\n", stderr);
        return morph::kExitOptionError;
    }
    // Each of these names a single file, which could not serve many trees. The loop stops at the
    // first one given, so the message names one option even when there are several.
    for (const auto& [name, option] :
         {std::pair{request.name_second, "-s"}, std::pair{request.name_out, "-o"},
          std::pair{request.name_transform, "--transform"}, std::pair{request.name_report, "--report"},
          std::pair{request.name_matches, "--matches"}, std::pair{request.name_picture, "--picture"}}) {
        if (name != nullptr) {
            fprintf(stderr, "ERROR: %s is not taken in a batch, which names each tree's files after it.\n", option);
            return morph::kExitOptionError;
        }
    }
    if (request.name_shared_lock != nullptr) {
        fputs("ERROR: --shared-lock is for a single run; a batch takes its folder's lock itself.\n", stderr);
        return morph::kExitOptionError;
    }
    morph::RunContext run_context;
    // The checks above leave exactly one of the three names set, so the string is never built from
    // a null pointer.
    const std::string list = batch ? request.name_batch : listing ? request.name_list_trees : request.name_summarize;
    std::vector<std::string> paths;
    std::string error;
    // A list that cannot be read counts as bad input (status 2), while a list whose trees cannot
    // be used together, refused further down, counts as an option error (status 1).
    if (!morph::read_tree_list(list, paths, error)) {
        morph::complain(run_context, "ERROR: %s\n", error.c_str());
        return morph::kExitBadInput;
    }
    morph::BatchSettings settings;
    settings.template_file = request.name_first;
    settings.outdir = request.name_outdir;
    std::vector<std::string> notes;
    // Needs template_file and outdir, so both are set first. It fills settings.trees, which all
    // three modes use, so a listing shows the same names and paths that a batch would register.
    if (!morph::choose_batch_trees(paths, settings.template_file, settings.outdir, settings.trees, notes, error)) {
        morph::complain(run_context, "ERROR: %s\n", error.c_str());
        return morph::kExitOptionError;
    }
    for (const std::string& note : notes)
        morph::tell(run_context, morph::Stream::messages, morph::Severity::note, morph::MessageCode::option_note,
                    "%s\n", note.c_str());
    // The listing and the summary end here; everything below prepares actual registrations.
    if (listing) return list_batch_trees(settings.trees);
    if (!batch) return morph::summarize_batch(settings.trees, settings.outdir, request.min_verdict, run_context);

    // What each tree's report will name, for the check of earlier reports.
    const morph::TreeTask no_files;
    // Goes through the same two functions as each tree's run, so the options compared with earlier
    // reports are those the trees will use: refine is true here even without -r, unless
    // --no-refine was given. The seed in these options is that of an empty task; the request's own
    // seed is passed separately below.
    settings.options = registration_options(batch_tree_request(request, no_files));
    settings.jobs = request.jobs;
    settings.threads = request.threads;
    settings.force = request.force;
    settings.pictures = request.pictures;
    // Tells a given seed of 0 from no seed at all, which the value on the next line cannot do. A
    // seed from the environment counts as given, since run() has already put it into the request.
    settings.seed_given = request.seed.has_value();
    settings.seed = request.seed.value_or(0);
    settings.min_verdict = request.min_verdict;

    // The template is read once, in this process; each tree's process gets
    // it with the rest of this one's memory.
    morph::PreparedTree template_tree;
    // Shared by the two callbacks: read_template sets it, register_tree looks at it. Both hold
    // these locals by reference, which works because run_batch is called before this function
    // returns.
    bool prepared = false;
    const auto read_template = [&]() {
        try {
            // On failure or an exception the flag stays false and the batch goes on, each tree
            // then taking the template from its file.
            prepared = morph::prepare_tree_file(settings.template_file.c_str(), template_tree);
        } catch (...) {
            // Each tree's process reads it, and says what went wrong in its report.
            prepared = false;
        }
    };
    const auto register_tree = [&](const morph::TreeTask& task) {
        morph::SingleRun single = single_run(batch_tree_request(request, task));
        // Set only after a successful read. Otherwise the tree's run has just the template's file
        // name, which single_run has already filled in.
        if (prepared) single.fixed_prepared = &template_tree;
        return guarded([&single]() { return morph::register_tree_files(single); });
    };
    // read_template is handed over, not called here, so run_batch decides when the template is
    // read, or whether it is needed.
    return morph::run_batch(settings, register_tree, run_context, read_template);
}

int run(int argc, char* argv[])
{
    if (argc <= 1) {
        print_help();
        return 0;
    }
    Request request;
    // Each later step runs only while parsed is still kParsed, so the first problem found is the
    // one reported and its status is the one returned. The environment comes last, after the
    // command line has been accepted.
    int parsed = parse_request(argc, argv, request);
    if (parsed == kParsed) parsed = check_outputs(request);
    // A summary uses no seed: only the runs refuse a malformed one.
    if (parsed == kParsed && request.name_summarize == nullptr) parsed = settings_from_environment(request);
    if (parsed != kParsed) return parsed;
    // Must come before the test below, which refuses options that are valid in a batch.
    if (request.name_batch != nullptr || request.name_summarize != nullptr || request.name_list_trees != nullptr)
        return run_batch_mode(request);
    // Reached only for a single run, where these options would have no effect; they are refused
    // rather than ignored. The test of jobs works because a given --jobs is at least 1.
    if (request.name_outdir != nullptr || request.jobs != 0 || request.force || request.pictures) {
        fputs("ERROR: -d, --jobs, --force and --pictures belong to --batch or --summarize.\n", stderr);
        return morph::kExitOptionError;
    }
    return morph::register_tree_files(single_run(request));
}

} // namespace

int main(int argc, char* argv[])
{
    morph::keep_freed_memory();
    // Comes before guarded runs anything, so the console is set up before the first line of help,
    // error or result is printed.
    morph::prepare_console();
    // Has to be done before any picture is drawn, in a single run or in a batch.
    morph::choose_offscreen_platform();
    // run() executes inside guarded, so an exception from parsing, a batch or a registration ends
    // in a message and an exit status.
    return guarded([&]() { return run(argc, argv); });
}
