// A message sink that keeps a copy of every message of a run (for its
// report) and passes the text on, progress only when it is wanted.
#ifndef SUPPORT_MESSAGE_LOG_H
#define SUPPORT_MESSAGE_LOG_H

#include "support/run_context.h"

#include <string>

namespace morph
{

class MessageLog final : public MessageSink
{
  public:
    // Inputs: next  where the text goes on; keep_progress  false: progress is dropped
    MessageLog(MessageSink& next, bool keep_progress) : next_(next), keep_progress_(keep_progress) {}
    void progress(const char* text, size_t n) override;
    void message(const char* text, size_t n) override;
    // Every message so far, in order.
    const std::string& messages() const { return messages_; }

  private:
    MessageSink& next_;
    bool keep_progress_;
    std::string messages_;
};

// A sink that passes progress on at once and holds the messages until the
// caller knows whether they still apply: a stage that failed only to be
// replaced by another way must not leave its errors behind.
class HeldMessages final : public MessageSink
{
  public:
    explicit HeldMessages(MessageSink& next) : next_(next) {}
    void progress(const char* text, size_t n) override { next_.progress(text, n); }
    void message(const char* text, size_t n) override { held_.append(text, n); }
    // Passes the held messages on, in order.
    void release();
    void drop() { held_.clear(); }

  private:
    MessageSink& next_;
    std::string held_;
};

// Sends what the C library would print on standard output (printf, puts) to
// nowhere from now on, for a quiet run; the file descriptor stays open, so a
// file written to /dev/stdout still reaches it.
// Returns: false when the null device could not be opened (nothing changes)
bool silence_standard_output();

} // namespace morph

#endif
