#include "run/single_run.h"

#include "morphology/morphfiles.h"
#include "morphology/swc_diagnostics.h"
#include "run/match_table.h"
#include "run/registration_picture.h"
#include "run/registration_report.h"
#include "run/table_registration.h"
#include "run/transform_file.h"
#include "run/tree_points.h"
#include "support/exit_status.h"
#include "support/file_digest.h"
#include "support/file_name.h"
#include "support/file_system.h"
#include "support/folder_lock.h"
#include "support/message_log.h"

#include <new>
#include <string>
#include <utility>
#include <vector>

namespace morph
{

namespace
{

std::string bytes_or_empty(const char* name)
{
    return name == nullptr ? std::string() : std::string(name);
}

// Writes the report when one was asked for; a report that cannot be written
// turns the status into 3.
int finish(const SingleRun& request, RunReport& report, const MessageLog& log, int status, Stage failed_stage,
           RunContext& run)
{
    if (request.report == nullptr) return status;
    report.exit_status = status;
    report.failed_stage = failed_stage;
    report.message += log.messages();
    if (write_report(request.report, report) != WriteStatus::written) {
        complain(run, "ERROR: %s: the report could not be written.\n", request.report);
        return kExitWriteFailed;
    }
    return status;
}

// A copy of the tree with node i moved to points[i] (narrowed to float);
// a node without a point keeps its place.
NeuronTree export_invp_2swc(const PointSet& points, const NeuronTree& nt)
{
    NeuronTree out = tree_with_points(nt, points);
    out.file_path = nt.file_path + "_invp.swc";
    return out;
}

// The lines for tree names that do not end in .swc.
// Returns: the status: 1 when a name is missing, else 2
int refuse_tree_names(const SingleRun& request, RunReport& report, RunContext& run)
{
    // This message has always gone to standard output, even in a quiet
    // run; the report keeps it too.
    const std::string invalid = "ERROR: at least one swc file is invalid.\n";
    Message line;
    line.stream = Stream::progress;
    line.text = invalid.data();
    line.size = invalid.size();
    request.sink->receive(line);
    report.message = invalid;
    // That line names neither the file nor the rule: say both.
    for (const auto& [name, option] : {std::pair{request.fixed, "-t"}, std::pair{request.moving, "-s"}}) {
        if (name == nullptr)
            complain(run, "ERROR: no tree given with %s; give a file whose name ends in .swc.\n", option);
        else if (!name_from_bytes(name).endsWith(".swc"))
            complain(run, "ERROR: %s: a tree's name must end in .swc (in lower case).\n", name);
    }
    const bool missing = request.fixed == nullptr || request.moving == nullptr;
    return missing ? kExitOptionError : kExitBadInput;
}

// The fixed tree read before, when it was read from the file the run names.
const PreparedTree* prepared_fixed(const SingleRun& request)
{
    const PreparedTree* prepared = request.fixed_prepared;
    return prepared != nullptr && request.fixed != nullptr && prepared->file == request.fixed ? prepared : nullptr;
}

// Reads both trees, with their misread warnings and their lines.
// Returns: false, with the line, when a tree has no node
bool read_trees(const SingleRun& request, const QString& file_first, const QString& file_second, NeuronTree& nt_first,
                NeuronTree& nt_second, RunReport& report, RunContext& run)
{
    // The misread warnings are not messages of the run's report.
    QuietSink quiet_sink(*request.sink);
    RunContext warnings;
    warnings.sink = request.quiet ? &quiet_sink : request.sink;
    SwcReadDiagnostics diag;
    if (const PreparedTree* prepared = prepared_fixed(request)) {
        for (const PreparedTree::Said& said : prepared->said) {
            Message m = said.record;
            m.text = said.text.data();
            m.size = said.text.size();
            run.sink->receive(m);
        }
        nt_first = prepared->tree;
        print_swc_misread_warning(prepared->diagnostics, file_first, warnings);
    } else {
        nt_first = read_swc_file_diagnosed(file_first, diag, run);
        print_swc_misread_warning(diag, file_first, warnings);
    }
    nt_second = read_swc_file_diagnosed(file_second, diag, run);
    print_swc_misread_warning(diag, file_second, warnings);
    say(run, "\t>>read %d points from [%s]\n", static_cast<int>(nt_first.nodes.size()), request.fixed);
    say(run, "\t>>read %d points from [%s]\n", static_cast<int>(nt_second.nodes.size()), request.moving);
    for (const auto& [tree, name] : {std::pair{&nt_first, request.fixed}, std::pair{&nt_second, request.moving}}) {
        if (tree->nodes.isEmpty()) {
            report.fixed_nodes = static_cast<int>(nt_first.nodes.size());
            report.moving_nodes = static_cast<int>(nt_second.nodes.size());
            complain(run, "ERROR: %s: no node could be read; nothing is written.\n", name);
            return false;
        }
    }
    return true;
}

// Writes the moved tree and every extra output asked for; each extra output
// is tried even when one before it failed.
// Outputs: failed_stage  writing when any failed
// Returns: the status: 0 all written, 3 otherwise
int write_outputs(const SingleRun& request, const QString& file_out, const NeuronTree& nt_first,
                  const NeuronTree& nt_second, RunReport& report, Stage& failed_stage, RunContext& run)
{
    // The report records what each written output holds; a device or a pipe
    // holds nothing to read back.
    const auto written = [&request](const char* name, std::string& sha256) {
        if (request.report != nullptr && is_regular_file(name)) file_sha256(name, sha256);
    };
    const RegistrationResult& result = report.result;
    const NeuronTree nt_out = export_invp_2swc(result.moved, nt_second);
    int status = write_swc_file(file_out, nt_out, run) ? kExitWritten : kExitWriteFailed;
    failed_stage = status == kExitWritten ? Stage::none : Stage::writing;
    // The writer's own message goes to standard output, which --quiet drops
    // and which does not name the file.
    if (status != kExitWritten)
        complain(run, "ERROR: %s: the output could not be written.\n", request.output);
    else
        written(request.output, report.output_sha256);

    const auto extra_failed = [&](const char* what, const char* name) {
        complain(run, "ERROR: %s: the %s could not be written.\n", name, what);
        status = kExitWriteFailed;
        failed_stage = Stage::writing;
    };
    if (request.transform != nullptr) {
        if (write_transform_file(request.transform, result.matrix) != WriteStatus::written)
            extra_failed("transform", request.transform);
        else
            written(request.transform, report.transform_sha256);
    }
    if (request.matches != nullptr) {
        std::vector<int> ids_first, ids_second;
        for (const NeuronSWC& node : nt_first.nodes) ids_first.push_back(node.n);
        for (const NeuronSWC& node : nt_second.nodes) ids_second.push_back(node.n);
        const MatchedPoints points =
            matched_points(tree_points(nt_first), tree_points(nt_second), result.moved, report.quality);
        if (!write_match_file(request.matches, ids_first, ids_second, points, report.quality, run))
            extra_failed("matched pairs", request.matches);
        else
            written(request.matches, report.matches_sha256);
    }
    if (request.picture != nullptr) {
        if (!write_registration_picture(nt_first, nt_second, result.moved, report.quality, result.search.ambiguity,
                                        request.picture, run)) {
            status = kExitWriteFailed;
            failed_stage = Stage::writing;
        } else {
            written(request.picture, report.picture_sha256);
        }
    }
    return status;
}

int register_files(const SingleRun& request)
{
    MessageLog log(*request.sink, !request.quiet);
    RunContext run_context;
    run_context.sink = &log;
    run_context.threads = request.threads;
    RunReport report;
    report.fixed_file = bytes_or_empty(request.fixed);
    report.moving_file = bytes_or_empty(request.moving);
    report.output_file = bytes_or_empty(request.output);
    report.transform_file = bytes_or_empty(request.transform);
    report.matches_file = bytes_or_empty(request.matches);
    report.picture_file = bytes_or_empty(request.picture);
    report.options = request.options;

    // Without a name the writer would ask through a dialog, which a console
    // process cannot show: refuse before any work is done.
    // A name of blanks only would reach the writer as no name at all.
    const QString file_out = name_from_bytes(request.output);
    if (file_out.trimmed().isEmpty()) {
        complain(run_context, "ERROR: no output file given; use -o <swc_invp>.\n");
        return finish(request, report, log, kExitOptionError, Stage::options, run_context);
    }

    const QString file_first = name_from_bytes(request.fixed);
    const QString file_second = name_from_bytes(request.moving);

    if (!file_first.endsWith(".swc") || !file_second.endsWith(".swc")) {
        const int status = refuse_tree_names(request, report, run_context);
        return finish(request, report, log, status, Stage::input_names, run_context);
    }
    if (request.report != nullptr) {
        if (const PreparedTree* prepared = prepared_fixed(request))
            report.fixed_sha256 = prepared->sha256;
        else
            file_sha256(request.fixed, report.fixed_sha256);
        file_sha256(request.moving, report.moving_sha256);
    }

    NeuronTree nt_first, nt_second;
    if (!read_trees(request, file_first, file_second, nt_first, nt_second, report, run_context))
        return finish(request, report, log, kExitBadInput, Stage::reading, run_context);

    const std::vector<MatchPoint> points_a = tree_points(nt_first);
    const std::vector<MatchPoint> points_b = tree_points(nt_second);

    RegistrationResult& result = report.result;
    const bool judged = request.options.refine || request.report != nullptr || request.matches != nullptr ||
                        request.picture != nullptr || request.min_verdict.has_value();
    bool registered = false;
    try {
        registered = register_tables(points_a, nt_first, points_b, nt_second, judged, run_context, report);
    } catch (const std::bad_alloc& e) {
        // Too large for memory: the input cannot be used.
        complain(run_context, "ERROR: treepair stopped: %s\n", e.what());
        fail(run_context, Failure::memory, Stage::matching);
    }
    if (!registered) return finish(request, report, log, kExitBadInput, run_context.failed_stage, run_context);
    if (!fits_float_range(result.moved)) {
        report.registered = false;
        complain(run_context, "ERROR: the moved tree has coordinates beyond the float range; nothing is written. \n");
        return finish(request, report, log, kExitBadInput, Stage::output_check, run_context);
    }

    Stage failed_stage = Stage::none;
    int status = write_outputs(request, file_out, nt_first, nt_second, report, failed_stage, run_context);
    if (status == kExitWritten && request.min_verdict && verdict_below(report.quality.verdict, *request.min_verdict))
        status = kExitJudgedWrong;
    status = finish(request, report, log, status, failed_stage, run_context);
    // Last, and not among the report's messages: the report holds the verdict itself.
    if (judged && report.quality.verdict != Verdict::good)
        tell(run_context, Stream::messages, Severity::note, MessageCode::verdict, "verdict: %s: %s; try %s\n",
             verdict_name(report.quality.verdict), report.quality.main_reason.c_str(), report.quality.hint.c_str());
    return status;
}

} // namespace

bool prepare_tree_file(const char* name, PreparedTree& prepared)
{
    // Each run says again what the reading said, where its own reading would have.
    class Recorder final : public MessageSink
    {
      public:
        explicit Recorder(std::vector<PreparedTree::Said>& said) : said_(said) {}
        void receive(const Message& m) override { said_.push_back({m, std::string(m.text, m.size)}); }

      private:
        std::vector<PreparedTree::Said>& said_;
    };
    prepared = PreparedTree();
    prepared.file = name;
    Recorder recorder(prepared.said);
    RunContext run;
    run.sink = &recorder;
    file_sha256(name, prepared.sha256);
    prepared.tree = read_swc_file_diagnosed(name_from_bytes(name), prepared.diagnostics, run);
    return run.failure == Failure::none && !prepared.tree.nodes.isEmpty();
}

int register_tree_files(const SingleRun& request)
{
    if (request.shared_lock == nullptr) return register_files(request);
    FolderLock lock;
    LockHolder holder;
    std::string error;
    const LockResult got = lock_folder(request.shared_lock, LockMode::shared, lock, holder, error);
    if (got != LockResult::taken) {
        // No report either: the folder is another run's while it holds the lock.
        RunContext run;
        run.sink = request.sink;
        complain(run, "%s", lock_refusal(request.shared_lock, got, holder, error, "give another folder").c_str());
        return kExitOptionError;
    }
    const int status = register_files(request);
    unlock_folder(lock);
    return status;
}

} // namespace morph
