/*
 * Gives a run its own random sequence and its own routes for text and failure. RunRandom holds
 * just the seed until the first draw, when next() builds the random_r state inside the object;
 * reseed() goes back to that waiting state. say, complain and debug share format_to and differ in
 * the sink method that gets the text.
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
    if (this == &other) return *this;
    seed_ = other.seed_;
    seeded_ = other.seeded_;
    // An unseeded generator's state is set up at its first draw: nothing to copy.
    if (!seeded_) return *this;
    memcpy(state_, other.state_, sizeof state_);
    data_ = other.data_;
    // random_r keeps pointers into its state buffer: point them into ours.
    const auto rebase = [&](int32_t* p) {
        if (p == nullptr) return p;
        // Keeps the offset: a pointer 12 bytes into the other's state_ becomes one 12 bytes into
        // ours.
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
    seeded_ = false;
}

int RunRandom::next()
{
    if (!seeded_) {
        // initstate_r looks at the old state pointer in data_, so it must be null and not leftover
        // bytes.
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
    // The first vsnprintf uses up args; a second pass needs its own copy.
    va_copy(again, args);
    const int n = vsnprintf(small, sizeof small, format, args);
    if (n < 0) {
        va_end(again);
        return;
    }
    // n leaves out the terminator: 511 characters still fit in small, 512 need the vector of 513.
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

void say(RunContext& run, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    format_to([&](const char* t, size_t n) { run.sink->progress(t, n); }, format, args);
    va_end(args);
}

void complain(RunContext& run, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    format_to([&](const char* t, size_t n) { run.sink->message(t, n); }, format, args);
    va_end(args);
}

void debug(RunContext& run, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    format_to([&](const char* t, size_t n) { run.sink->debug(t, n); }, format, args);
    va_end(args);
}

void fail(RunContext& run, Failure kind, const char* stage)
{
    if (run.failure != Failure::none) return;
    run.failure = kind;
    run.failed_stage = stage;
}

} // namespace morph
