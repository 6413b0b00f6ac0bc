// How the module calls into the libraries: without the GIL, with the text
// they print caught instead of reaching the process's file descriptors, and
// handed to Python's sys.stdout / sys.stderr afterwards when asked for.
#ifndef PYTHON_LIBRARY_CALL_H
#define PYTHON_LIBRARY_CALL_H

#include "support/run_context.h"
#include "support/stdio_capture.h"

#include <pybind11/pybind11.h>

#include <string>
#include <utility>
#include <vector>

namespace nmorph
{

namespace py = pybind11;

// Keeps a call's text in the order it was printed.
class CollectingSink final : public morph::MessageSink
{
  public:
    void progress(const char* text, size_t n) override { add(true, text, n); }
    void message(const char* text, size_t n) override { add(false, text, n); }

    // Everything printed, both streams in order.
    std::string text() const;
    // The messages only (what would have gone to standard error), in order.
    std::string messages() const;
    // Writes every piece to sys.stdout or sys.stderr. Call with the GIL held.
    void forward_to_python() const;

  private:
    void add(bool progress, const char* text, size_t n);
    std::vector<std::pair<bool, std::string>> pieces_;
};

// Runs work() with the GIL released and the C streams captured into sink;
// with verbose, forwards the text to Python afterwards, also when work()
// throws (std::bad_alloc then reaches Python as MemoryError).
template <class Work> void call_library(bool verbose, CollectingSink& sink, Work&& work)
{
    try {
        py::gil_scoped_release unlocked;
        morph::StdioCapture capture(sink);
        work();
    } catch (...) {
        if (verbose) sink.forward_to_python();
        throw;
    }
    if (verbose) sink.forward_to_python();
}

// Runs work() with the GIL released, for engine code that prints only
// through a run's sink: no stream is captured, so calls in several threads
// run at once. With verbose, forwards the sink's text to Python afterwards,
// also when work() throws.
template <class Work> void call_engine(bool verbose, CollectingSink& sink, Work&& work)
{
    try {
        py::gil_scoped_release unlocked;
        work();
    } catch (...) {
        if (verbose) sink.forward_to_python();
        throw;
    }
    if (verbose) sink.forward_to_python();
}

// The message a library printed before giving up, without its line end.
std::string last_line(const std::string& text);

// The first "ERROR: " line of a run's messages (the cause; the lines after
// it name the callers), without its trailing blanks; the last line when
// none begins so.
std::string first_error_line(const std::string& messages);

// Raises the Python exception for a failed run: MemoryError when it ran out
// of memory, ValueError when it refused its input, RuntimeError otherwise,
// each with first_error_line of the messages. Call with the GIL held.
[[noreturn]] void raise_run_failure(const morph::RunContext& run, const CollectingSink& sink);

} // namespace nmorph

#endif
