/*
 * Keeps a set of positions as layered bitmaps: a bit on level 0 is a member, and a bit on a higher
 * level says that the word with that index one level down is not zero. Marking and unmarking carry
 * changes upwards to keep this true, and the searches rely on it to jump over empty words. A set
 * must come from make_position_marks, which builds the levels.
 */
#include "stages/position_marks.h"

namespace morph
{

namespace
{

constexpr int kWordBits = 64;
constexpr std::uint64_t kAllBits = ~std::uint64_t{0};

long word_count(long bits)
{
    return (bits + kWordBits - 1) / kWordBits;
}

std::uint64_t& word(PositionMarks& marks, std::size_t level, long bit)
{
    return marks.levels[level][static_cast<std::size_t>(bit / kWordBits)];
}

// Largest member <= pos on one level, -1 for none.
long before_on(const PositionMarks& marks, std::size_t level, long pos)
{
    if (pos < 0) return -1;
    const std::vector<std::uint64_t>& words = marks.levels[level];
    long w = pos / kWordBits;
    // Keeps bits 0 to pos % 64 of the word; the shift stays within 0 to 63. For pos 130, w is 2
    // and bits 0 to 2 remain.
    const std::uint64_t below = words[static_cast<std::size_t>(w)] & (kAllBits >> (kWordBits - 1 - pos % kWordBits));
    if (below != 0) return w * kWordBits + kWordBits - 1 - __builtin_clzll(below);
    if (level + 1 < marks.levels.size()) {
        // The level above holds one bit per word here, so its answer is the index of the nearest
        // earlier word with a member.
        w = before_on(marks, level + 1, w - 1);
    } else {
        --w;
        while (w >= 0 && words[static_cast<std::size_t>(w)] == 0) --w;
    }
    if (w < 0) return -1;
    return w * kWordBits + kWordBits - 1 - __builtin_clzll(words[static_cast<std::size_t>(w)]);
}

// Smallest member >= pos on one level of bits bits, bits for none.
long after_on(const PositionMarks& marks, std::size_t level, long pos, long bits)
{
    if (pos >= bits) return bits;
    const std::vector<std::uint64_t>& words = marks.levels[level];
    const long count = long(words.size());
    long w = pos / kWordBits;
    const std::uint64_t above = words[static_cast<std::size_t>(w)] & (kAllBits << (pos % kWordBits));
    if (above != 0) return w * kWordBits + __builtin_ctzll(above);
    if (level + 1 < marks.levels.size()) {
        // That level has count bits, so a result of count means no later word has a member.
        w = after_on(marks, level + 1, w + 1, count);
    } else {
        ++w;
        while (w < count && words[static_cast<std::size_t>(w)] == 0) ++w;
    }
    if (w >= count) return bits;
    return w * kWordBits + __builtin_ctzll(words[static_cast<std::size_t>(w)]);
}

} // namespace

PositionMarks make_position_marks(long size, bool all_marked)
{
    PositionMarks marks;
    marks.size = size;
    long bits = size;
    // Runs at least once, so size 0 still gets one, empty, level. Size 65 gives levels of 2 words
    // and 1 word.
    do {
        const long words = word_count(bits);
        std::vector<std::uint64_t> level(static_cast<std::size_t>(words), all_marked ? kAllBits : 0);
        // Bits past the end are never members.
        if (all_marked && bits % kWordBits != 0) level.back() = kAllBits >> (kWordBits - bits % kWordBits);
        marks.levels.push_back(std::move(level));
        bits = words;
    } while (bits > 1);
    return marks;
}

void mark_position(PositionMarks& marks, long pos)
{
    for (std::size_t level = 0; level < marks.levels.size(); ++level) {
        std::uint64_t& w = word(marks, level, pos);
        const bool was_empty = w == 0;
        w |= std::uint64_t{1} << (pos % kWordBits);
        // A word that already held a bit is already recorded above.
        if (!was_empty) return;
        pos /= kWordBits;
    }
}

void unmark_position(PositionMarks& marks, long pos)
{
    for (std::size_t level = 0; level < marks.levels.size(); ++level) {
        std::uint64_t& w = word(marks, level, pos);
        w &= ~(std::uint64_t{1} << (pos % kWordBits));
        // Other members remain, so the bit above must stay set.
        if (w != 0) return;
        pos /= kWordBits;
    }
}

long marked_at_or_before(const PositionMarks& marks, long pos)
{
    if (pos >= marks.size) pos = marks.size - 1;
    return before_on(marks, 0, pos);
}

long marked_at_or_after(const PositionMarks& marks, long pos)
{
    if (pos < 0) pos = 0;
    return after_on(marks, 0, pos, marks.size);
}

} // namespace morph
