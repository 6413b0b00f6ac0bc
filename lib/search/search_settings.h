// Every margin, cap and size of the search under refinement (the tries, the
// model ladder, the polish of small trees by assigned pairs) in one record,
// each with why it has its value, so that the search, its table in the docs
// and its tests read the same figures. The record is checked once, when it
// is compiled.
#ifndef SEARCH_SEARCH_SETTINGS_H
#define SEARCH_SEARCH_SETTINGS_H

#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

namespace morph
{

struct SearchSettings {
    // RANSAC's best transforms that differ in rotation (the best included),
    // each refined while none is judged good.
    int ransac_hypotheses = 5;
    // Trees up to this many nodes refine every global start fully; larger ones
    // refine every start rigidly on cable samples of this many nodes first.
    size_t coarse_sample_points = 400;
    // Global starts of larger trees refined fully after the coarse pass.
    int final_starts = 3;
    // An input placement whose agreement reaches this share of the best try's is
    // refined like a try; below it the trees hardly overlap as read, and its
    // refinement would only cost time.
    double input_refine_share = 0.5;
    // Trees larger than this decide the ladder's rungs on cable samples of this
    // many nodes each: the refinement's own coarsest level, enough to tell the
    // models apart.
    size_t ladder_sample_points = 2000;
    // A wider rung whose mean scale falls below this share of the narrower
    // one's shrinks the tree (reported when such a rung is refused).
    double shrink_refused = 0.9;
    // The placement cost's quantile, in quarters: a right placement leaves
    // nearly all nodes of the tree that is whole close to the other, a wrong
    // placement of a small or sparse tree about half of them at most, so the
    // median cannot tell them apart where the upper quartile can.
    size_t cost_quarters = 3;
    // Every try is polished while the tree with fewer finite nodes has at most
    // assignment_fewer_nodes and the other at most assignment_more_nodes (a
    // round costs fewer^2 x more steps); up to wider_fewer_nodes and
    // wider_more_nodes only the polished_tries of lowest placement cost (so
    // that a mid-sized pair costs about what every try of a small one does).
    size_t assignment_fewer_nodes = 64;
    size_t assignment_more_nodes = 256;
    size_t wider_fewer_nodes = 200;
    size_t wider_more_nodes = 600;
    size_t polished_tries = 8;
    // Refitting rounds of one polish at most: a bound for pairs that keep
    // changing.
    int assignment_rounds = 50;
    // The cap on a pair's distance, in node spacings: the jitter of a small
    // tracing may reach one spacing, and a pair that is merely far must still
    // weigh more than a near one.
    double cap_spacings = 5;
    // Rotations of a placement about the moving tree's centroid, about each of
    // its axes, from which the polish starts again (an assigned-pair fit stops
    // where no single refit changes the pairs, which a turn can undo).
    double hop_degrees[4] = {-20, -10, 10, 20};
    // Turns tried, each from the best placement of the last, at most.
    int hop_rounds = 3;
};

// The search's settings: the record's defaults.
inline constexpr SearchSettings kSearchSettings{};

// Whether a record can drive the search: counts at least one, shares within
// (0, 1], the polish's node limits widening from the every-try ones.
constexpr bool valid_search_settings(const SearchSettings& s)
{
    return s.ransac_hypotheses >= 1 && s.coarse_sample_points >= 1 && s.final_starts >= 1 && s.input_refine_share > 0 &&
           s.input_refine_share <= 1 && s.ladder_sample_points >= 1 && s.shrink_refused > 0 && s.shrink_refused <= 1 &&
           s.cost_quarters >= 1 && s.cost_quarters <= 4 && s.assignment_fewer_nodes <= s.wider_fewer_nodes &&
           s.assignment_more_nodes <= s.wider_more_nodes && s.polished_tries >= 1 && s.assignment_rounds >= 1 &&
           s.cap_spacings > 0 && s.hop_rounds >= 0;
}
static_assert(valid_search_settings(kSearchSettings), "the search's settings are out of range");

// Each setting by its name, its values as numbers (a list for hop_degrees),
// so that the docs' table and the tests can read the record field by field.
struct SearchSettingField {
    std::string name;
    std::vector<double> values;
};

inline std::vector<SearchSettingField> search_setting_fields(const SearchSettings& s)
{
    const auto one = [](double v) { return std::vector<double>{v}; };
    return {
        {"ransac_hypotheses", one(s.ransac_hypotheses)},
        {"coarse_sample_points", one(static_cast<double>(s.coarse_sample_points))},
        {"final_starts", one(s.final_starts)},
        {"input_refine_share", one(s.input_refine_share)},
        {"ladder_sample_points", one(static_cast<double>(s.ladder_sample_points))},
        {"shrink_refused", one(s.shrink_refused)},
        {"cost_quarters", one(static_cast<double>(s.cost_quarters))},
        {"assignment_fewer_nodes", one(static_cast<double>(s.assignment_fewer_nodes))},
        {"assignment_more_nodes", one(static_cast<double>(s.assignment_more_nodes))},
        {"wider_fewer_nodes", one(static_cast<double>(s.wider_fewer_nodes))},
        {"wider_more_nodes", one(static_cast<double>(s.wider_more_nodes))},
        {"polished_tries", one(static_cast<double>(s.polished_tries))},
        {"assignment_rounds", one(s.assignment_rounds)},
        {"cap_spacings", one(s.cap_spacings)},
        {"hop_degrees", std::vector<double>(std::begin(s.hop_degrees), std::end(s.hop_degrees))},
        {"hop_rounds", one(s.hop_rounds)},
    };
}

} // namespace morph

#endif
