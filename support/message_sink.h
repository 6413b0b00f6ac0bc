// Where a run's text goes: progress (standard output by default), messages
// (errors and warnings, standard error by default) and debug text (the file
// readers' banners, standard error by default). A quiet run keeps only the
// messages; a sink that does not want the debug text need not say so.
#ifndef SUPPORT_MESSAGE_SINK_H
#define SUPPORT_MESSAGE_SINK_H

#include <cstddef>

namespace morph
{

class MessageSink
{
  public:
    virtual ~MessageSink() = default;
    virtual void progress(const char* text, size_t n) = 0;
    virtual void message(const char* text, size_t n) = 0;
    virtual void debug(const char*, size_t) {}
};

// Passes the messages on and drops progress and debug text: a quiet run.
class QuietSink final : public MessageSink
{
  public:
    explicit QuietSink(MessageSink& next) : next_(next) {}
    void progress(const char*, size_t) override {}
    void message(const char* text, size_t n) override { next_.message(text, n); }

  private:
    MessageSink& next_;
};

// Drops everything.
class NullSink final : public MessageSink
{
  public:
    void progress(const char*, size_t) override {}
    void message(const char*, size_t) override {}
};

} // namespace morph

#endif
