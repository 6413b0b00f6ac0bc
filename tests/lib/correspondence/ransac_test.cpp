// The RANSAC search: its result, refusals, printed progress and seed.
#include "correspondence/ransac.h"

#include "tests/lib/correspondence/affine_cases.h"
#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>
#include <string>

namespace
{

using namespace affine_cases;

// ------------------------------------------------------------------ RANSAC

// Progress text of n iterations in which nothing is accepted.
std::string progress_only(int n)
{
    // Builds the expected text: a new line and tab each 50 iterations, a counter of at least four
    // columns each 5, and a closing line break. For n = 7 that is a line break, a tab, "   0,", "
    // 5," and a line break.
    std::string s;
    char buf[16];
    for (int it = 0; it < n; it++) {
        if (it % 50 == 0) s += "\n\t";
        if (it % 5 == 0) {
            snprintf(buf, sizeof buf, "%4d,", it);
            s += buf;
        }
    }
    return s + "\n";
}

TEST(Ransac, RecoversExactMap)
{
    const struct {
        const char* name;
        int n_unmatched;
        int sample;
    } cases[] = {
        {"samples of 5 among 8 pairs", 0, 5},
        {"sample size equal to the matched count: every sample holds all pairs", 2, 6},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        RansacCase c = exact_case(kRotScaleMove);
        // Clears entries 1 and 3 in the second case, which leaves 6 of the 8 pairs. A sample of 6
        // must then take each of them, so the draw has no choice left.
        for (int u = 0; u < k.n_unmatched; u++) c.match[static_cast<size_t>(2 * u + 1)] = -1;
        // Starts at 1x1 on purpose: the search has to give the matrix its 4x4 size, whatever the
        // caller passed.
        NEWMAT::Matrix fit(1, 1);
        Captured r = capture([&] { return ransac_from(1, c.points_a, c.points_b, c.match, 20, k.sample, fit); });
        EXPECT_TRUE(r.ok) << r.err;
        // The pairs are exact, so the very first sample already gives a fit that is accepted, and
        // its line carries iteration 0.
        EXPECT_NE(r.out.find("\n\t(   0). err_invp_min="), std::string::npos) << r.out;
        expect_matrix_is(fit, kRotScaleMove, 1e-8);
    }
}

TEST(Ransac, MatchedPairCountMustReachSampleSize)
{
    // The sample size is 5 in each row, so 5 matched pairs are just enough and 4 are one too few.
    const struct {
        int n_matched;
        bool ok;
    } cases[] = {{5, true}, {4, false}, {0, false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.n_matched);
        RansacCase c = exact_case(kShear);
        // Unmatches from the end and leaves the sizes alone. Entries of -1 are valid input, so the
        // refusal comes from the count of pairs and has its own message.
        for (size_t i = static_cast<size_t>(k.n_matched); i < c.match.size(); i++) c.match[i] = -1;
        NEWMAT::Matrix fit = filled(7);
        Captured r = capture([&] { return ransac_from(1, c.points_a, c.points_b, c.match, 3, 5, fit); });
        EXPECT_EQ(r.ok, k.ok);
        if (k.ok) {
            expect_matrix_is(fit, kShear, 1e-8);
        } else {
            EXPECT_EQ(r.err, "ERROR: No enough valid initial matched pairs! \n");
            // The refusal comes before the first progress mark, so nothing may reach standard
            // output.
            EXPECT_EQ(r.out, "");
        }
    }
}

TEST(Ransac, RefusesInvalidInput)
{
    const RansacCase good = exact_case(kIdentity);
    // There are 8 points on each side, so partner 8 is the first index outside B. The value -1
    // means unmatched and is accepted, while -2 is refused. Each row spoils one thing, so a
    // failure points to one check.
    const struct {
        const char* name;
        std::vector<morph::MatchPoint> points_a, points_b;
        std::vector<int> match;
        int iters, sample;
        // A std::string and not a char pointer, because the last row joins two messages.
        std::string err;
    } cases[] = {
        {"empty A", {}, good.points_b, good.match, 10, 5, kInvalid},
        {"empty B", good.points_a, {}, good.match, 10, 5, kInvalid},
        {"empty match", good.points_a, good.points_b, {}, 10, 5, kInvalid},
        {"sample size 3", good.points_a, good.points_b, good.match, 10, 3, kInvalid},
        {"no iterations", good.points_a, good.points_b, good.match, 0, 5, kInvalid},
        {"partner outside B", good.points_a, good.points_b, {0, 1, 2, 3, 4, 5, 6, 8}, 10, 5, kInvalid},
        {"partner below -1", good.points_a, good.points_b, {0, 1, 2, 3, 4, 5, 6, -2}, 10, 5, kInvalid},
        {"match shorter than A", good.points_a, good.points_b, {0, 1, 2, 3, 4, 5, 6}, 10, 5, kInvalid},
        {"sample size 4 reaches the fit, which refuses four pairs", good.points_a, good.points_b, good.match, 10, 4,
         std::string(kInvalid) + "ERROR: q_compute_affinmatrix3D() return false! \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NEWMAT::Matrix fit = filled(7);
        Captured r = capture(
            [&] { return morph::estimate_affine_ransac(c.points_a, c.points_b, c.match, c.iters, c.sample, fit); });
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(Ransac, ProgressLayoutOf2000IterationsWhenNothingIsAccepted)
{
    // An unmatched A point at NaN keeps every total at 1e38 or more, so no fit
    // is ever accepted and the output keeps what the caller put in.
    RansacCase c = exact_case(kShear);
    c.points_a.push_back({kNaN, 0, 0});
    // The match must grow along with A, since one shorter than A is refused. The value -1 keeps
    // the NaN point out of the samples, so the fits themselves stay good and only their totals
    // suffer.
    c.match.push_back(-1);
    NEWMAT::Matrix fit = filled(7);
    Captured r = capture([&] { return morph::estimate_affine_ransac(c.points_a, c.points_b, c.match, 2000, 5, fit); });
    // True means that the search ran, not that it found a map. A caller who needs to know has to
    // look at the matrix, which still holds its old values.
    EXPECT_TRUE(r.ok);
    // That is 400 counters on 40 rows with no acceptance line among them. The last counter, 1995,
    // still fits the four columns.
    EXPECT_EQ(r.out, progress_only(2000));
    EXPECT_TRUE(all_equal(fit, 7));
}

TEST(Ransac, DegenerateFitsAreSkippedUnscored)
{
    // Partner of A[0] is NaN: every sample that holds it is degenerate and
    // skipped; the others still find the map.
    RansacCase c = exact_case(kRotScaleMove);
    // Looks the partner up through the match, as A[0] need not be paired with B[0].
    c.points_b[static_cast<size_t>(c.match[0])] = {kNaN, kNaN, kNaN};
    NEWMAT::Matrix fit(4, 4);
    // Of the 56 ways to take 5 from 8 pairs, 21 leave the bad pair out, so 200 iterations have
    // plenty of usable samples.
    Captured r = capture([&] { return ransac_from(3, c.points_a, c.points_b, c.match, 200, 5, fit); });
    EXPECT_TRUE(r.ok);
    // The notice about a skipped sample belongs to the progress text on standard output; the run
    // itself still succeeds.
    EXPECT_NE(r.out.find("Degenerate singular values in SVD! \n"), std::string::npos);
    expect_matrix_is(fit, kRotScaleMove, 1e-8);

    // Every partner at one point: all samples degenerate, nothing accepted.
    RansacCase d = exact_case(kRotScaleMove);
    for (morph::MatchPoint& b : d.points_b) b = {1, 1, 1};
    NEWMAT::Matrix untouched = filled(7);
    Captured s = capture([&] { return ransac_from(3, d.points_a, d.points_b, d.match, 10, 5, untouched); });
    EXPECT_TRUE(s.ok);
    // This text is printed when a fit is accepted, so its absence shows that no degenerate fit was
    // scored as an improvement.
    EXPECT_EQ(s.out.find("err_invp_min"), std::string::npos);
    EXPECT_TRUE(all_equal(untouched, 7));
}

TEST(Ransac, SeedOfACallWithoutOneIsTheClock)
{
    // The clock may tick during the call, so the seed is held between two readings instead of
    // being compared with one.
    const unsigned int before = static_cast<unsigned int>(time(nullptr));
    const unsigned int got = morph::ransac_seed();
    const unsigned int after = static_cast<unsigned int>(time(nullptr));
    EXPECT_TRUE(got >= before && got <= after) << got;
}

TEST(Ransac, SameSeedSameSearch)
{
    // Jittered targets, so that different samples give different fits.
    RansacCase c = exact_case(kShear);
    // The shifts in x run 0, 0.02, 0.04, 0.01, 0.03 and then repeat. They do not follow one affine
    // map, so the samples disagree slightly and the order of the draws matters.
    for (size_t i = 0; i < c.points_a.size(); i++) c.points_a[i].x += 0.01 * static_cast<double>((i * 7) % 5);
    NEWMAT::Matrix fit_1(4, 4), fit_2(4, 4);
    Captured r1 = capture([&] { return ransac_from(7, c.points_a, c.points_b, c.match, 60, 5, fit_1); });
    Captured r2 = capture([&] { return ransac_from(7, c.points_a, c.points_b, c.match, 60, 5, fit_2); });
    ASSERT_TRUE(r1.ok && r2.ok);
    // Equal text means the same iterations were accepted with the same printed errors; the entries
    // below are compared exactly, without a tolerance, since the same steps run twice.
    EXPECT_EQ(r1.out, r2.out);
    for (int i = 1; i <= 4; i++)
        for (int j = 1; j <= 4; j++) EXPECT_EQ(fit_1(i, j), fit_2(i, j));
}

// Keeps a run's text apart from standard output and standard error.
struct KeepSink final : morph::MessageSink {
    std::string out, err;
    // The length comes with the text, so the append relies on n and not on a terminating zero.
    void progress(const char* text, size_t n) override { out.append(text, n); }
    void message(const char* text, size_t n) override { err.append(text, n); }
};

TEST(Ransac, ARunContextCarriesTheGeneratorTheTextAndTheFailure)
{
    RansacCase c = exact_case(kShear);
    for (size_t i = 0; i < c.points_a.size(); i++) c.points_a[i].x += 0.01 * static_cast<double>((i * 7) % 5);
    NEWMAT::Matrix fit_1(4, 4), fit_2(4, 4);
    Captured plain = capture([&] { return ransac_from(7, c.points_a, c.points_b, c.match, 60, 5, fit_1); });

    // The same seed in a run with a sink of its own, the same search; its
    // lines reach the sink only.
    KeepSink sink;
    morph::RunContext run;
    // The context holds a plain pointer, so the sink must outlive the run. Declaring the sink
    // first ensures this, as locals are destroyed in reverse order.
    run.sink = &sink;
    // Seeding comes before the search because the generator lives in the context and moves on with
    // each draw.
    run.random.reseed(7);
    Captured own =
        capture([&] { return morph::estimate_affine_ransac(c.points_a, c.points_b, c.match, 60, 5, fit_2, run); });
    ASSERT_TRUE(plain.ok && own.ok);
    // With a sink set, nothing may leak to the standard streams, which capture would have caught.
    EXPECT_EQ(own.out, "");
    EXPECT_EQ(own.err, "");
    EXPECT_EQ(sink.out, plain.out);
    for (int i = 1; i <= 4; i++)
        for (int j = 1; j <= 4; j++) EXPECT_EQ(fit_1(i, j), fit_2(i, j));
    EXPECT_EQ(run.failure, morph::Failure::none);

    // A refusal names its kind and stage.
    KeepSink refused_sink;
    // A fresh context, so the failure and stage read below can come only from this call.
    morph::RunContext refused;
    refused.sink = &refused_sink;
    EXPECT_FALSE(morph::estimate_affine_ransac(c.points_a, c.points_b, c.match, 60, 3, fit_2, refused));
    EXPECT_EQ(refused_sink.err, kInvalid);
    EXPECT_EQ(refused.failure, morph::Failure::input);
    EXPECT_EQ(refused.failed_stage, morph::Stage::ransac);
}

// A set that a half turn about z maps onto itself, half of its points
// matched to their own partners and half to their partners' mirror
// partners: two rotations half a turn apart fit a sample exactly.
struct TwoWayCase {
    std::vector<morph::MatchPoint> points_a, points_b;
    std::vector<int> match;
};

TwoWayCase two_way_case()
{
    TwoWayCase c;
    const size_t n_half = 12;
    for (size_t k = 0; k < n_half; k++) {
        // The remainders scatter the points without a random generator: k = 0 gives (-5, -6, 0)
        // and k = 1 gives (2, -1, 3). Each point is followed by its half turn, so the two sit at
        // indices 2k and 2k + 1.
        const double x = static_cast<double>((k * 7) % 11) - 5, y = static_cast<double>((k * 5) % 13) - 6;
        const double z = static_cast<double>((k * 3) % 7);
        c.points_a.push_back({x, y, z});
        c.points_a.push_back({-x, -y, z});
    }
    c.points_b = affine_cases::apply(kRotScaleMove, c.points_a);
    for (size_t i = 0; i < c.points_a.size(); i++) {
        const bool own = (i / 2) % 2 == 0;
        // i ^ 1 flips the lowest bit and so swaps the two points of a pair. Points 0 and 1 keep
        // their own partners, 2 and 3 take each other's, and so on by turns, which gives 12
        // matches for each of the two rotations.
        c.match.push_back(static_cast<int>(own ? i : i ^ 1));
    }
    return c;
}

TEST(Ransac, KeepsItsBestFewDistinctTransformsWithoutChangingItsResult)
{
    const TwoWayCase c = two_way_case();
    // Each search gets its own context with the same seed, so the runs differ just in whether
    // transforms are kept and in the thread count. A null pointer selects the overload that keeps
    // none.
    const auto search = [&](morph::RansacHypotheses* hypotheses, NEWMAT::Matrix& fit, std::string& text,
                            int threads = 0) {
        KeepSink sink;
        morph::RunContext run;
        run.sink = &sink;
        run.threads = threads;
        run.random.reseed(7);
        const bool ok = hypotheses == nullptr
                            ? morph::estimate_affine_ransac(c.points_a, c.points_b, c.match, 200, 5,
                                                            morph::ModelChoice(), 1.0, fit, run)
                            : morph::estimate_affine_ransac(c.points_a, c.points_b, c.match, 200, 5,
                                                            morph::ModelChoice(), 1.0, fit, *hypotheses, run);
        text = sink.out;
        return ok;
    };
    NEWMAT::Matrix plain(4, 4), kept(4, 4);
    std::string plain_text, kept_text;
    ASSERT_TRUE(search(nullptr, plain, plain_text));
    morph::RansacHypotheses hypotheses;
    // The number wanted is an upper limit set before the call; fewer may come back when too few
    // distinct transforms turn up.
    hypotheses.n_wanted = 4;
    ASSERT_TRUE(search(&hypotheses, kept, kept_text));
    // Keeping transforms must not use up random numbers or change what is accepted, or the text
    // and the matrix would differ from the plain run.
    EXPECT_EQ(kept_text, plain_text);
    for (int i = 1; i <= 4; i++)
        for (int j = 1; j <= 4; j++) EXPECT_EQ(kept(i, j), plain(i, j));

    ASSERT_GE(hypotheses.transforms.size(), 2u);
    ASSERT_LE(hypotheses.transforms.size(), 4u);
    ASSERT_EQ(hypotheses.totals.size(), hypotheses.transforms.size());
    // The first kept transform is the search's own result. Totals run parallel to the transforms,
    // smallest first.
    for (int i = 1; i <= 4; i++)
        for (int j = 1; j <= 4; j++) EXPECT_EQ(hypotheses.transforms[0](i, j), plain(i, j));
    EXPECT_TRUE(std::is_sorted(hypotheses.totals.begin(), hypotheses.totals.end()));
    for (size_t a = 0; a < hypotheses.transforms.size(); a++)
        for (size_t b = 0; b < a; b++) {
            double Ra[3][3], Rb[3][3], sa, sb;
            ASSERT_TRUE(morph::orthogonal_part(hypotheses.transforms[a], Ra, sa));
            ASSERT_TRUE(morph::orthogonal_part(hypotheses.transforms[b], Rb, sb));
            // Two kept transforms must be turned at least min_angle_deg apart, so near copies of
            // the best one cannot fill the list. The two rotations built into the case are 180
            // degrees apart.
            EXPECT_GE(morph::rotation_angle_deg(Ra, Rb), hypotheses.min_angle_deg);
        }

    // The same transforms on one thread and on several.
    for (const int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        morph::RansacHypotheses again;
        again.n_wanted = 4;
        NEWMAT::Matrix fit(4, 4);
        std::string text;
        ASSERT_TRUE(search(&again, fit, text, threads));
        // Threads may share the work, but the text must still come out in the order of a plain
        // run, and the totals must agree to the last bit.
        EXPECT_EQ(text, plain_text);
        ASSERT_EQ(again.transforms.size(), hypotheses.transforms.size());
        EXPECT_EQ(again.totals, hypotheses.totals);
        for (size_t k = 0; k < again.transforms.size(); k++)
            for (int i = 1; i <= 4; i++)
                for (int j = 1; j <= 4; j++) EXPECT_EQ(again.transforms[k](i, j), hypotheses.transforms[k](i, j));
    }
}

} // namespace
