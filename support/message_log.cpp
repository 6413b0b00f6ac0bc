#include "support/message_log.h"

#include <cstdio>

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

void HeldMessages::release()
{
    if (!held_.empty()) next_.message(held_.data(), held_.size());
    held_.clear();
}

bool silence_standard_output()
{
    FILE* null_device = fopen("/dev/null", "w");
    if (null_device == nullptr) return false;
    fflush(stdout);
    // The C library's standard streams are plain variables that may be set.
    stdout = null_device;
    return true;
}

} // namespace morph
