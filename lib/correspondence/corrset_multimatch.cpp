#include "correspondence/corrset_multimatch.h"

#include "correspondence/corrset_checks.h"

namespace morph
{

namespace
{

// Sources of every target 0 .. n_numberofB-1, in increasing source order.
std::vector<std::vector<int>> build_groups(const std::vector<int>& arr1d_A2Bindex, int n_numberofB)
{
    std::vector<std::vector<int>> groups(static_cast<size_t>(n_numberofB));
    for (size_t i = 0; i < arr1d_A2Bindex.size(); i++)
        if (arr1d_A2Bindex[i] != -1) groups[static_cast<size_t>(arr1d_A2Bindex[i])].push_back(static_cast<int>(i));
    return groups;
}

// The inputs of the two cost-driven removals; a refusal is said through run.
bool costed_match_valid(const std::vector<int>& arr1d_A2Bindex, const std::vector<double>& arr1d_A2Bcost,
                        int n_numberofB, morph::RunContext& run)
{
    if (arr1d_A2Bindex.empty() || arr1d_A2Bcost.empty() || n_numberofB < 1 ||
        arr1d_A2Bcost.size() < arr1d_A2Bindex.size() ||
        !morph::match_entries_valid(arr1d_A2Bindex, static_cast<size_t>(n_numberofB))) {
        morph::complain(run, "ERROR: Invalid input parameters! \n");
        morph::fail(run, morph::Failure::input, morph::Stage::multi_match_removal);
        return false;
    }
    return true;
}

} // namespace

bool drop_all_multi_matches(std::vector<int>& arr1d_A2Bindex, int n_numberofB, morph::RunContext& run)
{
    if (arr1d_A2Bindex.empty() || n_numberofB <= 0 ||
        !morph::match_entries_valid(arr1d_A2Bindex, static_cast<size_t>(n_numberofB))) {
        morph::complain(run, "ERROR: Invalid input parameters! \n");
        morph::fail(run, morph::Failure::input, morph::Stage::multi_match_removal);
        return false;
    }
    const std::vector<std::vector<int>> groups = build_groups(arr1d_A2Bindex, n_numberofB);
    int n_killed = 0;
    for (const std::vector<int>& group : groups) {
        if (group.size() < 2) continue;
        for (int s : group) arr1d_A2Bindex[static_cast<size_t>(s)] = -1;
        n_killed += static_cast<int>(group.size());
    }
    morph::say(run, "\t>>%d pairs got killed!\n", n_killed);
    return true;
}

bool drop_multi_matches_keep_lowest(std::vector<int>& arr1d_A2Bindex, const std::vector<double>& arr1d_A2Bcost,
                                    int n_numberofB, morph::RunContext& run)
{
    if (!costed_match_valid(arr1d_A2Bindex, arr1d_A2Bcost, n_numberofB, run)) return false;
    // A pair costing this much or more never wins (no candidate was found for it).
    constexpr double kLowestCostStart = 1000;
    const std::vector<std::vector<int>> groups = build_groups(arr1d_A2Bindex, n_numberofB);
    int n_killed = 0;
    for (const std::vector<int>& group : groups) {
        if (group.empty()) continue;
        double current = kLowestCostStart;
        int keeper = -1;
        for (int s : group) {
            if (arr1d_A2Bcost[static_cast<size_t>(s)] < current) {
                keeper = s;
                current = arr1d_A2Bcost[static_cast<size_t>(s)];
            }
        }
        if (keeper == -1) continue;
        for (int s : group) {
            if (s == keeper) continue;
            arr1d_A2Bindex[static_cast<size_t>(s)] = -1;
            n_killed++;
        }
    }
    morph::say(run, "\t>>%d bad multi-matched pairs got killed!\n", n_killed);
    return true;
}

bool drop_multi_matches_keep_highest(std::vector<int>& arr1d_A2Bindex, const std::vector<double>& arr1d_A2Bcost,
                                     int n_numberofB, morph::RunContext& run)
{
    if (!costed_match_valid(arr1d_A2Bindex, arr1d_A2Bcost, n_numberofB, run)) return false;
    // A pair costing this much or less never wins.
    constexpr double kHighestCostStart = -1.0;
    const std::vector<std::vector<int>> groups = build_groups(arr1d_A2Bindex, n_numberofB);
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
            if (arr1d_A2Bcost[static_cast<size_t>(s)] > current) {
                keeper = s;
                current = arr1d_A2Bcost[static_cast<size_t>(s)];
            }
        }
        if (keeper == -1) continue;
        for (int s : group) {
            if (s == keeper) continue;
            morph::say(run, "\t>>A[%d]--->B[%d] killed\n", s, arr1d_A2Bindex[static_cast<size_t>(s)]);
            arr1d_A2Bindex[static_cast<size_t>(s)] = -1;
            n_killed++;
        }
    }
    morph::say(run, "\t>>%d pairs got killed!\n", n_killed);
    return true;
}

bool drop_all_multi_matches(std::vector<int>& arr1d_A2Bindex, int n_numberofB)
{
    morph::RunContext run;
    return drop_all_multi_matches(arr1d_A2Bindex, n_numberofB, run);
}

bool drop_multi_matches_keep_lowest(std::vector<int>& arr1d_A2Bindex, const std::vector<double>& arr1d_A2Bcost,
                                    int n_numberofB)
{
    morph::RunContext run;
    return drop_multi_matches_keep_lowest(arr1d_A2Bindex, arr1d_A2Bcost, n_numberofB, run);
}

bool drop_multi_matches_keep_highest(std::vector<int>& arr1d_A2Bindex, const std::vector<double>& arr1d_A2Bcost,
                                     int n_numberofB)
{
    morph::RunContext run;
    return drop_multi_matches_keep_highest(arr1d_A2Bindex, arr1d_A2Bcost, n_numberofB, run);
}

} // namespace morph
