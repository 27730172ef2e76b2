/*
 * Checks the private environment table: lookup, replacing, appending, freeing and the parsing of
 * NAME=value texts. The table is a null-terminated array of such texts, visible as envv, so the
 * tests look at its entries directly as well as through the calls. Each test starts from the same
 * four entries.
 */
#include "libsh/envv.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class EnvvTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // X appears twice to show which entry counts, and XY begins with X to show that a lookup
        // compares whole names.
        static char *const env[] = {(char *)"X=1", (char *)"Y=2", (char *)"X=3", (char *)"XY=4", nullptr};
        init_envv(env);
    }
    void TearDown() override { free_envv(); }
};

}  // namespace

TEST_F(EnvvTest, FirstMatchingEntryCounts)
{
    EXPECT_EQ(envv_count(), 4);
    EXPECT_STREQ(envv_get("X"), "1");
    EXPECT_STREQ(envv_get("XY"), "4");
    EXPECT_EQ(envv_get("Z"), nullptr);
    // A name that is not found gives the number of entries, the index where a new one would go.
    EXPECT_EQ(envv_find("Z"), 4);

    EXPECT_EQ(envv_set("X", "9"), 0);
    EXPECT_STREQ(envv[0], "X=9");
    EXPECT_STREQ(envv[2], "X=3");
    EXPECT_EQ(envv_set("Z", nullptr), 0);
    EXPECT_EQ(envv_count(), 5);
    EXPECT_STREQ(envv[4], "Z=");
    EXPECT_EQ(envv[5], nullptr);
    free_envv();
    EXPECT_EQ(envv, nullptr);
    EXPECT_EQ(envv_get("X"), nullptr);
    // Setting a name works after free_envv without another init_envv; TearDown then frees this new
    // table.
    EXPECT_EQ(envv_set("N", "v"), 0);
    EXPECT_STREQ(envv_get("N"), "v");
}

TEST_F(EnvvTest, OnlyWholeAssignmentsAreTaken)
{
    const std::string name255(255, 'n'), value255(255, 'v');
    struct Case {
        std::string text;
        int rc;
        const char *name;
        std::string value;
    };
    // Names and values may have up to 255 bytes; one more is refused. Blanks are refused in the
    // name but kept in the value, as are quotes. An empty value or a second = is refused too.
    const Case cases[] = {
        {"A=1", 0, "A", "1"},
        {"A=1 pwd", 0, "A", "1 pwd"},
        {"Q='x y'", 0, "Q", "'x y'"},
        {"A B=1", -1, nullptr, ""},
        {"A\tB=1", -1, nullptr, ""},
        {"=1", -1, nullptr, ""},
        {"E=", -1, "E", ""},
        {"F=1=2", -1, "F", ""},
        {"pwd", -1, nullptr, ""},
        {name255 + "=1", 0, name255.c_str(), "1"},
        {name255 + "n=1", -1, nullptr, ""},
        {"L=" + value255, 0, "L", value255},
        {"M=" + value255 + "v", -1, "M", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(envv_parse_assign(c.text.c_str()), c.rc) << c.text;
        if (!c.name)
            continue;
        const char *got = envv_get(c.name);
        if (c.rc == 0) {
            ASSERT_NE(got, nullptr) << c.text;
            EXPECT_EQ(got, c.value) << c.text;
        } else {
            // E, F and M occur in no accepted row, so an entry found here could only come from the
            // refused text.
            EXPECT_EQ(got, nullptr) << c.text;
        }
    }
}
