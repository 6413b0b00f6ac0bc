// The trees of a batch: read from a folder or a list file, named, and
// checked before any work, so that no two trees write the same files and no
// output lands among the inputs.
#ifndef RUN_BATCH_LIST_H
#define RUN_BATCH_LIST_H

#include <string>
#include <vector>

namespace morph
{

struct BatchTree {
    std::string path; // as it is opened
    std::string name; // the file name without ".swc": OUTDIR/NAME.swc, .transform.txt, .json
};

// The paths a LIST names. A folder: its files ending in ".swc", sorted by
// name, each as FOLDER/FILE. A text file: one path a line, in order; blanks
// around a path (and a carriage return) are dropped, blank lines and lines
// whose first character that is not blank is "#" are skipped, and a relative
// path is taken from the list file's folder. A UTF-8 byte-order mark at the
// start is skipped.
// Inputs:  list
// Outputs: paths; error  why the list cannot be read
// Returns: false when it cannot be read
bool read_tree_list(const std::string& list, std::vector<std::string>& paths, std::string& error);

// The file name of path without ".swc".
std::string tree_name(const std::string& path);

// The trees to register onto the template: each path but the template itself
// (the same file, by its real path), which gives a note.
// Inputs:  paths  from read_tree_list; template_file; outdir
// Outputs: trees; notes  one line each ("Note: ..."); error  the refusal
// Returns: false when two trees have the same name or a tree lies inside
//          outdir (error names them)
bool choose_batch_trees(const std::vector<std::string>& paths, const std::string& template_file,
                        const std::string& outdir, std::vector<BatchTree>& trees, std::vector<std::string>& notes,
                        std::string& error);

// Whether a listing of one tree a line ("NAME<tab>PATH") can carry the tree:
// no tab or line end in its name, no line end in its path.
// Returns: "" when it can, else the refusal, naming the path (a tab and the
//          line ends shown as \t, \n and \r)
std::string unlistable_tree(const BatchTree& tree);

} // namespace morph

#endif
