// Where a run's text goes. Each message is a record: the stream it belongs
// on (progress: standard output by default; messages, the errors, warnings
// and notes: standard error; debug text, the file readers' banners: standard
// error; the terminal: a bar redrawn in place on standard error), how much
// it matters (its severity) and what it is about (its code). A quiet run
// drops progress, debug and terminal text, but never a warning or an error,
// whatever stream it belongs on.
#ifndef SUPPORT_MESSAGE_SINK_H
#define SUPPORT_MESSAGE_SINK_H

#include <cstddef>

namespace morph
{

enum class Stream { progress, messages, debug, terminal };

enum class Severity { debug, progress, status, note, warning, error };

// What a message is about, for a front end that maps it to an exception or a
// status without reading its text.
enum class MessageCode {
    general,         // any other text
    write_failed,    // a file could not be written whole
    save_name_blank, // a writer was given no name
    file_saved,      // a file was written whole
    progress_bar,    // the batch's bar, drawn or cleared
    tree_finished,   // a batch's line for one tree
    batch_counts,    // a batch's closing line
    verdict,         // a registration's verdict line
    option_note,     // a note on how the options were taken
};

struct Message {
    Stream stream = Stream::messages;
    Severity severity = Severity::error;
    MessageCode code = MessageCode::general;
    const char* text = "";
    size_t size = 0;
};

// Returns: true for what a quiet run still shows
inline bool must_show(const Message& m)
{
    return m.severity == Severity::warning || m.severity == Severity::error;
}

class MessageSink
{
  public:
    virtual ~MessageSink() = default;
    // Every message comes here; by default it is handed to the function of its
    // stream, so a sink that only sorts text by stream overrides those.
    virtual void receive(const Message& m);

  protected:
    virtual void progress(const char*, size_t) {}
    virtual void message(const char*, size_t) {}
    virtual void debug(const char*, size_t) {}
};

// Passes on what must be shown and drops the rest: a quiet run.
class QuietSink final : public MessageSink
{
  public:
    explicit QuietSink(MessageSink& next) : next_(next) {}
    void receive(const Message& m) override;

  private:
    MessageSink& next_;
};

// Drops everything.
class NullSink final : public MessageSink
{
  public:
    void receive(const Message&) override {}
};

} // namespace morph

#endif
