// The selection sorts, rows and columns.
#include "correspondence/corrset_sort.h"

#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>

namespace
{

// Runs the one-dimensional and matrix sorts on small tables of cases and compares both the
// reordered values and the index with the results written in the table. An index entry gives the
// place a value held before the sort. The sorts change their arguments in place, so the loops copy
// a case's input into local variables first. The refusal tests also compare the captured error
// text exactly, and for matrices they check what the failed call left behind.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Runs f with standard output and standard error captured.
using testkit::capture;
using testkit::Captured;

// Equality that treats two NaNs as equal.
bool same(double a, double b)
{
    // NaN == NaN is false, so the first half is needed for cases that keep a NaN in place. Zeros
    // of either sign count as equal here.
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

// ---------------------------------------------------------------- sort_with_index

struct Sort1dCase {
    const char* name;
    std::vector<double> values;
    // The index as the caller passes it in; its contents must not influence the result, whatever
    // its length.
    std::vector<int> index_in;
    std::vector<double> sorted;
    std::vector<int> index;
};

TEST(Sort1d, SelectionSortTieAndNaNOrder)
{
    // The expected orders follow from swapping the first strict minimum of the remainder into
    // place. For {1, 1, 0} the 0 at place 2 swaps with place 0, which carries the first 1 to the
    // end; the tied 1s then stay put, giving index {2, 1, 0}. A comparison with NaN is false, so a
    // NaN is neither picked as minimum nor replaced when it stands first.
    const Sort1dCase cases[] = {
        {"equal values come out reversed", {1, 1, 0}, {}, {0, 1, 1}, {2, 1, 0}},
        {"already sorted", {0, 1, 2}, {}, {0, 1, 2}, {0, 1, 2}},
        {"one value", {7}, {}, {7}, {0}},
        {"index of wrong length is rebuilt", {3, 2, 1}, {9}, {1, 2, 3}, {2, 1, 0}},
        {"index of right length is renumbered", {2, 1}, {5, 5}, {1, 2}, {1, 0}},
        {"leading NaN is never displaced", {kNaN, 1, 0}, {}, {kNaN, 0, 1}, {0, 2, 1}},
        {"NaN is never chosen as a minimum", {2, kNaN, 1}, {}, {1, kNaN, 2}, {2, 1, 0}},
        {"duplicates with negatives", {-1, 3, -1, 3, 0}, {}, {-1, -1, 0, 3, 3}, {0, 2, 4, 3, 1}},
    };
    for (const Sort1dCase& c : cases) {
        std::vector<double> v = c.values;
        std::vector<int> idx = c.index_in;
        ASSERT_TRUE(morph::sort_with_index(v, idx)) << c.name;
        // The loop below indexes both vectors, so a size mismatch has to end the test here.
        ASSERT_EQ(v.size(), c.sorted.size()) << c.name;
        for (size_t i = 0; i < v.size(); i++) EXPECT_TRUE(same(v[i], c.sorted[i])) << c.name << " at " << i;
        EXPECT_EQ(idx, c.index) << c.name;
    }
}

TEST(Sort1d, EmptyIsRefused)
{
    std::vector<double> v;
    std::vector<int> idx{1, 2};
    Captured c = capture([&] { return morph::sort_with_index(v, idx); });
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.err, "ERROR: Input array is null! \n");
}

// ---------------------------------------------------------------- sort_rows

struct Sort2dCase {
    const char* name;
    morph::ValueMatrix values;
    morph::IndexMatrix index_in;
    // With rows true each row is sorted on its own, otherwise each column; in column mode an index
    // entry is therefore a row number.
    bool rows, ascend;
    morph::ValueMatrix sorted;
    morph::IndexMatrix index;
};

TEST(Sort2d, RowsAndColumnsBothDirections)
{
    // Descending expectations are the ascending order read backwards: {3, 1, 2} ascends with index
    // {1, 2, 0}, so it descends with {0, 2, 1}. In column mode {{5, 1}, {4, 2}} has columns (5, 4)
    // and (1, 2); only the first changes, so index column 0 is (1, 0) and index column 1 is (0,
    // 1).
    const Sort2dCase cases[] = {
        {"rows descending", {{3, 1, 2}}, {}, true, false, {{3, 2, 1}}, {{0, 2, 1}}},
        {"rows ascending", {{3, 1, 2}, {0, 0, -1}}, {}, true, true, {{1, 2, 3}, {-1, 0, 0}}, {{1, 2, 0}, {2, 1, 0}}},
        {"columns ascending", {{5, 1}, {4, 2}}, {}, false, true, {{4, 1}, {5, 2}}, {{1, 0}, {0, 1}}},
        {"columns descending", {{5, 1}, {4, 2}}, {}, false, false, {{5, 2}, {4, 1}}, {{0, 1}, {1, 0}}},
        {"columns descending, odd row count", {{1}, {3}, {2}}, {}, false, false, {{3}, {2}, {1}}, {{1}, {2}, {0}}},
        {"index of wrong row count is rebuilt",
         {{2, 1}, {1, 2}},
         {{7}},
         true,
         true,
         {{1, 2}, {1, 2}},
         {{1, 0}, {0, 1}}},
        {"index of wrong row length is rebuilt (columns)",
         {{2, 1}, {1, 2}},
         {{7}, {8}},
         false,
         true,
         {{1, 1}, {2, 2}},
         {{1, 0}, {0, 1}}},
        {"ragged index rows are rebuilt (columns)",
         {{2, 1}, {1, 2}},
         {{7, 7}, {}},
         false,
         true,
         {{1, 1}, {2, 2}},
         {{1, 0}, {0, 1}}},
        {"short row sorted over its own length",
         {{3, 1, 2}, {5, 4}},
         {},
         true,
         false,
         {{3, 2, 1}, {5, 4}},
         {{0, 2, 1}, {0, 1}}},
    };
    for (const Sort2dCase& c : cases) {
        morph::ValueMatrix v = c.values;
        morph::IndexMatrix idx = c.index_in;
        ASSERT_TRUE(morph::sort_rows(v, idx, c.rows, c.ascend)) << c.name;
        // Plain equality is enough because this table holds no NaN, and it compares row lengths
        // too.
        EXPECT_EQ(v, c.sorted) << c.name;
        EXPECT_EQ(idx, c.index) << c.name;
    }
}

TEST(Sort2d, Refusals)
{
    struct Case {
        const char* name;
        morph::ValueMatrix values;
        bool rows;
        // The matrix expected after the failed call. Row mode may leave earlier rows sorted, while
        // ragged input in column mode must come back untouched.
        morph::ValueMatrix after;
        const char* err;
    };
    const Case cases[] = {
        {"no rows", {}, true, {}, "ERROR: Input array is null! \n"},
        {"empty row 0", {{}, {1}}, false, {{}, {1}}, "ERROR: Input array is null! \n"},
        // The rows before the empty one stay sorted.
        {"empty later row",
         {{2, 1}, {}, {4, 3}},
         true,
         {{1, 2}, {}, {4, 3}},
         "ERROR: Input array is null! \nERROR: Call q_sort1d() return false! \n"},
        {"ragged matrix in column mode",
         {{2, 1}, {1}},
         false,
         {{2, 1}, {1}},
         "ERROR: Input array rows differ in length! \n"},
    };
    for (const Case& c : cases) {
        morph::ValueMatrix v = c.values;
        morph::IndexMatrix idx;
        Captured r = capture([&] { return morph::sort_rows(v, idx, c.rows, true); });
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(v, c.after) << c.name;
    }
}

} // namespace
