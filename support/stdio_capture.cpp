#include "support/stdio_capture.h"

#include <sys/types.h>

namespace morph
{
namespace
{

// stdout and stderr are process-wide, so is the lock that guards swapping them.
std::mutex& capture_lock()
{
    static std::mutex lock;
    return lock;
}

ssize_t write_to_sink(void* cookie, const char* text, size_t n)
{
    const auto* target = static_cast<const StdioCapture::Target*>(cookie);
    if (target->progress)
        target->sink->progress(text, n);
    else
        target->sink->message(text, n);
    return static_cast<ssize_t>(n);
}

FILE* open_sink_stream(StdioCapture::Target& target)
{
    cookie_io_functions_t io{};
    io.write = write_to_sink;
    FILE* fp = fopencookie(&target, "w", io);
    if (fp) setvbuf(fp, nullptr, _IONBF, 0);
    return fp;
}

} // namespace

StdioCapture::StdioCapture(MessageSink& sink)
    : lock_(capture_lock()), out_target_{&sink, true}, err_target_{&sink, false}
{
    fflush(stdout);
    fflush(stderr);
    saved_out_ = stdout;
    saved_err_ = stderr;
    out_ = open_sink_stream(out_target_);
    err_ = open_sink_stream(err_target_);
    // A stream that cannot be opened stays where it was rather than losing text.
    if (out_) stdout = out_;
    if (err_) stderr = err_;
}

StdioCapture::~StdioCapture()
{
    stdout = saved_out_;
    stderr = saved_err_;
    if (out_) fclose(out_);
    if (err_) fclose(err_);
}

} // namespace morph
