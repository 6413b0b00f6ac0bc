/*
 * Resolves targets claimed by several sources in a match vector, where entry s holds the target of
 * source s or -1. Each removal checks its input before writing, so a refusal leaves the vector as
 * it was, then groups the sources by target and clears the losers to -1. The groups are a separate
 * copy, so clearing entries does not disturb the loops over them. The overloads without a run
 * context forward to the others with a temporary one.
 */
#include "correspondence/corrset_multimatch.h"

#include "correspondence/corrset_checks.h"

namespace morph
{

namespace
{

// Sources of every target 0 .. b_count-1, in increasing source order.
std::vector<std::vector<int>> build_groups(const std::vector<int>& match_a_to_b, int b_count)
{
    // Entries must already be checked to lie in -1 .. b_count-1, as they index groups directly.
    // With b_count 3, {2, -1, 2, 0} gives {3}, {}, {0, 2}; an unclaimed target keeps an empty
    // group, so the group index is the target.
    std::vector<std::vector<int>> groups(static_cast<size_t>(b_count));
    for (size_t i = 0; i < match_a_to_b.size(); i++)
        if (match_a_to_b[i] != -1) groups[static_cast<size_t>(match_a_to_b[i])].push_back(static_cast<int>(i));
    return groups;
}

// The inputs of the two cost-driven removals; a refusal is said through run.
bool costed_match_valid(const std::vector<int>& match_a_to_b, const std::vector<double>& cost_a_to_b, int b_count,
                        morph::RunContext& run)
{
    // b_count < 1 is tested before the cast to size_t, which would turn a negative count into a
    // huge one. Surplus costs are accepted, since only those matching an entry are read.
    if (match_a_to_b.empty() || cost_a_to_b.empty() || b_count < 1 || cost_a_to_b.size() < match_a_to_b.size() ||
        !morph::match_entries_valid(match_a_to_b, static_cast<size_t>(b_count))) {
        morph::complain(run, "ERROR: Invalid input parameters! \n");
        morph::fail(run, morph::Failure::input, morph::Stage::multi_match_removal);
        return false;
    }
    return true;
}

} // namespace

bool drop_all_multi_matches(std::vector<int>& match_a_to_b, int b_count, morph::RunContext& run)
{
    if (match_a_to_b.empty() || b_count <= 0 ||
        !morph::match_entries_valid(match_a_to_b, static_cast<size_t>(b_count))) {
        morph::complain(run, "ERROR: Invalid input parameters! \n");
        morph::fail(run, morph::Failure::input, morph::Stage::multi_match_removal);
        return false;
    }
    const std::vector<std::vector<int>> groups = build_groups(match_a_to_b, b_count);
    int n_killed = 0;
    for (const std::vector<int>& group : groups) {
        if (group.size() < 2) continue;
        // No member survives, so with b_count 3 {2, -1, 2, 0} becomes {-1, -1, -1, 0} and counts
        // 2.
        for (int s : group) match_a_to_b[static_cast<size_t>(s)] = -1;
        n_killed += static_cast<int>(group.size());
    }
    morph::say(run, "\t>>%d pairs got killed!\n", n_killed);
    return true;
}

bool drop_multi_matches_keep_lowest(std::vector<int>& match_a_to_b, const std::vector<double>& cost_a_to_b, int b_count,
                                    morph::RunContext& run)
{
    if (!costed_match_valid(match_a_to_b, cost_a_to_b, b_count, run)) return false;
    // A pair costing this much or more never wins (no candidate was found for it).
    constexpr double kLowestCostStart = 1000;
    const std::vector<std::vector<int>> groups = build_groups(match_a_to_b, b_count);
    int n_killed = 0;
    for (const std::vector<int>& group : groups) {
        if (group.empty()) continue;
        double current = kLowestCostStart;
        int keeper = -1;
        for (int s : group) {
            // The strict comparison keeps the earlier source on a tie and never lets a NaN cost
            // win. For sources 0 and 2 with costs 5 and 3, source 0 leads first, then 2 replaces
            // it and 0 is cleared.
            if (cost_a_to_b[static_cast<size_t>(s)] < current) {
                keeper = s;
                current = cost_a_to_b[static_cast<size_t>(s)];
            }
        }
        // Without a winner the loop below would clear the whole group, so it is skipped.
        if (keeper == -1) continue;
        for (int s : group) {
            if (s == keeper) continue;
            match_a_to_b[static_cast<size_t>(s)] = -1;
            n_killed++;
        }
    }
    morph::say(run, "\t>>%d bad multi-matched pairs got killed!\n", n_killed);
    return true;
}

bool drop_multi_matches_keep_highest(std::vector<int>& match_a_to_b, const std::vector<double>& cost_a_to_b,
                                     int b_count, morph::RunContext& run)
{
    if (!costed_match_valid(match_a_to_b, cost_a_to_b, b_count, run)) return false;
    // A pair costing this much or less never wins.
    constexpr double kHighestCostStart = -1.0;
    const std::vector<std::vector<int>> groups = build_groups(match_a_to_b, b_count);
    // Listed before any clearing, so the output shows the groups as they came in, single pairs
    // included.
    for (size_t t = 0; t < groups.size(); t++) {
        if (groups[t].empty()) continue;
        morph::say(run, "\t>>B[%d]-->", static_cast<int>(t));
        for (int s : groups[t]) morph::say(run, "A[%d],", s);
        morph::say(run, "\n");
    }
    int n_killed = 0;
    for (size_t t = 0; t < groups.size(); t++) {
        const std::vector<int>& group = groups[t];
        if (group.size() < 2) continue;
        double current = kHighestCostStart;
        int keeper = -1;
        for (int s : group) {
            // Ties again go to the earlier source: costs 0.2, 0.9, 0.9 keep the second. A cost of
            // exactly -1 cannot win.
            if (cost_a_to_b[static_cast<size_t>(s)] > current) {
                keeper = s;
                current = cost_a_to_b[static_cast<size_t>(s)];
            }
        }
        if (keeper == -1) continue;
        for (int s : group) {
            if (s == keeper) continue;
            // The message must come before the assignment that follows, or it would print B[-1].
            morph::say(run, "\t>>A[%d]--->B[%d] killed\n", s, match_a_to_b[static_cast<size_t>(s)]);
            match_a_to_b[static_cast<size_t>(s)] = -1;
            n_killed++;
        }
    }
    morph::say(run, "\t>>%d pairs got killed!\n", n_killed);
    return true;
}

bool drop_all_multi_matches(std::vector<int>& match_a_to_b, int b_count)
{
    morph::RunContext run;
    return drop_all_multi_matches(match_a_to_b, b_count, run);
}

bool drop_multi_matches_keep_lowest(std::vector<int>& match_a_to_b, const std::vector<double>& cost_a_to_b, int b_count)
{
    morph::RunContext run;
    return drop_multi_matches_keep_lowest(match_a_to_b, cost_a_to_b, b_count, run);
}

bool drop_multi_matches_keep_highest(std::vector<int>& match_a_to_b, const std::vector<double>& cost_a_to_b,
                                     int b_count)
{
    morph::RunContext run;
    return drop_multi_matches_keep_highest(match_a_to_b, cost_a_to_b, b_count, run);
}

} // namespace morph
