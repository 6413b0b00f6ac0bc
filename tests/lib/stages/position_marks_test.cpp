#include "stages/position_marks.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <set>

// Random marks and unmarks against a std::set, on sizes around word and
// level boundaries; every query answered as the set answers it.
TEST(PositionMarks, AnswersAsAnOrderedSet)
{
    std::mt19937 rng(17);
    for (long size : {1L, 2L, 63L, 64L, 65L, 4095L, 4096L, 4097L, 270000L}) {
        for (bool all : {false, true}) {
            morph::PositionMarks marks = morph::make_position_marks(size, all);
            std::set<long> members;
            if (all)
                for (long p = 0; p < size; ++p) members.insert(p);
            for (int step = 0; step < 3000; ++step) {
                const long p = long(rng() % size_t(size));
                // Runs of neighbours, so that whole words empty and fill.
                for (long q = p; q < size && q < p + long(rng() % 200); ++q) {
                    if (rng() % 2) {
                        morph::mark_position(marks, q);
                        members.insert(q);
                    } else {
                        morph::unmark_position(marks, q);
                        members.erase(q);
                    }
                }
                const long at = long(rng() % size_t(size));
                auto after = members.lower_bound(at);
                auto upto = members.upper_bound(at);
                ASSERT_EQ(morph::marked_at_or_after(marks, at), after == members.end() ? size : *after)
                    << size << " " << at;
                ASSERT_EQ(morph::marked_at_or_before(marks, at), upto == members.begin() ? -1 : *std::prev(upto))
                    << size << " " << at;
                ASSERT_EQ(morph::is_marked(marks, at), members.count(at) == 1);
            }
        }
    }
}
