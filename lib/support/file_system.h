// The few questions the batch asks the file system: folders, their files,
// where a path really leads, and whether a file is there.
#ifndef SUPPORT_FILE_SYSTEM_H
#define SUPPORT_FILE_SYSTEM_H

#include <string>
#include <vector>

namespace morph
{

// Returns: true when path names a folder (or a link to one)
bool is_directory(const std::string& path);

// Returns: true when path names a regular file (or a link to one)
bool is_regular_file(const std::string& path);

// The names of the entries of a folder that end with suffix and are not
// folders, sorted by their bytes.
// Outputs: names
// Returns: false when the folder cannot be read
bool directory_files(const std::string& folder, const std::string& suffix, std::vector<std::string>& names);

// The absolute path with every link and "." or ".." resolved, as far as the
// path exists; the rest is appended as given (so a folder still to be made
// has a real path too).
std::string real_path(const std::string& path);

// Returns: true when the real path of inner lies inside the folder whose
//          real path is outer (or is it)
bool path_within(const std::string& inner_real, const std::string& outer_real);

// Makes a folder and the folders above it that are missing.
// Outputs: error  the reason on failure
// Returns: false when it could not be made
bool make_directories(const std::string& path, std::string& error);

// Removes a file; one that is not there is no failure.
void remove_file(const std::string& path);

// a joined to b with one "/" between them; b alone when a is empty or b is
// absolute.
std::string join_path(const std::string& a, const std::string& b);

// The part of path before its last "/" ("" when none, "/" for a root entry).
std::string parent_folder(const std::string& path);

// The part of path after its last "/".
std::string base_name(const std::string& path);

} // namespace morph

#endif
