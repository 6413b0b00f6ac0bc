// --version of every program: its name and the one project version, exit 0.
#include "support/version.h"

#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace
{

TEST(Version, EveryProgramPrintsItsNameAndTheProjectVersion)
{
    EXPECT_TRUE(std::regex_match(std::string(morph::program_version()), std::regex("[0-9]+\\.[0-9]+\\.[0-9]+")))
        << morph::program_version();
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
