/*
 * Gives each run its own random sequence, message path and failure record. The generator holds
 * only a seed until the first draw, which sets up the state buffer that later draws step through.
 * The message functions open their argument list and pass it by way of tell_formatted to
 * format_to, which builds the text and hands it to the run's sink before they return.
 */
#include "support/run_context.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace morph
{

RunRandom::RunRandom(unsigned int seed)
{
    reseed(seed);
}

RunRandom::RunRandom(const RunRandom& other)
{
    *this = other;
}

RunRandom& RunRandom::operator=(const RunRandom& other)
{
    // Going on would make memcpy copy state_ onto itself, which it does not allow for overlapping
    // buffers.
    if (this == &other) return *this;
    seed_ = other.seed_;
    seeded_ = other.seeded_;
    // An unseeded generator's state is set up at its first draw: nothing to copy.
    if (!seeded_) return *this;
    memcpy(state_, other.state_, sizeof state_);
    // This brings over pointers into other.state_; until they are rebased below, a draw here would
    // step the other generator.
    data_ = other.data_;
    // random_r keeps pointers into its state buffer: point them into ours.
    const auto rebase = [&](int32_t* p) {
        if (p == nullptr) return p;
        // The offset is kept: a pointer 12 bytes into other.state_ becomes one 12 bytes into
        // state_.
        return reinterpret_cast<int32_t*>(state_ + (reinterpret_cast<const char*>(p) - other.state_));
    };
    data_.fptr = rebase(other.data_.fptr);
    data_.rptr = rebase(other.data_.rptr);
    data_.state = rebase(other.data_.state);
    data_.end_ptr = rebase(other.data_.end_ptr);
    return *this;
}

void RunRandom::reseed(unsigned int seed)
{
    seed_ = seed;
    // Clearing the flag makes the next draw rebuild the state, so even the same seed starts its
    // sequence again.
    seeded_ = false;
}

int RunRandom::next()
{
    if (!seeded_) {
        // initstate_r looks at the state pointer already in data_, so it has to be null and not
        // left over from an earlier seeding or never set.
        memset(&data_, 0, sizeof data_);
        memset(state_, 0, sizeof state_);
        initstate_r(seed_, state_, kStateBytes, &data_);
        seeded_ = true;
    }
    int32_t value = 0;
    random_r(&data_, &value);
    return value;
}

namespace
{

// Formats into a buffer that grows to fit, then hands the text on.
template <typename Emit> void format_to(Emit emit, const char* format, va_list args)
{
    char small[512];
    va_list again;
    // The first vsnprintf uses up args, so the copy for a second pass has to be taken before it.
    va_copy(again, args);
    const int n = vsnprintf(small, sizeof small, format, args);
    // A negative count is a formatting error: the message is dropped, but the copied list still
    // has to be closed.
    if (n < 0) {
        va_end(again);
        return;
    }
    // n leaves out the terminator, so 511 characters still fit the small buffer and 512 take the
    // second pass.
    if (static_cast<size_t>(n) < sizeof small) {
        emit(small, static_cast<size_t>(n));
    } else {
        std::vector<char> big(static_cast<size_t>(n) + 1);
        vsnprintf(big.data(), big.size(), format, again);
        emit(big.data(), static_cast<size_t>(n));
    }
    va_end(again);
}

} // namespace

namespace
{

void tell_formatted(RunContext& run, Stream stream, Severity severity, MessageCode code, const char* format,
                    va_list args)
{
    format_to(
        [&](const char* t, size_t n) {
            Message m;
            m.stream = stream;
            m.severity = severity;
            m.code = code;
            // t points into a buffer of format_to that is gone soon after receive returns.
            m.text = t;
            m.size = n;
            run.sink->receive(m);
        },
        format, args);
}

} // namespace

void say(RunContext& run, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    tell_formatted(run, Stream::progress, Severity::progress, MessageCode::general, format, args);
    // The formatting has used args up; all that may follow is va_end.
    va_end(args);
}

void complain(RunContext& run, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    tell_formatted(run, Stream::messages, Severity::error, MessageCode::general, format, args);
    va_end(args);
}

void warn(RunContext& run, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // Shares the stream of complain; only the severity tells the two apart.
    tell_formatted(run, Stream::messages, Severity::warning, MessageCode::general, format, args);
    va_end(args);
}

void debug(RunContext& run, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    tell_formatted(run, Stream::debug, Severity::debug, MessageCode::general, format, args);
    va_end(args);
}

void tell(RunContext& run, Stream stream, Severity severity, MessageCode code, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // Unlike the four shorthands above, this passes on the caller's code instead of
    // MessageCode::general.
    tell_formatted(run, stream, severity, code, format, args);
    va_end(args);
}

const char* stage_name(Stage stage)
{
    // Without a default label, compilers can warn when a new Stage has no name here.
    switch (stage) {
    case Stage::none: return "";
    case Stage::ransac: return "RANSAC";
    case Stage::affine_fit: return "affine fit";
    case Stage::affine_refinement: return "affine refinement";
    case Stage::context_comparison: return "context comparison";
    case Stage::distance_matrix: return "distance matrix";
    case Stage::geodesic_distance: return "geodesic distance";
    case Stage::initial_matching: return "initial matching";
    case Stage::input_check: return "input check";
    case Stage::inverse_projection: return "inverse projection";
    case Stage::inverse_projection_error: return "inverse-projection error";
    case Stage::manifold_refinement: return "manifold refinement";
    case Stage::matching: return "matching";
    case Stage::multi_match_removal: return "multi-match removal";
    case Stage::normalize_points: return "normalize points";
    case Stage::options: return "options";
    case Stage::output_check: return "output check";
    case Stage::picture: return "picture";
    case Stage::ransac_lower: return "ransac";
    case Stage::reading: return "reading";
    case Stage::refinement: return "refinement";
    case Stage::search: return "search";
    case Stage::sort: return "sort";
    case Stage::swap_back: return "swap back";
    case Stage::transform: return "transform";
    case Stage::tree_stages: return "tree stages";
    case Stage::trimmed_icp: return "trimmed ICP";
    case Stage::vote: return "vote";
    case Stage::resampling_step: return "resampling step";
    case Stage::pruning_threshold: return "pruning threshold";
    case Stage::input_names: return "input names";
    case Stage::writing: return "writing";
    case Stage::registration: return "registration";
    }
    // Reached only by a value that is none of the enumerators.
    return "";
}

void fail(RunContext& run, Failure kind, Stage stage)
{
    // Callers further up may report the same trouble again: after input in reading, a later
    // internal in matching changes nothing. The kind should not be none, which would leave the
    // record open to the next call.
    if (run.failure != Failure::none) return;
    run.failure = kind;
    run.failed_stage = stage;
}

} // namespace morph
