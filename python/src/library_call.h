// How the module calls into the libraries: without the GIL and open to
// Ctrl-C, with the text they say kept in a sink of the call's run (no file
// descriptor is touched), and handed to Python's sys.stdout / sys.stderr
// afterwards when asked for.
#ifndef PYTHON_LIBRARY_CALL_H
#define PYTHON_LIBRARY_CALL_H

#include "support/run_context.h"

#include <pybind11/pybind11.h>

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace nmorph
{

namespace py = pybind11;

// Keeps a call's text in the order it was printed, and each message's
// record.
class CollectingSink final : public morph::MessageSink
{
  public:
    void receive(const morph::Message& m) override;

    // Everything printed, both streams in order.
    std::string text() const;
    // The messages only (what would have gone to standard error), in order.
    std::string messages() const;
    // The first message of error severity on the messages stream, null when
    // there is none; its text is the record's own.
    const morph::Message* first_error() const;
    // Writes every piece to sys.stdout or sys.stderr. Call with the GIL held.
    void forward_to_python() const;

  private:
    struct Record {
        morph::Message message; // its text points into text
        std::string text;
    };
    // Records in a deque keep their place, so a pointer stays valid.
    std::deque<Record> records_;
    void add(bool progress, const char* text, size_t n);
    std::vector<std::pair<bool, std::string>> pieces_;
};

// Runs work() on a worker thread with the GIL released, checking Python's
// signal handlers every few tens of milliseconds meanwhile: when one raises
// (Ctrl-C's KeyboardInterrupt), run.cancel is set, the worker is waited for
// (the libraries stop at their next loop boundary) and that exception is
// raised. An exception of work() is raised in the caller's thread.
void run_interruptible(morph::RunContext& run, const std::function<void()>& work);

// Runs work() interruptibly; the library calls of work() say their text
// through run, which this points at sink. With verbose, forwards the text to
// Python afterwards, also when work() throws (std::bad_alloc then reaches
// Python as MemoryError).
template <class Work> void call_engine(bool verbose, CollectingSink& sink, morph::RunContext& run, Work&& work)
{
    run.sink = &sink;
    try {
        run_interruptible(run, work);
    } catch (...) {
        if (verbose) sink.forward_to_python();
        throw;
    }
    if (verbose) sink.forward_to_python();
}

// The bytes of a file name from Python; an embedded NUL is refused with
// ValueError, as open() refuses it, since the C calls would end the name there.
std::string file_name(const py::bytes& path);

// The message a library printed before giving up, without its line end.
std::string last_line(const std::string& text);

// The first line of a run's first error (the cause; the messages after it
// name the callers), without its trailing blanks; the last line of the
// messages when there was no error.
std::string first_error_line(const CollectingSink& sink);

// Raises the Python exception for a failed run: MemoryError when it ran out
// of memory, ValueError when it refused its input, RuntimeError otherwise
// (from the run's failure kind), each with first_error_line. Call with the
// GIL held.
[[noreturn]] void raise_run_failure(const morph::RunContext& run, const CollectingSink& sink);

} // namespace nmorph

#endif
