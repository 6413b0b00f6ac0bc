// --version of every program: its name and the one project version, exit 0.
#include "support/version.h"

#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace
{

// MAJOR.MINOR.PATCH, each a run of digits. (No std::regex: GCC 12 warns
// inside it under the sanitizer build's optimisation.)
bool three_numbers(const std::string& v)
{
    int parts = 0;
    size_t digits = 0;
    for (char c : v) {
        if (std::isdigit(static_cast<unsigned char>(c)) != 0) {
            digits++;
        } else if (c == '.' && digits > 0 && parts < 2) {
            parts++;
            digits = 0;
        } else {
            return false;
        }
    }
    return parts == 2 && digits > 0;
}

TEST(Version, EveryProgramPrintsItsNameAndTheProjectVersion)
{
    EXPECT_TRUE(three_numbers(morph::program_version())) << morph::program_version();
    for (const char* bad : {"1.0", "1.0.0.0", "1..0", "a.b.c", "1.0.0-rc", ""}) EXPECT_FALSE(three_numbers(bad)) << bad;
    const struct {
        const char* name;
        const char* exe;
    } programs[] = {{"treepair", TREEPAIR_EXE},   {"twigtrim", TWIGTRIM_EXE}, {"arbornorm", ARBORNORM_EXE},
                    {"treexform", TREEXFORM_EXE}, {"treeview", TREEVIEW_EXE}, {"swccheck", SWCCHECK_EXE}};
    for (const auto& p : programs) {
        const testkit::ProcessResult r = testkit::run_program(p.exe, {"--version"});
        EXPECT_EQ(r.exit_status, 0) << p.name;
        EXPECT_EQ(r.out, std::string(p.name) + " " + morph::program_version() + "\n");
        EXPECT_EQ(r.err, "") << p.name;
    }
}

} // namespace
