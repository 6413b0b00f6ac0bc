/*
 * Routes a run's messages to the standard streams, turns escaped exceptions into an error line and
 * an exit status, and checks command-line arguments. The argument checks work on plain text and
 * print nothing: they return a verdict, a word or a finished message, which the caller has to
 * report. refused_word also depends on getopt's global state, so it is valid only right after a
 * refusal.
 */
#include "support/console.h"

#include "support/atomic_file.h"
#include "support/exit_status.h"
#include "support/file_system.h"
#include "support/terminal.h"
#include "support/version.h"

#include <getopt.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <new>

namespace morph
{

void StdioSink::receive(const Message& m)
{
    switch (m.stream) {
    case Stream::progress: fwrite(m.text, 1, m.size, stdout); break;
    case Stream::messages:
    case Stream::debug:
        fflush(stdout);
        fwrite(m.text, 1, m.size, stderr);
        break;
    case Stream::terminal: write_to_terminal(stderr, std::string(m.text, m.size).c_str()); break;
    }
}

MessageSink& stdio_sink()
{
    static StdioSink sink;
    return sink;
}

int print_version(const char* program)
{
    // printf may only fill the buffer, so a full disk or closed output can first show at the
    // flush.
    const bool written = printf("%s %s\n", program, program_version()) > 0;
    return written && fflush(stdout) == 0 ? kExitWritten : kExitWriteFailed;
}

int guarded_main(const ConsoleTexts& texts, const std::function<int()>& work)
{
    try {
        return work();
    } catch (const std::bad_alloc& e) {
        fflush(stdout);
        if (texts.out_of_memory != nullptr)
            fputs(texts.out_of_memory, stderr);
        else
            fprintf(stderr, "ERROR: %s stopped: %s\n", texts.program, e.what());
        return kExitBadInput;
    } catch (const std::exception& e) {
        fflush(stdout);
        fprintf(stderr, "ERROR: %s stopped: %s\n", texts.program, e.what());
    } catch (...) {
        fflush(stdout);
        fputs(texts.unexpected, stderr);
    }
    return texts.failure_status;
}

bool illegal_argument(const char* arg)
{
    // The null test comes first because strcmp needs a real string. A negative number such as "-1"
    // is refused too.
    return arg == nullptr || strcmp(arg, "(null)") == 0 || arg[0] == '-';
}

bool parse_option_number(const char* text, double& value)
{
    // strtod skips leading blanks by itself, so they are refused here; the end check below refuses
    // "2.5mm", where parsing stops at the first m. "inf" and "nan" pass, so ranges are the
    // caller's to check.
    if (text == nullptr || *text == '\0' || std::isspace(static_cast<unsigned char>(*text))) return false;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0') return false;
    value = v;
    return true;
}

bool blank_name(const char* name)
{
    if (name == nullptr) return true;
    for (; *name != '\0'; name++)
        if (!std::isspace(static_cast<unsigned char>(*name))) return false;
    return true;
}

std::string blank_name_message(const char* what, const char* usage)
{
    return std::string("ERROR: the ") + what + " name is blank; use " + usage + ".\n";
}

// getopt leaves optind past a finished word but still on a cluster with letters left. With x
// unknown, "-vx" as argv[1] leaves optind at 2 and the word before it is returned; "-xv" leaves it
// at 1 and that word itself is returned. An optopt of 0 stands for an unknown long option.
std::string refused_word(int argc, char* const argv[])
{
    // A long option, or a short one that ended its word: getopt has moved past it.
    const auto ends_with_option = [&](int i) {
        if (i < 1 || i >= argc) return false;
        const char* w = argv[i];
        const size_t n = strlen(w);
        return w[0] == '-' && n >= 2 && (w[1] == '-' || w[n - 1] == static_cast<char>(optopt));
    };
    // A short option inside a cluster: getopt is still on its word.
    const auto holds_option = [&](int i) {
        if (i < 1 || i >= argc || optopt == 0) return false;
        const char* w = argv[i];
        return w[0] == '-' && w[1] != '-' && w[1] != '\0' && strchr(w + 1, optopt) != nullptr;
    };
    if (optopt == 0 || ends_with_option(optind - 1)) return optind - 1 < argc ? argv[optind - 1] : "";
    if (holds_option(optind)) return argv[optind];
    return optind - 1 < argc ? argv[optind - 1] : "";
}

bool outputs_distinct(const std::vector<NamedOutput>& outputs, std::string& message)
{
    // The file each write replaces, as the writer follows the links.
    std::map<std::string, size_t> first_of;
    for (size_t i = 0; i < outputs.size(); i++) {
        if (outputs[i].name == nullptr) continue;
        // emplace keeps an existing entry, so on a clash at->second is still the index of the
        // earlier output and the message names both options.
        const auto [at, fresh] = first_of.emplace(real_path(written_path(outputs[i].name)), i);
        if (fresh) continue;
        message = std::string("ERROR: ") + outputs[at->second].option + " and " + outputs[i].option +
                  " name the same file (" + outputs[i].name + "); give each output its own name.\n";
        return false;
    }
    return true;
}

} // namespace morph
