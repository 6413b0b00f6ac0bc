// Routes what the C library's stdout and stderr streams receive into a
// MessageSink for as long as a capture lives, for library functions that
// still print with printf and puts rather than through a run's sink.
//
// The streams belong to the whole process, so captures are taken one at a
// time (a second one waits) and any other code printing through C stdio
// meanwhile is captured too. Output written to the file descriptors
// directly (Python's own sys.stdout, for one) is not touched.
#ifndef SUPPORT_STDIO_CAPTURE_H
#define SUPPORT_STDIO_CAPTURE_H

#include "support/run_context.h"

#include <cstdio>
#include <mutex>

namespace morph
{

class StdioCapture
{
  public:
    // Waits for any other capture to end, flushes both streams and points
    // stdout at sink.progress and stderr at sink.message, unbuffered, so the
    // sink sees the pieces in the order they were printed.
    explicit StdioCapture(MessageSink& sink);
    // Puts the process's streams back.
    ~StdioCapture();

    StdioCapture(const StdioCapture&) = delete;
    StdioCapture& operator=(const StdioCapture&) = delete;

    // One stream's end of the capture; public only for the stream callbacks.
    struct Target {
        MessageSink* sink;
        bool progress;
    };

  private:
    std::unique_lock<std::mutex> lock_;
    Target out_target_;
    Target err_target_;
    FILE* saved_out_ = nullptr;
    FILE* saved_err_ = nullptr;
    FILE* out_ = nullptr;
    FILE* err_ = nullptr;
};

} // namespace morph

#endif
