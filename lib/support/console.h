// What the programs' mains share: the default message sink, the guard that
// lets nothing escape a program's work, and the checks of option arguments
// and output names that every program makes the same way.
#ifndef SUPPORT_CONSOLE_H
#define SUPPORT_CONSOLE_H

#include "support/message_sink.h"

#include <functional>
#include <string>
#include <vector>

namespace morph
{

// Writes progress to stdout, messages and debug text to stderr, stdout
// flushed first so that a combined log reads in order, and the terminal's
// text to stderr at once.
class StdioSink final : public MessageSink
{
  public:
    void receive(const Message& m) override;
};

// The sink every run uses unless given another; it holds no state.
MessageSink& stdio_sink();

// How a program reports a failure that escaped its work.
struct ConsoleTexts {
    const char* program = "";            // its name, as in "ERROR: treepair stopped: ..."
    const char* out_of_memory = nullptr; // the line when memory ran out; null: as another exception
    const char* unexpected = "";         // the line for a failure that is no standard exception
    int failure_status = 1;              // the status of every escaped failure but memory
};

// Runs work so that nothing escapes: running out of memory is an input that
// cannot be used (status 2), any other exception failure_status, each with
// its line on standard error after standard output is flushed.
// Returns: work's status, or the failure's
int guarded_main(const ConsoleTexts& texts, const std::function<int()>& work);

// --version: "<program> <version>" on standard output.
// Returns: 0, or 3 when standard output could not take it
int print_version(const char* program);

// An option argument the programs refuse: "(null)", or one that starts with
// '-' and so looks like an option.
bool illegal_argument(const char* arg);

// Reads an option's number: the whole text, nothing before or after it.
// Outputs: value  the number (untouched when refused)
// Returns: false for a text that is not one number
bool parse_option_number(const char* text, double& value);

// Returns: true when name is empty or holds only blanks
bool blank_name(const char* name);

// "ERROR: the <what> name is blank; use <usage>.\n"
std::string blank_name_message(const char* what, const char* usage);

// The word of the command line that getopt_long has just refused (it
// returned '?' or ':'): the cluster that holds an unknown short option, or
// the long option. Call before getopt_long is called again.
std::string refused_word(int argc, char* const argv[]);

// One output of a run, by the option that names it.
struct NamedOutput {
    const char* option; // "-o", "--report"
    const char* name;   // null: not asked for
};

// Checks that no two outputs are one file, their links resolved.
// Outputs: message  "ERROR: ..." naming both options and the file
// Returns: false when two outputs share a file
bool outputs_distinct(const std::vector<NamedOutput>& outputs, std::string& message);

} // namespace morph

#endif
