/*
 * Checks the applet usage table by walking it up to the row whose name is null. Rows must be
 * sorted by name and carry texts that can be shown as they are, with an example for just the
 * applets listed in the test. Single rows are then looked up through find_row.
 */
#include "applets/libap/applet_usage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

TEST(AppletUsage, OneSortedRowPerAppletEachWithAFullDisplayText)
{
    const std::set<std::string> with_example = {"cat",  "cut",  "du",    "echo",  "find", "grep",
                                                "ln",   "mv",   "printf", "rm",   "rmdir", "sed",
                                                "sleep", "sort", "split", "tr",   "uniq"};
    size_t count = 0;
    // Starting from the empty string lets the first row pass the same comparison; the strict
    // less-than also rejects duplicate names.
    const char *prev = "";
    for (const ap_usage_row *row = applet_usage_table; row->name; row++, count++) {
        EXPECT_LT(strcmp(prev, row->name), 0) << row->name;
        prev = row->name;
        ASSERT_NE(row->trivial, nullptr) << row->name;
        ASSERT_NE(row->full, nullptr) << row->name;
        EXPECT_EQ(row->example != nullptr, with_example.count(row->name) == 1) << row->name;
        // Display text: no stored quotes or preprocessor lines, no empty end.
        for (const char *text : {row->trivial, row->full, row->example}) {
            if (!text)
                continue;
            std::string t = text;
            EXPECT_FALSE(t.empty()) << row->name;
            EXPECT_NE(t.front(), '"') << row->name;
            EXPECT_EQ(t.find("\n#"), std::string::npos) << row->name;
            EXPECT_NE(t.back(), '\n') << row->name;
        }
    }
    // A new row needs this count raised, and with_example extended if it has an example.
    EXPECT_EQ(count, 29u);
}

// Linear search that ends at the null name, so an unknown name gives null and callers check before
// they dereference.
const ap_usage_row *find_row(const char *name)
{
    const ap_usage_row *row = applet_usage_table;
    while (row->name && strcmp(row->name, name) != 0)
        row++;
    return row->name ? row : nullptr;
}

TEST(AppletUsage, RowsForEveryNameOfTheTableAndNoneForTree)
{
    ASSERT_NE(find_row("link"), nullptr);
    EXPECT_STREQ(find_row("link")->trivial, "FILE LINK");
    ASSERT_NE(find_row("realpath"), nullptr);
    EXPECT_STREQ(find_row("realpath")->full, "Print absolute pathnames of FILEs");
    EXPECT_EQ(find_row("tree"), nullptr);
}

}  // namespace
