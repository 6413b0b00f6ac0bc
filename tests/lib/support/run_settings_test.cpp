/*
 * Checks how a seed and a thread count are read from text and from the environment, and how a
 * refused seed is worded. The parsers are called directly, while the environment readers run with
 * a Variable alive for one case, so that no value reaches the next. The two ways differ at the top
 * of the range: parse_threads refuses kMaxThreads + 1, whereas 5000 from the environment comes
 * back as kMaxThreads.
 */
#include "support/run_settings.h"

#include "support/parallel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace
{

// Sets a variable for one scope (nullptr: unset) and unsets it after.
struct Variable {
    // Kept as the caller's pointer, not a copy: the string must outlive the object, because the
    // destructor reads it again.
    const char* name;
    Variable(const char* n, const char* value) : name(n)
    {
        // The 1 lets setenv replace a value inherited from the shell; with 0 the inherited one
        // would stay and the case would test that instead.
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~Variable() { unsetenv(name); }
};

TEST(RunSettings, SeedsAreWholeNumbersOfThirtyTwoBits)
{
    // Blanks around the digits pass; signs, fractions and hex prefixes do not. The largest seed is
    // 2^32 - 1 = 4294967295, and the number after it is refused, not wrapped to 0.
    const struct {
        const char* text;
        bool ok;
        unsigned int seed;
    } cases[] = {
        {"0", true, 0},   {"42", true, 42},  {" 7\t", true, 7},        {"4294967295", true, 4294967295u},
        {"007", true, 7}, {"", false, 0},    {"  ", false, 0},         {"abc", false, 0},
        {"1x", false, 0}, {"1 2", false, 0}, {"1.5", false, 0},        {"0x10", false, 0},
        {"-1", false, 0}, {"+5", false, 0},  {"4294967296", false, 0}, {"99999999999999999999999", false, 0},
    };
    for (const auto& c : cases) {
        // A value that no accepted case yields, so a refusal that wrote to its output would show.
        unsigned int seed = 12345;
        EXPECT_EQ(morph::parse_seed(c.text, seed), c.ok) << "'" << c.text << "'";
        EXPECT_EQ(seed, c.ok ? c.seed : 12345u) << "'" << c.text << "'";
    }
}

TEST(RunSettings, ThreadCountsFromOneToTheMost)
{
    // Named strings, since the table keeps bare c_str() pointers: temporaries would be gone before
    // the loop reads them.
    const std::string most = std::to_string(morph::kMaxThreads);
    const std::string beyond = std::to_string(morph::kMaxThreads + 1);
    const struct {
        const char* text;
        int threads; // 0: refused
    } cases[] = {{"1", 1},  {"16", 16}, {most.c_str(), morph::kMaxThreads}, {beyond.c_str(), 0}, {"0", 0}, {"-2", 0},
                 {"2x", 0}, {"", 0}};
    for (const auto& c : cases) {
        int threads = -1;
        EXPECT_EQ(morph::parse_threads(c.text, threads), c.threads != 0) << c.text;
        if (c.threads != 0) {
            EXPECT_EQ(threads, c.threads) << c.text;
        }
    }
}

TEST(RunSettings, SeedFromTheEnvironment)
{
    const struct {
        const char* value; // nullptr: unset
        morph::SettingRead read;
        unsigned int seed;
    } cases[] = {{nullptr, morph::SettingRead::unset, 0},
                 {"9", morph::SettingRead::read, 9},
                 {"", morph::SettingRead::malformed, 0},
                 {"-1", morph::SettingRead::malformed, 0}};
    for (const auto& c : cases) {
        const Variable v(morph::kSeedVariable, c.value);
        unsigned int seed = 0;
        std::string text = "untouched";
        EXPECT_EQ(morph::environment_seed(seed, text), c.read) << (c.value ? c.value : "(unset)");
        if (c.read == morph::SettingRead::read) {
            EXPECT_EQ(seed, c.seed);
        }
        // The text comes back as it was set, so that a message can quote it. c.value is not null
        // here, as the null case expects `unset`.
        if (c.read == morph::SettingRead::malformed) {
            EXPECT_EQ(text, c.value);
        }
    }
}

// A malformed MORPH_THREADS means every core, as it always has.
TEST(RunSettings, ThreadsFromTheEnvironment)
{
    // 0 stands for unset and malformed values alike, while a number that is too large is brought
    // down to the most.
    const struct {
        const char* value;
        int threads;
    } cases[] = {{"1", 1},    {"7", 7},    {"5000", morph::kMaxThreads}, {"0", 0}, {"-3", 0}, {"4x", 0}, {"", 0},
                 {"junk", 0}, {nullptr, 0}};
    for (const auto& c : cases) {
        const Variable v(morph::kThreadsVariable, c.value);
        EXPECT_EQ(morph::environment_threads(), c.threads) << (c.value ? c.value : "(unset)");
    }
}

TEST(RunSettings, ARefusalNamesTheSourceAndTheRangeAndCutsTheValue)
{
    EXPECT_EQ(morph::seed_refusal("TREEPAIR_SEED", "abc"),
              "ERROR: TREEPAIR_SEED must be a whole number from 0 to 4294967295, not `abc'.\n");
    // Of 1000 digits the first 40 are quoted, then `...', which keeps the message short whatever
    // was typed.
    const std::string refusal = morph::seed_refusal("--seed", std::string(1000, '7'));
    EXPECT_EQ(refusal,
              "ERROR: --seed must be a whole number from 0 to 4294967295, not `" + std::string(40, '7') + "...'.\n");
}

} // namespace
