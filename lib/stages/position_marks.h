// A set of positions 0..size-1 that finds the nearest member on either side
// of a position in a few word operations: one bit per position, and above
// it levels of one bit per word below that say whether the word holds any.
#ifndef STAGES_POSITION_MARKS_H
#define STAGES_POSITION_MARKS_H

#include <cstdint>
#include <vector>

namespace morph
{

struct PositionMarks {
    long size = 0;
    // levels[0]: one bit per position; levels[k + 1]: one bit per word of levels[k].
    std::vector<std::vector<std::uint64_t>> levels;
};

// A set of size positions, all members (all_marked) or none.
PositionMarks make_position_marks(long size, bool all_marked);

void mark_position(PositionMarks& marks, long pos);
void unmark_position(PositionMarks& marks, long pos);

inline bool is_marked(const PositionMarks& marks, long pos)
{
    return (marks.levels[0][static_cast<std::size_t>(pos >> 6)] >> (pos & 63)) & 1u;
}

// Returns: the largest member <= pos, or -1 when there is none.
long marked_at_or_before(const PositionMarks& marks, long pos);

// Returns: the smallest member >= pos, or marks.size when there is none.
long marked_at_or_after(const PositionMarks& marks, long pos);

} // namespace morph

#endif
