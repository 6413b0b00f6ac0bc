// The trees of a batch: list files and folders read, names, the template
// skipped, and the refusals made before any work.
#include "run/batch_list.h"
#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{

using morph::BatchTree;
using testkit::TempDir;

TEST(BatchList, ListFileLines)
{
    TempDir dir;
    mkdir(dir.file("lists").c_str(), 0755);
    struct Case {
        const char* text;
        std::vector<std::string> paths; // relative to the list's folder unless absolute
    };
    const Case cases[] = {
        {"a.swc\nb.swc\n", {"a.swc", "b.swc"}},
        // Blanks around a path, carriage returns, blank lines and comments.
        {"  a.swc \r\n\r\n\t\n# a comment\n   # indented comment\nsub/b.swc", {"a.swc", "sub/b.swc"}},
        // Order kept, duplicates kept for the name check to refuse.
        {"z.swc\na.swc\nz.swc\n", {"z.swc", "a.swc", "z.swc"}},
        {"/abs/c.swc\n../up.swc\n", {"/abs/c.swc", "../up.swc"}},
        {"", {}},
        {"a b.swc\n", {"a b.swc"}},
        // A byte-order mark first is no part of the first path, nor a mark later on.
        {"\xEF\xBB\xBFsub/a.swc\nb.swc\n", {"sub/a.swc", "b.swc"}},
        {"\xEF\xBB\xBF# the trees\r\na.swc\r\n", {"a.swc"}},
        {"a.swc\n\xEF\xBB\xBF b.swc\n", {"a.swc", "\xEF\xBB\xBF b.swc"}},
    };
    for (const Case& c : cases) {
        testkit::write_file(dir.file("lists/trees.txt"), c.text);
        std::vector<std::string> paths;
        std::string error;
        ASSERT_TRUE(morph::read_tree_list(dir.file("lists/trees.txt"), paths, error)) << c.text;
        std::vector<std::string> expected;
        for (const std::string& p : c.paths) expected.push_back(p[0] == '/' ? p : dir.file("lists/" + p));
        EXPECT_EQ(paths, expected) << c.text;
    }
}

TEST(BatchList, ListFileInTheWorkingFolderKeepsPathsAsWritten)
{
    TempDir dir;
    testkit::write_file(dir.file("trees.txt"), "cells/a.swc\n");
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    std::vector<std::string> paths;
    std::string error;
    const bool ok = morph::read_tree_list("trees.txt", paths, error);
    ASSERT_EQ(chdir(old), 0);
    ASSERT_TRUE(ok);
    EXPECT_EQ(paths, std::vector<std::string>{"cells/a.swc"});
}

TEST(BatchList, FolderGivesItsSwcFilesByName)
{
    TempDir dir;
    for (const char* name : {"b.swc", "a.swc", "notes.txt", "c.swc.bak", "B.swc"})
        testkit::write_file(dir.file(name), "1 1 0 0 0 1 -1\n");
    mkdir(dir.file("folder.swc").c_str(), 0755);
    std::vector<std::string> paths;
    std::string error;
    ASSERT_TRUE(morph::read_tree_list(dir.path(), paths, error));
    EXPECT_EQ(paths, (std::vector<std::string>{dir.file("B.swc"), dir.file("a.swc"), dir.file("b.swc")}));
    // A trailing slash gives the same paths.
    ASSERT_TRUE(morph::read_tree_list(dir.path() + "/", paths, error));
    EXPECT_EQ(paths.front(), dir.file("B.swc"));
}

TEST(BatchList, MissingListIsRefused)
{
    TempDir dir;
    std::vector<std::string> paths;
    std::string error;
    EXPECT_FALSE(morph::read_tree_list(dir.file("none.txt"), paths, error));
    EXPECT_NE(error.find("none.txt"), std::string::npos) << error;
}

TEST(BatchList, TreeNames)
{
    const std::pair<const char*, const char*> cases[] = {
        {"cells/cellA.swc", "cellA"}, {"cellA.swc", "cellA"}, {"/x/y/c.d.swc", "c.d"},
        {"cells/raw.txt", "raw.txt"}, {"cells/.swc", ""},     {"a.SWC", "a.SWC"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(morph::tree_name(path), name) << path;
}

TEST(BatchList, TemplateSkippedByItsRealPath)
{
    TempDir dir;
    mkdir(dir.file("cells").c_str(), 0755);
    for (const char* name : {"cells/template.swc", "cells/a.swc"}) testkit::write_file(dir.file(name), "x\n");
    ASSERT_EQ(symlink("template.swc", dir.file("cells/link.swc").c_str()), 0);
    const std::vector<std::string> paths = {dir.file("cells/./template.swc"), dir.file("cells/a.swc"),
                                            dir.file("cells/link.swc")};
    std::vector<BatchTree> trees;
    std::vector<std::string> notes;
    std::string error;
    ASSERT_TRUE(morph::choose_batch_trees(paths, dir.file("cells/template.swc"), dir.file("out"), trees, notes, error));
    ASSERT_EQ(trees.size(), 1u);
    EXPECT_EQ(trees[0].path, dir.file("cells/a.swc"));
    EXPECT_EQ(trees[0].name, "a");
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0],
              "Note: " + dir.file("cells/./template.swc") + " is the template and is not registered onto itself");
}

TEST(BatchList, Refusals)
{
    TempDir dir;
    struct Case {
        std::vector<std::string> paths;
        const char* outdir;
        std::string expected; // the error names both trees or the tree and the folder
    };
    const Case cases[] = {
        {{"a/x.swc", "b/x.swc"}, "out", "a/x.swc and b/x.swc have the same name x"},
        {{"a/x.swc", "a/x.swc"}, "out", "a/x.swc and a/x.swc have the same name x"},
        {{"a/x.swc", "out/y.swc"}, "out", "out/y.swc is in the output folder out"},
        // An output folder still to be made, and one given with a trailing slash.
        {{"out/new/y.swc"}, "out/new/", "out/new/y.swc is in the output folder out/new/"},
        // The output folder is the list's own folder.
        {{"a/x.swc"}, "a", "a/x.swc is in the output folder a"},
    };
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    for (const Case& c : cases) {
        std::vector<BatchTree> trees;
        std::vector<std::string> notes;
        std::string error;
        EXPECT_FALSE(morph::choose_batch_trees(c.paths, "t.swc", c.outdir, trees, notes, error)) << c.expected;
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
    // A folder whose name only starts like the output folder's is no part of it.
    std::vector<BatchTree> trees;
    std::vector<std::string> notes;
    std::string error;
    EXPECT_TRUE(morph::choose_batch_trees({"outer/y.swc"}, "t.swc", "out", trees, notes, error)) << error;
    ASSERT_EQ(chdir(old), 0);
}

} // namespace
