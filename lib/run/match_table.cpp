/*
 * Writes a registration's final pairs in the format that the file name's ending selects.
 * write_match_file sends a CSV name to write_match_table, which takes ids and distances from
 * quality, and the other formats to the exports, which take the coordinates that matched_points
 * collected. Both routes keep the order of final_pairs, so points and quality must come from the
 * same registration for the formats to agree.
 */
#include "run/match_table.h"

#include "correspondence/corrset_util.h"

#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>

namespace morph
{

namespace
{

// The export's output code for the first set and the inverse-projected one:
// the fixed nodes and the moved partners, each pair at the same position.
constexpr int kFixedAndMoved = 13;

// The length test comes first, so that a name shorter than the ending never yields a pointer
// before its start.
bool ends_with(const char* name, const char* ending)
{
    const size_t n = std::strlen(name), e = std::strlen(ending);
    return n >= e && std::strcmp(name + n - e, ending) == 0;
}

const char* format_name(MatchFileFormat format)
{
    switch (format) {
    case MatchFileFormat::swc: return "SWC";
    case MatchFileFormat::apo: return "APO";
    case MatchFileFormat::marker: return "marker";
    case MatchFileFormat::csv: break;
    }
    return "CSV";
}

} // namespace

WriteStatus write_match_table(const char* name, const std::vector<int>& fixed_ids, const std::vector<int>& moving_ids,
                              const RegistrationQuality& quality)
{
    return write_file_atomically(name, [&](FILE* fp) {
        std::string out = "fixed_id,moving_id,distance\n";
        // Two ints of at most 11 characters, a %.17g double of at most 24, the separators and the
        // null need about 50 bytes, so no row is cut.
        char row[96];
        for (size_t k = 0; k < quality.final_pairs.size(); k++) {
            // A pair holds positions in the id lists, not ids: with fixed_ids {5, 6}, moving_ids
            // {1, 4, 9} and distance 0.5, the pair (0, 2) gives "5,9,0.5". Seventeen digits let
            // the distance read back as the same double.
            const auto& [i, j] = quality.final_pairs[k];
            snprintf(row, sizeof row, "%d,%d,%.17g\n", fixed_ids[static_cast<size_t>(i)],
                     moving_ids[static_cast<size_t>(j)], quality.final_distances[k]);
            out += row;
            if (!write_block(out, fp, false)) return false;
        }
        // This call stands outside the loop, so the header goes out even when there is no pair.
        return write_block(out, fp, true);
    });
}

// Case counts here: "pairs.swc" selects SWC, while "pairs.SWC" takes the CSV default like any
// other name.
MatchFileFormat match_file_format(const char* name)
{
    if (ends_with(name, ".swc")) return MatchFileFormat::swc;
    if (ends_with(name, ".apo")) return MatchFileFormat::apo;
    if (ends_with(name, ".marker")) return MatchFileFormat::marker;
    return MatchFileFormat::csv;
}

MatchedPoints matched_points(const PointSet& fixed, const PointSet& moving, const PointSet& moved,
                             const RegistrationQuality& quality)
{
    MatchedPoints points;
    // The index j serves both moving and moved, so the two must list the same nodes in the same
    // order.
    for (const auto& [i, j] : quality.final_pairs) {
        points.fixed.push_back(fixed[static_cast<size_t>(i)]);
        points.moving.push_back(moving[static_cast<size_t>(j)]);
        points.moved.push_back(moved[static_cast<size_t>(j)]);
    }
    return points;
}

bool write_match_file(const char* name, const std::vector<int>& fixed_ids, const std::vector<int>& moving_ids,
                      const MatchedPoints& points, const RegistrationQuality& quality, RunContext& run)
{
    const MatchFileFormat format = match_file_format(name);
    if (format == MatchFileFormat::csv)
        return write_match_table(name, fixed_ids, moving_ids, quality) == WriteStatus::written;
    // The exports refuse empty sets; the table can say "no pair" with its header.
    if (points.fixed.empty()) {
        complain(run, "ERROR: %s: there is no matched pair to write as %s; a .csv name writes the empty table.\n", name,
                 format_name(format));
        return false;
    }
    if (format == MatchFileFormat::swc) {
        // Pair k is fixed point k with moved point k.
        std::vector<int> partner(points.fixed.size());
        // The sets are already aligned pair by pair, so the partner list is simply 0, 1, 2 and so
        // on.
        std::iota(partner.begin(), partner.end(), 0);
        return export_matches_swc(points.fixed, points.moved, partner, name, run);
    }
    if (format == MatchFileFormat::apo)
        return export_matches_apo(points.fixed, points.moving, points.moved, name, kFixedAndMoved, run);
    return export_matches_marker(points.fixed, points.moving, points.moved, name, kFixedAndMoved, run);
}

} // namespace morph
