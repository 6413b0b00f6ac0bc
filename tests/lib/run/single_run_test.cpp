// A tree file read once for many runs (a batch's template): which readings
// are taken, and a run given one writes what a run reading the file writes.
#include "run/single_run.h"
#include "support/file_digest.h"
#include "tests/tools/testkit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace
{

using testkit::TempDir;

// Keeps every text a run sends, whatever its stream.
class TextSink final : public morph::MessageSink
{
  public:
    void receive(const morph::Message& m) override { text.append(m.text, m.size); }
    std::string text;
};

TEST(PrepareTreeFile, TakesOnlyReadingsThatSayNothingToTheRun)
{
    struct Case {
        const char* name;
        const char* text; // null: no such file
        bool taken;
        size_t nodes;
    };
    const Case cases[] = {
        {"plain.swc", "1 1 0 0 0 1 -1\n2 3 1 0 0 1 1\n", true, 2},
        // A misread line is the run's warning, which it prints from the diagnostics.
        {"misread.swc", "1 1 0 0 0 1 -1\n2 3 0x1 0 0 1 1 extra\n", true, 2},
        {"comments.swc", "# no node\n", false, 0},
        {"missing.swc", nullptr, false, 0},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string name = dir.file(c.name);
        if (c.text != nullptr) testkit::write_file(name, c.text);
        morph::PreparedTree prepared;
        EXPECT_EQ(morph::prepare_tree_file(name.c_str(), prepared), c.taken) << c.name;
        EXPECT_EQ(prepared.file, name) << c.name;
        EXPECT_EQ(static_cast<size_t>(prepared.tree.nodes.size()), c.nodes) << c.name;
        std::string sha256;
        morph::file_sha256(name, sha256);
        EXPECT_EQ(prepared.sha256, sha256) << c.name;
    }
}

// One run's files and text, read back.
struct RunFiles {
    int status = -1;
    std::string moved, transform, text;
    nlohmann::json report;
};

RunFiles run_once(const TempDir& dir, const std::string& fixed, const std::string& moving,
                  const morph::PreparedTree* prepared)
{
    const std::string out = dir.file("out.swc"), transform = dir.file("out.transform.txt"),
                      report = dir.file("out.json");
    TextSink sink;
    morph::SingleRun request;
    request.fixed = fixed.c_str();
    request.moving = moving.c_str();
    request.output = out.c_str();
    request.transform = transform.c_str();
    request.report = report.c_str();
    request.fixed_prepared = prepared;
    request.options.seed = 5;
    request.threads = 2;
    request.sink = &sink;
    RunFiles files;
    files.status = morph::register_tree_files(request);
    files.moved = testkit::read_file(out);
    files.transform = testkit::read_file(transform);
    files.report = nlohmann::json::parse(testkit::read_file(report));
    files.report.erase("seconds");
    files.text = sink.text;
    return files;
}

TEST(SingleRun, PreparedTemplateWritesWhatReadingItWrites)
{
    TempDir dir;
    // The example neuron with a line that reads wrong, so that the template's
    // misread warning is among the text compared.
    const std::string fixed = dir.file("template.swc");
    testkit::write_file(fixed,
                        testkit::read_file(std::string(MORPH_SOURCE_DIR) + "/examples/neocortex_rat_c010398b.swc") +
                            "9999 3 x 0 0 1 1\n");
    const std::string moving = std::string(MORPH_SOURCE_DIR) + "/examples/registration_pair/moving.swc";
    morph::PreparedTree prepared;
    ASSERT_TRUE(morph::prepare_tree_file(fixed.c_str(), prepared));

    const RunFiles read_here = run_once(dir, fixed, moving, nullptr);
    ASSERT_EQ(read_here.status, 0) << read_here.text;
    ASSERT_NE(read_here.text.find("template.swc"), std::string::npos);
    const RunFiles given = run_once(dir, fixed, moving, &prepared);
    EXPECT_EQ(given.status, read_here.status);
    EXPECT_EQ(given.moved, read_here.moved);
    EXPECT_EQ(given.transform, read_here.transform);
    EXPECT_EQ(given.report, read_here.report);
    EXPECT_EQ(given.text, read_here.text);

    // A prepared tree of another file is not taken for this one.
    morph::PreparedTree other = prepared;
    other.file = moving;
    other.tree.nodes.clear();
    const RunFiles not_taken = run_once(dir, fixed, moving, &other);
    EXPECT_EQ(not_taken.moved, read_here.moved);
    EXPECT_EQ(not_taken.report, read_here.report);
}

} // namespace
