// A message sink that keeps a copy of every message of a run (for its
// report) and passes the text on, progress and debug text only when wanted.
#ifndef SUPPORT_MESSAGE_LOG_H
#define SUPPORT_MESSAGE_LOG_H

#include "support/run_context.h"

#include <string>
#include <vector>

namespace morph
{

class MessageLog final : public MessageSink
{
  public:
    // Inputs: next  where the text goes on; keep_progress  false: progress
    //         and debug text are dropped (a quiet run)
    MessageLog(MessageSink& next, bool keep_progress) : next_(next), keep_progress_(keep_progress) {}
    void receive(const Message& m) override;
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
    void receive(const Message& m) override;
    // Passes the held messages on, in order.
    void release();
    void drop() { held_.clear(); }

  private:
    // A held message: its record, with its own copy of the text.
    struct Held {
        Message record;
        std::string text;
    };
    MessageSink& next_;
    std::vector<Held> held_;
};

} // namespace morph

#endif
