// Support for the tests: running the built programs as processes, temporary
// folders, small file helpers and the locations of the test data.
#ifndef TESTS_TOOLS_TESTKIT_H
#define TESTS_TOOLS_TESTKIT_H

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace testkit
{

struct ProcessResult {
    int exit_status = -1;   // valid when exited
    bool exited = false;    // ended by exit (not by a signal, not killed)
    bool timed_out = false; // killed after the time limit
    int signal = 0;         // the signal that ended it, if any
    std::string out;        // standard output
    std::string err;        // standard error
};

// Runs exe with args (no shell), in cwd when given, with an optional text on
// standard input, and kills it after timeout_s seconds.
ProcessResult run_program(const std::string& exe, const std::vector<std::string>& args, double timeout_s = 120.0,
                          const std::string& cwd = "", const std::vector<std::string>& extra_env = {});

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
bool file_exists(const std::string& path);

// A row "| `name` | value | why |" of a docs table.
struct TableRow {
    std::string name, value, why;
};
// The rows of that form in the section of a Markdown text under the heading
// line given (up to the next heading).
std::vector<TableRow> section_table_rows(const std::string& text, const std::string& heading);

// What a call printed, and whether it returned true.
struct Captured {
    bool ok = false;
    std::string out; // standard output
    std::string err; // standard error
};
// Runs f with standard output and standard error captured at the file
// descriptor level, so printf, puts and qDebug output all land in them. f may
// return a bool (kept in ok) or nothing.
void begin_capture();
void end_capture(Captured& c);
template <typename F> Captured capture(F&& f)
{
    Captured c;
    begin_capture();
    if constexpr (std::is_void_v<std::invoke_result_t<F>>)
        f();
    else
        c.ok = f();
    end_capture(c);
    return c;
}

// Folder of small fixtures (tests/data) and of the real neurons (tests/data/real).
std::string test_data_dir();
std::string real_data_dir();
// Every .swc file of the real-neuron folder, sorted by name.
std::vector<std::string> real_swc_files();

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class TempDir
{
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

} // namespace testkit

#endif
