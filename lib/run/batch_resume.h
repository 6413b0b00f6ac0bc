// Which trees an earlier batch finished: a tree is done when its report says
// it succeeded with a template and a tree of the same content, the same
// options and (when the batch gives one) the same seed, and its outputs hold
// what the report's digests say they held when written.
#ifndef RUN_BATCH_RESUME_H
#define RUN_BATCH_RESUME_H

#include "run/batch_task.h"
#include "search/registration.h"

#include <nlohmann/json.hpp>

#include <string>

namespace morph
{

// What a tree's report must say for the tree to be skipped.
struct ResumeKey {
    std::string template_sha256;
    nlohmann::json options; // as a report of these options holds them
    bool seed_given = false;
    unsigned int seed = 0;
};

// Inputs:  template_file; options; seed_given, seed  the batch's seed
// Outputs: key
// Returns: false when the template cannot be read
bool make_resume_key(const std::string& template_file, const RegistrationOptions& options, bool seed_given,
                     unsigned int seed, ResumeKey& key);

// Inputs:  task; key
// Outputs: report_text  the tree's report, when it could be read
// Returns: true when an earlier run finished the tree
bool done_before(const TreeTask& task, const ResumeKey& key, std::string& report_text);

// Reads a whole file.
// Returns: false when it cannot be read
bool read_text(const std::string& name, std::string& text);

} // namespace morph

#endif
