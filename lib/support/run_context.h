// What one run of the engine carries with it instead of the process: its
// random generator, where its progress and messages go, and why it failed.
// Two runs in one process (a batch, Python threads) each have their own.
#ifndef SUPPORT_RUN_CONTEXT_H
#define SUPPORT_RUN_CONTEXT_H

#include "support/console.h"
#include "support/message_sink.h"

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <string>

namespace morph
{

// Why a step failed; the programs turn it into their exit status.
enum class Failure { none, input, output, memory, internal, cancelled };

// The stage a run failed in; its name is what the reports and messages say.
enum class Stage {
    none,
    ransac,
    affine_fit,
    affine_refinement,
    context_comparison,
    distance_matrix,
    geodesic_distance,
    initial_matching,
    input_check,
    inverse_projection,
    inverse_projection_error,
    manifold_refinement,
    matching,
    multi_match_removal,
    normalize_points,
    options,
    output_check,
    picture,
    ransac_lower,
    reading,
    refinement,
    search,
    sort,
    swap_back,
    transform,
    tree_stages,
    trimmed_icp,
    vote,
    resampling_step,
    pruning_threshold,
    input_names,
    writing,
    registration,
};

// Returns: the stage's name ("" for none), as the reports print it
const char* stage_name(Stage stage);

// A generator that yields exactly the sequence of the C library's rand()
// after srand(seed), without sharing rand()'s process-wide state.
class RunRandom
{
  public:
    explicit RunRandom(unsigned int seed = 1);
    // A copy continues the same sequence from its own state.
    RunRandom(const RunRandom& other);
    RunRandom& operator=(const RunRandom& other);
    void reseed(unsigned int seed);
    // The next value in [0, RAND_MAX].
    int next();

  private:
    // rand()'s own state size: 32 words of TYPE_3.
    static constexpr size_t kStateBytes = 128;
    // Seeding costs thousands of instructions, and most contexts never draw:
    // the state is set up at the first draw.
    unsigned int seed_ = 1;
    bool seeded_ = false;
    char state_[kStateBytes];
    random_data data_;
};

struct RunContext {
    MessageSink* sink = &stdio_sink();
    RunRandom random;
    // The first failure that stopped the run, and the stage it stopped in.
    Failure failure = Failure::none;
    Stage failed_stage = Stage::none;
    // Settings the front end chooses for the run.
    int threads = 0;         // worker threads of the parallel loops; 0: every core
    double memory_limit = 0; // bytes the run may plan to take at most; 0: what the machine allows
    // Set from another thread (an interrupt in Python) to ask the run to stop
    // at its next loop boundary; null: never.
    const std::atomic<bool>* cancel = nullptr;
};

// Whether the run has been asked to stop.
inline bool cancel_requested(const RunContext& run)
{
    return run.cancel != nullptr && run.cancel->load(std::memory_order_relaxed);
}

// printf-style progress and messages through the run's sink: say, progress;
// complain, an error; warn, a warning; debug, debug text.
void say(RunContext& run, const char* format, ...) __attribute__((format(printf, 2, 3)));
void complain(RunContext& run, const char* format, ...) __attribute__((format(printf, 2, 3)));
void warn(RunContext& run, const char* format, ...) __attribute__((format(printf, 2, 3)));
void debug(RunContext& run, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A message of any stream, severity and code.
void tell(RunContext& run, Stream stream, Severity severity, MessageCode code, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// Records why the run stopped; the first failure is kept.
void fail(RunContext& run, Failure kind, Stage stage);

} // namespace morph

#endif
