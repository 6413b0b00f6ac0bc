#include "run/match_table.h"

#include <cstdio>
#include <string>

namespace morph
{

WriteStatus write_match_table(const char* name, const std::vector<int>& fixed_ids, const std::vector<int>& moving_ids,
                              const RegistrationQuality& quality)
{
    return write_file_atomically(name, [&](FILE* fp) {
        std::string out = "fixed_id,moving_id,distance\n";
        char row[96];
        for (size_t k = 0; k < quality.final_pairs.size(); k++) {
            const auto& [i, j] = quality.final_pairs[k];
            snprintf(row, sizeof row, "%d,%d,%.17g\n", fixed_ids[static_cast<size_t>(i)],
                     moving_ids[static_cast<size_t>(j)], quality.final_distances[k]);
            out += row;
            if (!write_block(out, fp, false)) return false;
        }
        return write_block(out, fp, true);
    });
}

} // namespace morph
