#include "support/message_sink.h"

namespace morph
{

void MessageSink::receive(const Message& m)
{
    switch (m.stream) {
    case Stream::progress: progress(m.text, m.size); break;
    case Stream::messages: message(m.text, m.size); break;
    case Stream::debug: debug(m.text, m.size); break;
    case Stream::terminal:
        // Only a sink that draws on a terminal wants a bar.
        break;
    }
}

void QuietSink::receive(const Message& m)
{
    if (m.stream == Stream::messages || must_show(m)) next_.receive(m);
}

} // namespace morph
