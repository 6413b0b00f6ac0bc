// A message sink that keeps a copy of every message of a run (for its
// report) and passes the text on, progress and debug text only when wanted.
#ifndef SUPPORT_MESSAGE_LOG_H
#define SUPPORT_MESSAGE_LOG_H

#include "support/run_context.h"

#include <string>

namespace morph
{

class MessageLog final : public MessageSink
{
  public:
    // Inputs: next  where the text goes on; keep_progress  false: progress
    //         and debug text are dropped (a quiet run)
    MessageLog(MessageSink& next, bool keep_progress) : next_(next), keep_progress_(keep_progress) {}
    void progress(const char* text, size_t n) override;
    void message(const char* text, size_t n) override;
    void debug(const char* text, size_t n) override;
    // Every message so far, in order.
    const std::string& messages() const { return messages_; }

  private:
    MessageSink& next_;
    bool keep_progress_;
    std::string messages_;
};

} // namespace morph

#endif
