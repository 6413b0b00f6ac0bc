// Where a run's text goes: progress (standard output by default) and
// messages (standard error by default).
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
