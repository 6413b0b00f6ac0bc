#include "support/message_log.h"

namespace morph
{

void MessageLog::progress(const char* text, size_t n)
{
    if (keep_progress_) next_.progress(text, n);
}

void MessageLog::message(const char* text, size_t n)
{
    messages_.append(text, n);
    next_.message(text, n);
}

void MessageLog::debug(const char* text, size_t n)
{
    // Not a message of the run: the report does not keep it.
    if (keep_progress_) next_.debug(text, n);
}

} // namespace morph
