// Multi-match removal.
#include "correspondence/corrset_multimatch.h"

#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>

namespace
{

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Runs f with standard output and standard error captured.
using testkit::capture;
using testkit::Captured;

// ------------------------------------------------------- multi-match removal

enum class Remover { All, KeepLowest, KeepHighest };

// Gives the three removers one signature so that the tests can loop over them. The cost is ignored
// for Remover::All, whose function takes none.
bool run_remover(Remover r, std::vector<int>& match, const std::vector<double>& cost, int n_b)
{
    switch (r) {
    case Remover::All: return morph::drop_all_multi_matches(match, n_b);
    case Remover::KeepLowest: return morph::drop_multi_matches_keep_lowest(match, cost, n_b);
    case Remover::KeepHighest: return morph::drop_multi_matches_keep_highest(match, cost, n_b);
    }
    // Reached only if r holds a value outside the enumerators; it also gives every path a return
    // value.
    return false;
}

// One call with its expected result: match[i] is the target of source i or -1, cost[i] belongs to
// source i, and n_b is the number of targets. The field out is the complete text expected on
// standard output.
struct RemoverCase {
    const char* name;
    Remover remover;
    std::vector<int> match;
    std::vector<double> cost;
    int n_b;
    std::vector<int> expected;
    std::string out;
};

TEST(MultiMatch, RemovalRules)
{
    // In a group sharing one target, the first source with the best cost stays and the others
    // become -1: costs 5, 2, 2 keep the second source for lowest and the first for highest. If no
    // cost in the group can win, as with 1e10 for lowest or -1 and -3 for highest, the group stays
    // whole and the count is 0. The result is therefore not always one-to-one. The highest variant
    // also lists the sources of each target that has some, then every removed pair.
    const RemoverCase cases[] = {
        {"no multi-match, all", Remover::All, {2, -1, 0, 1}, {}, 3, {2, -1, 0, 1}, "\t>>0 pairs got killed!\n"},
        {"three share one target", Remover::All, {1, 1, 0, 1}, {}, 2, {-1, -1, 0, -1}, "\t>>3 pairs got killed!\n"},
        {"partner 0 is a target like any other",
         Remover::All,
         {0, 0, -1},
         {},
         1,
         {-1, -1, -1},
         "\t>>2 pairs got killed!\n"},
        {"costs 5, 2, 2: second stays",
         Remover::KeepLowest,
         {3, 3, 3},
         {5, 2, 2},
         4,
         {-1, 3, -1},
         "\t>>2 bad multi-matched pairs got killed!\n"},
        {"costs of 1e10 never win",
         Remover::KeepLowest,
         {0, 0, 1},
         {1e10, 1e10, 1e10},
         2,
         {0, 0, 1},
         "\t>>0 bad multi-matched pairs got killed!\n"},
        {"cost 1000 never wins, 999 does",
         Remover::KeepLowest,
         {0, 0},
         {1000, 999},
         1,
         {-1, 0},
         "\t>>1 bad multi-matched pairs got killed!\n"},
        {"NaN cost never wins",
         Remover::KeepLowest,
         {1, 1},
         {kNaN, 7},
         2,
         {-1, 1},
         "\t>>1 bad multi-matched pairs got killed!\n"},
        {"-1 entries and single groups, lowest",
         Remover::KeepLowest,
         {-1, 0, -1},
         {0, 5, 0},
         1,
         {-1, 0, -1},
         "\t>>0 bad multi-matched pairs got killed!\n"},
        {"costs longer than the match vector",
         Remover::KeepLowest,
         {0, 0},
         {3, 1, 0},
         1,
         {-1, 0},
         "\t>>1 bad multi-matched pairs got killed!\n"},
        {"highest of 5, 2, 2: first stays",
         Remover::KeepHighest,
         {1, 1, 1, 0},
         {5, 2, 2, 9},
         2,
         {1, -1, -1, 0},
         "\t>>B[0]-->A[3],\n\t>>B[1]-->A[0],A[1],A[2],\n\t>>A[1]--->B[1] killed\n\t>>A[2]--->B[1] killed\n"
         "\t>>2 pairs got killed!\n"},
        {"equal highest costs: first stays",
         Remover::KeepHighest,
         {0, 0},
         {4, 4},
         1,
         {0, -1},
         "\t>>B[0]-->A[0],A[1],\n\t>>A[1]--->B[0] killed\n\t>>1 pairs got killed!\n"},
        {"costs of -1 never win",
         Remover::KeepHighest,
         {0, -1, 0},
         {-1, 8, -3},
         3,
         {0, -1, 0},
         "\t>>B[0]-->A[0],A[2],\n\t>>0 pairs got killed!\n"},
    };
    for (const RemoverCase& c : cases) {
        // The removers edit the vector in place, so each works on a copy and the table stays
        // constant.
        std::vector<int> match = c.match;
        Captured r = capture([&] { return run_remover(c.remover, match, c.cost, c.n_b); });
        EXPECT_TRUE(r.ok) << c.name;
        EXPECT_EQ(r.err, "") << c.name;
        EXPECT_EQ(match, c.expected) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
    }
}

TEST(MultiMatch, InvalidInputIsRefusedUntouched)
{
    struct Case {
        const char* name;
        std::vector<int> match;
        std::vector<double> cost;
        int n_b;
    };
    // Both costs are equal and long enough for the match, so only the match or the target count
    // can cause the refusal. The valid range ends at n_b - 1, and -1 is the only negative entry
    // allowed.
    const Case cases[] = {
        {"empty match", {}, {1}, 3},
        {"no targets", {0, 1}, {1, 1}, 0},
        {"negative target count", {0, 1}, {1, 1}, -2},
        {"partner equal to the target count", {0, 3}, {1, 1}, 3},
        {"partner far outside", {0, 1000000}, {1, 1}, 3},
        {"entry below -1", {0, -2}, {1, 1}, 3},
    };
    for (Remover rem : {Remover::All, Remover::KeepLowest, Remover::KeepHighest}) {
        for (const Case& c : cases) {
            std::vector<int> match = c.match;
            Captured r = capture([&] { return run_remover(rem, match, c.cost, c.n_b); });
            EXPECT_FALSE(r.ok) << c.name;
            EXPECT_EQ(r.err, "ERROR: Invalid input parameters! \n") << c.name;
            EXPECT_EQ(r.out, "") << c.name;
            // Several cases start with a valid entry before the bad one, so this also shows that
            // nothing is edited ahead of the check.
            EXPECT_EQ(match, c.match) << c.name;
        }
    }
    // The cost-based removers also need one cost per source.
    const Case cost_cases[] = {{"empty costs", {0, 0}, {}, 1}, {"costs shorter than the match", {0, 0, 0}, {1, 2}, 1}};
    // Remover::All is left out because it never sees the costs. Too many costs are accepted, as a
    // case of the removal rules shows; too few are not.
    for (Remover rem : {Remover::KeepLowest, Remover::KeepHighest}) {
        for (const Case& c : cost_cases) {
            std::vector<int> match = c.match;
            Captured r = capture([&] { return run_remover(rem, match, c.cost, c.n_b); });
            EXPECT_FALSE(r.ok) << c.name;
            EXPECT_EQ(r.err, "ERROR: Invalid input parameters! \n") << c.name;
            EXPECT_EQ(match, c.match) << c.name;
        }
    }
}

// Collects the two kinds of text separately, so that progress can be compared with standard output
// and messages with standard error. It appends exactly n characters and does not rely on a
// terminating zero.
class RecordingSink final : public morph::MessageSink
{
  public:
    std::string out, err;
    void progress(const char* t, size_t n) override { out.append(t, n); }
    void message(const char* t, size_t n) override { err.append(t, n); }
};

// The run-context overloads print the same lines to the run's sink, and a
// refusal is an input failure.
TEST(MultiMatch, RunContextTakesTheLines)
{
    for (const Remover r : {Remover::All, Remover::KeepLowest, Remover::KeepHighest}) {
        // With two targets the first vector is valid and has sources 0 and 2 sharing target 0; the
        // second is refused because 5 is out of range. Both the success and the failure path of
        // each remover are therefore run.
        for (const std::vector<int>& start : {std::vector<int>{0, 1, 0, -1}, std::vector<int>{0, 5}}) {
            const std::vector<double> cost{3, 2, 1, 0};
            std::vector<int> plain = start, through_run = start;
            // The overload without a run supplies the expected result, text and edited vector, so
            // the two forms are held to each other and not to fixed strings.
            const Captured expected = capture([&] { return run_remover(r, plain, cost, 2); });
            RecordingSink sink;
            morph::RunContext run;
            // The run keeps only a pointer. The sink is declared before the run and so is
            // destroyed after it.
            run.sink = &sink;
            bool ok = false;
            // This capture is here to prove that nothing reaches the process streams once a sink
            // is set. The result is passed out through ok, since the lambda returns nothing.
            const Captured streams = capture([&] {
                switch (r) {
                case Remover::All: ok = morph::drop_all_multi_matches(through_run, 2, run); break;
                case Remover::KeepLowest: ok = morph::drop_multi_matches_keep_lowest(through_run, cost, 2, run); break;
                case Remover::KeepHighest:
                    ok = morph::drop_multi_matches_keep_highest(through_run, cost, 2, run);
                    break;
                }
            });
            EXPECT_EQ(ok, expected.ok);
            EXPECT_EQ(streams.out + streams.err, "");
            EXPECT_EQ(sink.out, expected.out);
            EXPECT_EQ(sink.err, expected.err);
            EXPECT_EQ(through_run, plain);
            EXPECT_EQ(run.failure, ok ? morph::Failure::none : morph::Failure::input);
        }
    }
}

} // namespace
