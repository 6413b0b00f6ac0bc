#include "support/run_context.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace
{

class RecordingSink final : public morph::MessageSink
{
  public:
    std::string out, err;
    void progress(const char* t, size_t n) override { out.append(t, n); }
    void message(const char* t, size_t n) override { err.append(t, n); }
};

// The run's generator is the C library's rand() sequence, draw for draw.
TEST(RunRandom, ReproducesRandForEverySeed)
{
    constexpr int kDraws = 1000000;
    for (unsigned int seed : {0u, 1u, 2u, 12345u, 0x7fffffffu, UINT_MAX}) {
        srand(seed);
        morph::RunRandom random(seed);
        int first_mismatch = -1;
        for (int i = 0; i < kDraws && first_mismatch < 0; i++)
            if (random.next() != rand()) first_mismatch = i;
        EXPECT_EQ(first_mismatch, -1) << "seed " << seed;
    }
}

TEST(RunRandom, ReseedRestartsAndRunsAreIndependent)
{
    morph::RunRandom a(7), b(7);
    const int first = a.next();
    a.next();
    EXPECT_EQ(b.next(), first); // a's draws do not move b
    a.reseed(7);
    EXPECT_EQ(a.next(), first);

    // A copy goes on from the same point with a state of its own.
    morph::RunRandom c(a);
    const int expect = a.next();
    EXPECT_EQ(c.next(), expect);
    EXPECT_EQ(c.next(), a.next());
    morph::RunRandom d(99);
    d = c;
    EXPECT_EQ(d.next(), c.next());

    // So does a copy of one that has not drawn yet (its state not set up).
    const morph::RunRandom fresh(7);
    morph::RunRandom e(fresh), f(3);
    f.next();
    f = fresh;
    EXPECT_EQ(e.next(), first);
    EXPECT_EQ(f.next(), first);
}

TEST(RunContext, SinkGetsFormattedTextAndFirstFailureIsKept)
{
    RecordingSink sink;
    morph::RunContext run;
    run.sink = &sink;
    morph::say(run, "\t(%4d). %s\n", 3, "x");
    morph::complain(run, "ERROR: %s\n", std::string(2000, 'y').c_str()); // past the small buffer
    EXPECT_EQ(sink.out, "\t(   3). x\n");
    EXPECT_EQ(sink.err, "ERROR: " + std::string(2000, 'y') + "\n");

    morph::fail(run, morph::Failure::memory, morph::Stage::initial_matching);
    morph::fail(run, morph::Failure::internal, morph::Stage::ransac_lower);
    EXPECT_EQ(run.failure, morph::Failure::memory);
    EXPECT_EQ(run.failed_stage, morph::Stage::initial_matching);
    EXPECT_STREQ(morph::stage_name(run.failed_stage), "initial matching");
    EXPECT_STREQ(morph::stage_name(morph::Stage::none), "");
}

} // namespace
