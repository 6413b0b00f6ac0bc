// Manifold refinement: checks, the two stages, the flags and the bounds rule.
#include "correspondence/corrset_distance.h"
#include "correspondence_extra/corrset_flowfit.h"

#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace
{

using testkit::capture;
using testkit::Captured;

// Compared character for character with the output, so the spelling here has to follow what the
// refinement prints. A run of zero passes prints this and nothing more.
const char kTitles[] =
    "\t0. preliminery computation\n"
    "\t1. do artificial uint shift on B \n"
    "\t2. minimize the total direction difference in a manifold way (optimize the local avg dir iteratively) \n"
    "\t3. further minimize the total dir, dis different in a manifold way, also limit the candidates to several top "
    "voted ones \n";

// Integer points whose (y, z) pairs all differ, so that no two displacements
// along x are parallel.
const std::vector<morph::MatchPoint> kPoints = {{0, 0, 0},  {4, 1, 3},   {-3, 5, 1}, {2, -4, 6},
                                                {6, 6, -2}, {-5, -2, 4}, {1, 8, 9},  {-7, 3, -6}};

// B placed so that A[i] - (B[i] + 1) is exactly (5, 0, 0) for every i.
struct FlowCase {
    // With n points in A and m in B, dis_A is n by n, dis_B is m by m, and votes has a row for
    // each A point and a column for each B point. initial holds n indices into B, or -1 for an
    // unmatched point.
    std::vector<morph::MatchPoint> points_a, points_b;
    morph::ValueMatrix dis_A, dis_B, votes;
    std::vector<int> initial;
};

morph::ValueMatrix distances(const std::vector<morph::MatchPoint>& pts)
{
    morph::ValueMatrix d;
    morph::euclidean_distance_matrix(pts, d);
    return d;
}

FlowCase translated_case(size_t n)
{
    FlowCase c;
    // n may be at most 8, the size of kPoints; a larger value would read past its end.
    c.points_a.assign(kPoints.begin(), kPoints.begin() + static_cast<long>(n));
    // For A = (4, 1, 3), B is (-2, 0, 2). Adding 1 to each coordinate, as the refinement's shift
    // of B does, gives (-1, 1, 3), and the difference from A is (5, 0, 0).
    for (const morph::MatchPoint& a : c.points_a) c.points_b.push_back({a.x - 6, a.y - 1, a.z - 1});
    c.dis_A = distances(c.points_a);
    c.dis_B = distances(c.points_b);
    // Candidates in increasing index order.
    c.votes.assign(n, std::vector<double>(n, 0.0));
    // Higher votes rank first, so -j puts B[0] at the head of each row and the last B point at its
    // end.
    for (size_t i = 0; i < n; i++)
        for (size_t j = 0; j < n; j++) c.votes[i][j] = -static_cast<double>(j);
    for (size_t i = 0; i < n; i++) c.initial.push_back(static_cast<int>(i));
    return c;
}

struct Flags {
    bool f[morph::kFlagCount] = {false};
    // Takes the indices to set; the rest stay false. Indices must lie below kFlagCount, as nothing
    // checks them here. Flags{} passes an empty list and sets none.
    Flags(std::initializer_list<int> set)
    {
        for (int i : set) f[i] = true;
    }
};

struct FlowResult {
    Captured cap;
    std::vector<double> cost;
    std::vector<int> match;
};

FlowResult run(const FlowCase& c, const Flags& flags, int passes, int k_neighbor, int limit)
{
    FlowResult r;
    r.cap = capture([&] {
        return morph::corrset_flowfit(c.initial, c.points_a, c.points_b, c.dis_A, c.dis_B, c.votes, flags.f, passes,
                                      k_neighbor, limit, r.cost, r.match);
    });
    return r;
}

TEST(Flowfit, ZeroPassesKeepTheInitialMatching)
{
    FlowCase c = translated_case(6);
    // Holds an unmatched point and the partner 5 twice, so that any cleaning up of the initial
    // matching would show.
    c.initial = {2, -1, 0, 5, 5, 1};
    const FlowResult r = run(c, Flags{0, 1, 2}, 0, 3, 4);
    ASSERT_TRUE(r.cap.ok);
    EXPECT_EQ(r.match, c.initial);
    // No pass has run, so no cost was worked out and each entry stays at its starting value of -1.
    EXPECT_EQ(r.cost, std::vector<double>(6, -1.0));
    EXPECT_EQ(r.cap.out, kTitles);
    EXPECT_EQ(r.cap.err, "");
}

TEST(Flowfit, CommonTranslationIsKeptWithZeroCost)
{
    const struct {
        const char* name;
        std::vector<int> initial;
        Flags flags;
    } cases[] = {
        {"all matched, all flags", {0, 1, 2, 3, 4, 5, 6, 7}, Flags{0, 1, 2}},
        {"only flag 0: whole of B by direction alone", {0, 1, 2, 3, 4, 5, 6, 7}, Flags{0}},
        {"unmatched points take no part in the averages", {-1, 1, 2, -1, 4, 5, 6, 7}, Flags{0, 1, 2}},
        {"a wrong start is pulled back by the neighbours", {0, 1, 2, 3, 4, 5, 6, 2}, Flags{0, 1}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        FlowCase c = translated_case(8);
        c.initial = k.initial;
        const FlowResult r = run(c, k.flags, 2, 3, 8);
        ASSERT_TRUE(r.cap.ok) << r.cap.err;
        // The true partner is the one candidate with the direction (5, 0, 0), because the (y, z)
        // pairs differ. A[1] against B[0] gives (9, 1, 3), which is at an angle to it. Unmatched
        // and wrongly matched points therefore end at their own index as well.
        EXPECT_EQ(r.match, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
        EXPECT_EQ(r.cost, std::vector<double>(8, 0.0));
        // Passes count from 0, so this is the second of two. The first line belongs to the stage
        // that uses direction alone, the next to the stage that adds distance, and both must reach
        // zero.
        EXPECT_NE(r.cap.out.find("\t\t(   1).    avgdirerr=0.0000\n"), std::string::npos) << r.cap.out;
        EXPECT_NE(r.cap.out.find("\t\t(   1).    avgdirdiserr=0.0000\n"), std::string::npos) << r.cap.out;
    }
}

TEST(Flowfit, CandidateLimitZeroLeavesNoCandidate)
{
    const FlowCase c = translated_case(6);
    const FlowResult r = run(c, Flags{0, 2}, 1, 3, 0);
    ASSERT_TRUE(r.cap.ok);
    // With no candidate to compare, a point does not fall back on its initial partner: it ends
    // unmatched, and its cost keeps the large starting value of 1e10.
    EXPECT_EQ(r.match, std::vector<int>(6, -1));
    EXPECT_EQ(r.cost, std::vector<double>(6, 1e10));
}

TEST(Flowfit, LengthTermSeparatesCandidatesOfEqualDirection)
{
    // A decoy B point (last index) lies twice as far from A[0] along the
    // common direction, and row 0 of the votes ranks it first. Direction
    // alone ties it with the true partner and the earlier candidate wins;
    // with flag 1 the length term rejects it.
    FlowCase c = translated_case(6);
    // This places the decoy so that A[0] - (B + 1) is (10, 0, 0), against (5, 0, 0) for the true
    // partner: the same direction at twice the length.
    c.points_b.push_back({c.points_a[0].x - 11, c.points_a[0].y - 1, c.points_a[0].z - 1});
    // The distances and votes have to grow with B, or the size check would refuse the input.
    c.dis_B = distances(c.points_b);
    // The other votes go down to -5, so -100 ranks the decoy last in each row; row 0 is then
    // changed to rank it first.
    for (std::vector<double>& row : c.votes) row.push_back(-100);
    c.votes[0].back() = 1000;
    const int decoy = 6;

    // The limit of 7 takes in the whole of B, so the result rests on the costs and the order of
    // the candidates, not on anyone being cut off.
    const FlowResult direction_only = run(c, Flags{0}, 1, 3, 7);
    ASSERT_TRUE(direction_only.cap.ok);
    EXPECT_EQ(direction_only.match, (std::vector<int>{decoy, 1, 2, 3, 4, 5}));
    EXPECT_EQ(direction_only.cost, std::vector<double>(6, 0.0));

    const FlowResult with_length = run(c, Flags{0, 1}, 1, 3, 7);
    ASSERT_TRUE(with_length.cap.ok);
    // The neighbours' displacements have length 5. The true partner matches that at zero cost
    // while the decoy's 10 does not, so its higher vote no longer helps.
    EXPECT_EQ(with_length.match, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(with_length.cost, std::vector<double>(6, 0.0));
}

TEST(Flowfit, OversizedNeighbourhoodAndLimitAreClamped)
{
    // A skewed start with unmatched points; K and the limit beyond the sets
    // must behave exactly as their largest meaningful values.
    FlowCase c = translated_case(8);
    c.initial = {3, -1, 7, 7, 0, -1, 2, 1};
    // As 3 and 8 share no factor, each row favours a different B point: 0, 3, 6, 1, 4, 7, 2, 5.
    // The rest follow in index order.
    for (size_t i = 0; i < 8; i++) c.votes[i][(i * 3) % 8] = 50;
    // A point has 7 others as neighbours and B has 8 candidates, so 7 and 8 are the largest values
    // with a meaning.
    const FlowResult clamped = run(c, Flags{0, 1, 2}, 3, 7, 8);
    const FlowResult oversized = run(c, Flags{0, 1, 2}, 3, 40, 99);
    ASSERT_TRUE(clamped.cap.ok && oversized.cap.ok);
    EXPECT_EQ(oversized.match, clamped.match);
    EXPECT_EQ(oversized.cost, clamped.cost);
    EXPECT_EQ(oversized.cap.out, clamped.cap.out);
    // K of 0: every average stays 0, so every angle is 90 degrees and the
    // first of B wins in stage 1.
    const FlowResult no_neighbours = run(c, Flags{0}, 1, 0, 8);
    ASSERT_TRUE(no_neighbours.cap.ok);
    EXPECT_NE(no_neighbours.cap.out.find("avgdirerr=90.0000"), std::string::npos) << no_neighbours.cap.out;
}

TEST(Flowfit, RefusedInputLeavesOutputsUntouched)
{
    const FlowCase good = translated_case(6);
    const char kEmpty[] = "ERROR: At least one input para is empty! \n";
    const char kSizeA[] = "ERROR: The size of at least one input vector is invalid (related to A)! \n";
    const char kSizeB[] = "ERROR: The size of at least one input vector is invalid (related to B)! \n";
    const char kFew[] = "ERROR: Input array/arrays should have more than 4 points! \n";
    // Each edit spoils a fresh copy of a good case. Emptiness is checked before sizes: clearing A
    // also breaks the size rules, yet the message is the one for empty input. The row count of
    // votes is checked against A and the row length against B.
    struct Case {
        const char* name;
        std::function<void(FlowCase&)> edit;
        Flags flags;
        const char* err;
    };
    const Case cases[] = {
        {"empty initial match", [](FlowCase& c) { c.initial.clear(); }, Flags{0}, kEmpty},
        {"empty A", [](FlowCase& c) { c.points_a.clear(); }, Flags{0}, kEmpty},
        {"empty B", [](FlowCase& c) { c.points_b.clear(); }, Flags{0}, kEmpty},
        {"empty distances of A", [](FlowCase& c) { c.dis_A.clear(); }, Flags{0}, kEmpty},
        {"empty distances of B", [](FlowCase& c) { c.dis_B.clear(); }, Flags{0}, kEmpty},
        {"empty votes", [](FlowCase& c) { c.votes.clear(); }, Flags{0}, kEmpty},
        {"initial match too short", [](FlowCase& c) { c.initial.pop_back(); }, Flags{0}, kSizeA},
        {"distances of A: a row too few", [](FlowCase& c) { c.dis_A.pop_back(); }, Flags{0}, kSizeA},
        {"distances of A: a short row", [](FlowCase& c) { c.dis_A[3].pop_back(); }, Flags{0}, kSizeA},
        {"votes: a row too few", [](FlowCase& c) { c.votes.pop_back(); }, Flags{0}, kSizeA},
        {"distances of B: a row too few", [](FlowCase& c) { c.dis_B.pop_back(); }, Flags{0}, kSizeB},
        {"distances of B: a short row", [](FlowCase& c) { c.dis_B[0].pop_back(); }, Flags{0}, kSizeB},
        {"votes: a short row", [](FlowCase& c) { c.votes[2].pop_back(); }, Flags{0}, kSizeB},
        {"A of 4 points",
         [](FlowCase& c) {
             // The arrays tied to A shrink together, so the size checks pass and the check on the
             // number of points is reached. B keeps its 6 points and votes its 6 columns.
             FlowCase d = translated_case(4);
             c.points_a = d.points_a;
             c.initial = d.initial;
             c.dis_A = d.dis_A;
             c.votes.resize(4);
         },
         Flags{0}, kFew},
        {"A larger than B",
         [](FlowCase& c) {
             // Likewise B drops to 5 points with matching distances and vote columns, so that 6
             // points against 5 is the only thing left to refuse.
             c.points_b.pop_back();
             c.dis_B = distances(c.points_b);
             for (std::vector<double>& row : c.votes) row.pop_back();
         },
         Flags{0}, "ERROR: size(A) should <= size(B)! \n"},
        {"no flag set", [](FlowCase&) {}, Flags{}, "ERROR: At least 1 n_constrainter needed! \n"},
        {"partner outside B", [](FlowCase& c) { c.initial[1] = 6; }, Flags{0}, "ERROR: Invalid input parameters! \n"},
        {"partner below -1", [](FlowCase& c) { c.initial[1] = -2; }, Flags{0}, "ERROR: Invalid input parameters! \n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FlowCase c = good;
        k.edit(c);
        // Values the refinement would not leave behind by chance, and of the wrong length, so any
        // write or resize before the checks finish would show.
        std::vector<double> cost = {4};
        std::vector<int> match = {9};
        Captured r = capture([&] {
            return morph::corrset_flowfit(c.initial, c.points_a, c.points_b, c.dis_A, c.dis_B, c.votes, k.flags.f, 1, 3,
                                          4, cost, match);
        });
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.err, k.err);
        // The stage titles are printed after the checks, so a refused call prints none of them.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(cost, std::vector<double>{4});
        EXPECT_EQ(match, std::vector<int>{9});
    }
}

TEST(Flowfit, FivePointsPassTheChecks)
{
    const FlowCase c = translated_case(5);
    // Five points are the smallest accepted set, since four are refused. A flag other than 0, 1
    // and 2 also satisfies the rule that at least one is set; just the sizes of the outputs are
    // checked here.
    const FlowResult r = run(c, Flags{50}, 1, 2, 5);
    EXPECT_TRUE(r.cap.ok) << r.cap.err;
    EXPECT_EQ(r.match.size(), 5u);
    EXPECT_EQ(r.cost.size(), 5u);
}

} // namespace
