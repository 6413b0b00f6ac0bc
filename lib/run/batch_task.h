// One tree's registration in a batch, from files to files, and the names of
// its outputs.
#ifndef RUN_BATCH_TASK_H
#define RUN_BATCH_TASK_H

#include <functional>
#include <string>

namespace morph
{

// One tree's registration, from files to files, with the settings the batch
// gives it.
struct TreeTask {
    std::string template_file;
    std::string tree_file;
    std::string name;
    std::string output;    // OUTDIR/NAME.swc
    std::string transform; // OUTDIR/NAME.transform.txt
    std::string report;    // OUTDIR/NAME.json
    std::string picture;   // OUTDIR/NAME.png, or empty when none was asked for
    unsigned int seed = 0; // RANSAC's seed
    int threads = 1;       // threads of its parallel loops
};

// Runs one registration and writes its outputs and report; called in a
// child process of its own. Returns: the registration's exit status
using TreeRunner = std::function<int(const TreeTask&)>;

// Inputs:  outdir; name  a tree's NAME; extension  ".swc", ".transform.txt", ".json", ".png"
// Returns: OUTDIR/NAME with the extension
std::string batch_output(const std::string& outdir, const std::string& name, const char* extension);

} // namespace morph

#endif
