// The settings a program takes from its environment, and the checks of the
// same settings given as options. The programs read the environment only
// through here; the libraries get the settings typed, with the run.
#ifndef SUPPORT_RUN_SETTINGS_H
#define SUPPORT_RUN_SETTINGS_H

#include <string>

namespace morph
{

// The variables the programs read.
constexpr char kSeedVariable[] = "TREEPAIR_SEED";
constexpr char kThreadsVariable[] = "MORPH_THREADS";

// Reads a seed: a whole decimal number from 0 to 4294967295, blanks around
// it allowed; nothing else (no sign, fraction, hex or trailing text).
// Outputs: seed  (on success only)
// Returns: false when the text is no such number
bool parse_seed(const char* text, unsigned int& seed);

// Reads a thread count: a whole decimal number from 1 to kMaxThreads.
// Outputs: threads  (on success only)
bool parse_threads(const char* text, int& threads);

enum class SettingRead { unset, read, malformed };

// TREEPAIR_SEED, read as parse_seed reads it.
// Outputs: seed  when read; text  the variable's value when malformed
SettingRead environment_seed(unsigned int& seed, std::string& text);

// MORPH_THREADS when it holds a positive number (more than kMaxThreads
// counts as kMaxThreads), else 0: every core.
int environment_threads();

// The message that refuses a seed: names where it came from (the variable
// or the option) and the accepted range; the value is cut to a few dozen
// characters.
std::string seed_refusal(const char* source, const std::string& text);

// Pictures are drawn off screen unless the user chose a Qt platform: a
// console tool has no window to draw in. Call before any Qt object exists.
void choose_offscreen_platform();

} // namespace morph

#endif
