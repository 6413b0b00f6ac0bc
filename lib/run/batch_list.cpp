/*
 * Turns a folder or list file into named trees and refuses combinations that would overwrite
 * files. read_tree_list gathers the paths, choose_batch_trees then compares them by real path and
 * by name, and unlistable_tree is a separate test for callers that pass trees on as lines of text.
 * Refusals come back as text in error, with nothing printed here.
 */
#include "run/batch_list.h"

#include "support/file_system.h"

#include <fstream>
#include <map>

namespace morph
{

namespace
{

const char kSwcSuffix[] = ".swc";
// The carriage return is included because the list is opened in binary mode, where a line ended by
// CR LF keeps its CR.
const char kBlanks[] = " \t\r\n\v\f";
// The UTF-8 byte-order mark some editors put first; no path starts with it.
const std::string kUtf8Mark = "\xEF\xBB\xBF";

std::string trimmed(const std::string& line)
{
    const size_t first = line.find_first_not_of(kBlanks);
    if (first == std::string::npos) return "";
    // For " a.swc\r" the first kept character is at 1 and the last at 5, so 5 characters are
    // taken: "a.swc".
    return line.substr(first, line.find_last_not_of(kBlanks) - first + 1);
}

bool ends_with(const std::string& text, const std::string& suffix)
{
    // The length test comes first: without it the unsigned subtraction would wrap for a text
    // shorter than the suffix.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

bool read_tree_list(const std::string& list, std::vector<std::string>& paths, std::string& error)
{
    paths.clear();
    if (is_directory(list)) {
        std::vector<std::string> names;
        if (!directory_files(list, kSwcSuffix, names)) {
            error = list + ": the folder cannot be read";
            return false;
        }
        for (const std::string& name : names) paths.push_back(join_path(list, name));
        return true;
    }
    std::ifstream in(list, std::ios::binary);
    if (!in) {
        error = list + ": neither a folder nor a readable list file";
        return false;
    }
    const std::string folder = parent_folder(list);
    std::string line;
    for (bool first = true; std::getline(in, line); first = false) {
        // The mark has to go before the line is examined, or a "#" behind it would not be seen as
        // the first character.
        if (first && line.compare(0, kUtf8Mark.size(), kUtf8Mark) == 0) line.erase(0, kUtf8Mark.size());
        const std::string path = trimmed(line);
        if (path.empty() || path[0] == '#') continue;
        paths.push_back(join_path(folder, path));
    }
    // getline also stops at a normal end of file; bad() singles out a read error. The paths read
    // up to then remain in the vector.
    if (in.bad()) {
        error = list + ": the list file cannot be read";
        return false;
    }
    return true;
}

std::string tree_name(const std::string& path)
{
    const std::string base = base_name(path);
    // sizeof counts the terminating zero, hence the 1 taken off: "a.swc" keeps 5 - 4 = 1
    // character.
    return ends_with(base, kSwcSuffix) ? base.substr(0, base.size() - (sizeof kSwcSuffix - 1)) : base;
}

bool choose_batch_trees(const std::vector<std::string>& paths, const std::string& template_file,
                        const std::string& outdir, std::vector<BatchTree>& trees, std::vector<std::string>& notes,
                        std::string& error)
{
    trees.clear();
    notes.clear();
    const std::string template_real = real_path(template_file);
    const std::string outdir_real = real_path(outdir);
    std::map<std::string, std::string> path_of_name;
    for (const std::string& path : paths) {
        const std::string real = real_path(path);
        // Tested before the output folder, so a template lying in that folder gives a note and not
        // a refusal.
        if (real == template_real) {
            notes.push_back("Note: " + path + " is the template and is not registered onto itself");
            continue;
        }
        if (path_within(real, outdir_real)) {
            error = path + " is in the output folder " + outdir + ": choose another output folder";
            return false;
        }
        const std::string name = tree_name(path);
        // emplace leaves an existing entry alone, so for x/a.swc and y/a.swc the error can name
        // both paths.
        const auto [it, added] = path_of_name.emplace(name, path);
        if (!added) {
            error = it->second + " and " + path + " have the same name " + name +
                    ", and would write the same files: rename one";
            return false;
        }
        trees.push_back({path, name});
    }
    return true;
}

std::string unlistable_tree(const BatchTree& tree)
{
    // A tab is acceptable in the path because it is the last field of the line.
    if (tree.name.find_first_of("\t\n") == std::string::npos && tree.path.find_first_of('\n') == std::string::npos)
        return "";
    std::string shown;
    for (const char c : tree.path)
        shown += c == '\t' ? "\\t" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : std::string(1, c);
    return shown + ": a name with a tab or a line end cannot be listed one tree a line, so the workflow cannot run it; "
                   "rename it (treepair --batch takes it)";
}

} // namespace morph
