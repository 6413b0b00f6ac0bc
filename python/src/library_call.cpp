#include "library_call.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace nmorph
{

void CollectingSink::receive(const morph::Message& m)
{
    // The terminal's bar is for a person at a terminal, not for Python.
    if (m.stream == morph::Stream::terminal) return;
    add(m.stream == morph::Stream::progress, m.text, m.size);
    Record& record = records_.emplace_back(Record{m, std::string(m.text, m.size)});
    record.message.text = record.text.data();
}

const morph::Message* CollectingSink::first_error() const
{
    for (const Record& record : records_)
        if (record.message.stream == morph::Stream::messages && record.message.severity == morph::Severity::error)
            return &record.message;
    return nullptr;
}

void CollectingSink::add(bool progress, const char* text, size_t n)
{
    // Unbuffered streams hand over one call's text at a time: merge runs of
    // the same stream so Python sees whole lines.
    if (!pieces_.empty() && pieces_.back().first == progress)
        pieces_.back().second.append(text, n);
    else
        pieces_.emplace_back(progress, std::string(text, n));
}

std::string CollectingSink::text() const
{
    std::string all;
    for (const auto& piece : pieces_) all += piece.second;
    return all;
}

std::string CollectingSink::messages() const
{
    std::string all;
    for (const auto& piece : pieces_)
        if (!piece.first) all += piece.second;
    return all;
}

void CollectingSink::forward_to_python() const
{
    const py::module_ sys = py::module_::import("sys");
    for (const auto& piece : pieces_) {
        // File names in the text are the system's bytes, not always UTF-8.
        const py::str text = py::bytes(piece.second).attr("decode")("utf-8", "replace");
        // The stream is looked up for each piece, so a replaced sys.stdout or sys.stderr receives
        // the text.
        sys.attr(piece.first ? "stdout" : "stderr").attr("write")(text);
    }
}

namespace
{

// How often a waiting call looks for a signal: well within a second.
constexpr std::chrono::milliseconds kSignalPoll(50);

// Whether the main thread has ended on a KeyboardInterrupt: the interpreter
// is then waiting for this thread to finish before it exits, and only the
// main thread ever sees a Ctrl-C. Call with the GIL held.
bool main_thread_interrupted()
{
    try {
        const py::module_ threading = py::module_::import("threading");
        if (threading.attr("main_thread")().attr("is_alive")().cast<bool>()) return false;
        const py::module_ sys = py::module_::import("sys");
        return py::hasattr(sys, "last_value") &&
               PyErr_GivenExceptionMatches(sys.attr("last_value").ptr(), PyExc_KeyboardInterrupt) != 0;
    } catch (const py::error_already_set&) {
        return false;
    }
}

} // namespace

void run_interruptible(morph::RunContext& run, const std::function<void()>& work)
{
    std::atomic<bool> cancel{false};
    const std::atomic<bool>* const outer = run.cancel;
    run.cancel = &cancel;
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
    std::exception_ptr failure;
    bool interrupted = false;

    const py::module_ threading = py::module_::import("threading");
    const bool in_main = threading.attr("current_thread")().is(threading.attr("main_thread")());
    PyThreadState* const saved = PyEval_SaveThread();
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        const std::lock_guard<std::mutex> lock(mutex);
        done = true;
        done_changed.notify_all();
    });
    for (;;) {
        std::unique_lock<std::mutex> lock(mutex);
        if (done_changed.wait_for(lock, kSignalPoll, [&] { return done; })) break;
        lock.unlock();
        if (interrupted) continue;
        // Handlers run only in the main thread; elsewhere this finds nothing.
        PyEval_RestoreThread(saved);
        interrupted = PyErr_CheckSignals() != 0;
        if (!interrupted && !in_main && main_thread_interrupted()) {
            PyErr_SetNone(PyExc_KeyboardInterrupt);
            interrupted = true;
        }
        PyEval_SaveThread();
        if (interrupted) cancel.store(true, std::memory_order_relaxed);
    }
    worker.join();
    PyEval_RestoreThread(saved);
    run.cancel = outer;
    // The handler's exception is set; it wins over what the stopped work gave.
    if (interrupted) throw py::error_already_set();
    if (failure) std::rethrow_exception(failure);
}

std::string file_name(const py::bytes& path)
{
    std::string name = path;
    if (name.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
    return name;
}

std::optional<long long> whole_number(const py::handle& value, const char* name, long long lowest, long long highest)
{
    if (value.is_none()) return std::nullopt;
    const std::string expected = std::string(name) + " must be None or a whole number from " + std::to_string(lowest) +
                                 " to " + std::to_string(highest);
    // bool is an int to Python, but True is no count.
    if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr()))
        throw py::type_error(expected + ", not " + std::string(py::str(py::type::of(value).attr("__name__"))));
    const py::int_ number = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
    if (!number) throw py::error_already_set();
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    if (overflow != 0 || v < lowest || v > highest)
        throw py::value_error(expected + ", not " + std::string(py::str(py::handle(number))));
    return v;
}

std::string last_line(const std::string& text)
{
    // For "a\nbc\n", end drops from 5 to 4, the search back finds the break at 1, and the result
    // is the two characters "bc".
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
    const size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

std::string first_error_line(const CollectingSink& sink)
{
    const morph::Message* const error = sink.first_error();
    if (error == nullptr) return last_line(sink.messages());
    const std::string text(error->text, error->size);
    size_t end = text.find('\n');
    if (end == std::string::npos) end = text.size();
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\r' || text[end - 1] == '\t')) --end;
    return text.substr(0, end);
}

void raise_run_failure(const morph::RunContext& run, const CollectingSink& sink)
{
    const std::string text = first_error_line(sink);
    PyObject* kind = PyExc_RuntimeError;
    if (run.failure == morph::Failure::memory)
        kind = PyExc_MemoryError;
    else if (run.failure == morph::Failure::input)
        kind = PyExc_ValueError;
    PyErr_SetString(kind, text.c_str());
    throw py::error_already_set();
}

} // namespace nmorph
