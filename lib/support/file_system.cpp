/*
 * Wraps std::filesystem queries and a few plain string operations on paths. The file-system calls
 * take an error_code, so a failed query comes back as false, a reason text or the unchanged path.
 * No state is kept between calls. path_within compares text alone, so both its arguments must have
 * gone through real_path first.
 */
#include "support/file_system.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace morph
{

namespace fs = std::filesystem;

bool is_directory(const std::string& path)
{
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool is_regular_file(const std::string& path)
{
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool directory_files(const std::string& folder, const std::string& suffix, std::vector<std::string>& names)
{
    names.clear();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return false;
        const std::string name = it->path().filename().string();
        // The size test comes first because the unsigned subtraction would wrap for a name shorter
        // than the suffix.
        if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        std::error_code type_ec;
        // An entry whose type cannot be told, such as a dangling link, counts as no folder and is
        // listed.
        if (it->is_directory(type_ec)) continue;
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return true;
}

std::string real_path(const std::string& path)
{
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(fs::absolute(path, ec), ec);
    return ec ? path : resolved.lexically_normal().string();
}

bool path_within(const std::string& inner_real, const std::string& outer_real)
{
    if (inner_real == outer_real) return true;
    // The closing "/" keeps "/output/x" from counting as inside "/out"; a root "/" already has its
    // own.
    const std::string prefix = outer_real.empty() || outer_real.back() == '/' ? outer_real : outer_real + "/";
    return inner_real.compare(0, prefix.size(), prefix) == 0;
}

bool make_directories(const std::string& path, std::string& error)
{
    std::error_code ec;
    fs::create_directories(path, ec);
    // An error is overlooked when the folder stands there anyway.
    if (ec && !is_directory(path)) {
        error = ec.message();
        return false;
    }
    if (!is_directory(path)) {
        error = "not a folder";
        return false;
    }
    return true;
}

void remove_file(const std::string& path)
{
    std::error_code ec;
    fs::remove(path, ec);
}

std::string join_path(const std::string& a, const std::string& b)
{
    if (a.empty() || (!b.empty() && b[0] == '/')) return b;
    return a.back() == '/' ? a + b : a + "/" + b;
}

std::string parent_folder(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_name(const std::string& path)
{
    const size_t slash = path.rfind('/');
    // A path ending in "/" gives "": "a/b/" has parent "a/b" and no base name.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace morph
