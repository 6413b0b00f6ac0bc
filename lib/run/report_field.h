// One field of a parsed report, by its path of keys, for the readers of
// reports (the summary, the batch's check of earlier runs).
#ifndef RUN_REPORT_FIELD_H
#define RUN_REPORT_FIELD_H

#include <nlohmann/json.hpp>

#include <initializer_list>

namespace morph
{

// Inputs:  report  parsed JSON; keys  e.g. {"inputs", "moving", "nodes"}
// Returns: the value, or null where a key is missing or a value on the way
//          is no object
inline nlohmann::json report_field(const nlohmann::json& report, std::initializer_list<const char*> keys)
{
    const nlohmann::json* v = &report;
    for (const char* key : keys) {
        if (!v->is_object() || !v->contains(key)) return nullptr;
        v = &(*v)[key];
    }
    return *v;
}

} // namespace morph

#endif
