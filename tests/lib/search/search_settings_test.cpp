// The search's settings record: its table in the docs, and the range check.
#include "search/search_settings.h"
#include "tests/tools/testkit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using morph::SearchSettings;

struct Row {
    // A setting may hold several numbers, kept in the order the docs list them.
    std::vector<double> values;
    std::string why;
};

// The rows "| `name` | value, ... | why |" of the section "### The search's settings".
std::map<std::string, Row> documented_settings()
{
    const std::string docs = testkit::read_file(std::string(MORPH_SOURCE_DIR) + "/docs/treepair.md");
    std::map<std::string, Row> rows;
    for (const testkit::TableRow& table_row : testkit::section_table_rows(docs, "### The search's settings")) {
        Row row;
        std::istringstream values(table_row.value);
        // Splits at commas, so "1, 2" gives "1" and " 2"; strtod skips the leading blank.
        for (std::string v; std::getline(values, v, ',');) {
            char* end = nullptr;
            row.values.push_back(std::strtod(v.c_str(), &end));
            // The number must fill the whole piece: "5 mm" stops at the blank and is reported.
            EXPECT_EQ(*end, '\0') << "not a number: " << table_row.value;
        }
        row.why = table_row.why;
        // A name listed twice keeps its last row.
        rows[table_row.name] = row;
    }
    return rows;
}

TEST(SearchSettings, DocsTableIsTheRecord)
{
    const auto rows = documented_settings();
    const auto fields = morph::search_setting_fields(morph::kSearchSettings);
    for (const morph::SearchSettingField& f : fields) {
        SCOPED_TRACE(f.name);
        const auto row = rows.find(f.name);
        // Has to end the test when it fails, since the next lines read through row.
        ASSERT_NE(row, rows.end()) << "docs/treepair.md has no row for the setting";
        // Compared exactly, so the docs must give decimals that parse to the same doubles as the
        // record's.
        EXPECT_EQ(row->second.values, f.values);
        EXPECT_GT(row->second.why.size(), 10u) << "a row says why";
    }
    // No row names a setting the record lacks.
    EXPECT_EQ(fields.size(), rows.size());
}

TEST(SearchSettings, RangeCheck)
{
    // The defaults must pass first, or the refusals below would prove nothing about the one value
    // changed.
    EXPECT_TRUE(morph::valid_search_settings(SearchSettings{}));
    // Each entry spoils one setting; the two with - 1 break the rule that a wider count is not
    // below its assignment count.
    const std::vector<void (*)(SearchSettings&)> breaks = {
        [](SearchSettings& s) { s.ransac_hypotheses = 0; },
        [](SearchSettings& s) { s.input_refine_share = 1.5; },
        [](SearchSettings& s) { s.shrink_refused = 0; },
        [](SearchSettings& s) { s.cost_quarters = 5; },
        [](SearchSettings& s) { s.wider_fewer_nodes = s.assignment_fewer_nodes - 1; },
        [](SearchSettings& s) { s.wider_more_nodes = s.assignment_more_nodes - 1; },
        [](SearchSettings& s) { s.cap_spacings = 0; },
    };
    for (size_t k = 0; k < breaks.size(); k++) {
        // Starts from the defaults each time, so an earlier break cannot cause the refusal.
        SearchSettings s;
        breaks[k](s);
        EXPECT_FALSE(morph::valid_search_settings(s)) << "break " << k;
    }
}

} // namespace
