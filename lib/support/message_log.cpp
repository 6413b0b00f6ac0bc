#include "support/message_log.h"

namespace morph
{

void MessageLog::receive(const Message& m)
{
    // Only the messages are the run's: the report keeps no progress or debug text.
    if (m.stream == Stream::messages) {
        messages_.append(m.text, m.size);
        next_.receive(m);
    } else if (keep_progress_ || must_show(m)) {
        next_.receive(m);
    }
}

void HeldMessages::receive(const Message& m)
{
    if (m.stream != Stream::messages) {
        next_.receive(m);
        return;
    }
    held_.push_back(Held{m, std::string(m.text, m.size)});
}

void HeldMessages::release()
{
    for (const Held& held : held_) {
        Message m = held.record;
        m.text = held.text.data();
        m.size = held.text.size();
        next_.receive(m);
    }
    held_.clear();
}

} // namespace morph
