/*
 * Turns option and environment text into checked settings. Seeds and the thread option go through
 * parse_whole, which writes its result only on success, so a refused text leaves the caller's
 * value alone. The thread variable is read more leniently: what cannot be used becomes 0.
 */
#include "support/run_settings.h"

#include "support/parallel.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace morph
{

namespace
{

constexpr unsigned long long kMaxSeed = 4294967295ULL;
// Characters of a refused value that a message quotes.
constexpr size_t kQuotedChars = 40;

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// A whole decimal number within [lo, hi], blanks around it allowed.
bool parse_whole(const char* text, unsigned long long lo, unsigned long long hi, unsigned long long& value)
{
    if (text == nullptr) return false;
    while (is_blank(*text)) text++;
    const char* digits = text;
    while (*text >= '0' && *text <= '9') text++;
    // Refuses empty and blank text, and also a sign, which strtoull alone would accept.
    if (text == digits) return false;
    const char* end = text;
    while (is_blank(*text)) text++;
    if (*text != '\0') return false;
    errno = 0;
    char* stop = nullptr;
    const unsigned long long v = std::strtoull(digits, &stop, 10);
    // errno catches numbers too long for the type, which strtoull would return as its largest
    // value.
    if (errno != 0 || stop != end || v < lo || v > hi) return false;
    value = v;
    return true;
}

} // namespace

bool parse_seed(const char* text, unsigned int& seed)
{
    unsigned long long v = 0;
    if (!parse_whole(text, 0, kMaxSeed, v)) return false;
    seed = static_cast<unsigned int>(v);
    return true;
}

bool parse_threads(const char* text, int& threads)
{
    unsigned long long v = 0;
    if (!parse_whole(text, 1, static_cast<unsigned long long>(kMaxThreads), v)) return false;
    threads = static_cast<int>(v);
    return true;
}

SettingRead environment_seed(unsigned int& seed, std::string& text)
{
    const char* value = std::getenv(kSeedVariable);
    // Only a missing variable is unset; an empty one has no digit and is malformed.
    if (value == nullptr) return SettingRead::unset;
    if (parse_seed(value, seed)) return SettingRead::read;
    text = value;
    return SettingRead::malformed;
}

int environment_threads()
{
    const char* text = std::getenv(kThreadsVariable);
    if (text == nullptr || *text == '\0') return 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (*end != '\0' || v <= 0) return 0;
    // 5000 gives 1024, as does a number too big for long, which strtol returns as LONG_MAX.
    return v < kMaxThreads ? static_cast<int>(v) : kMaxThreads;
}

std::string seed_refusal(const char* source, const std::string& text)
{
    const std::string shown = text.size() > kQuotedChars ? text.substr(0, kQuotedChars) + "..." : text;
    return "ERROR: " + std::string(source) + " must be a whole number from 0 to " + std::to_string(kMaxSeed) +
           ", not `" + shown + "'.\n";
}

void choose_offscreen_platform()
{
    // The final 0 makes setenv keep a value that is already there.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
}

} // namespace morph
