/*
 * Checks the option table, which ties text keys to variables, and a few small service wrappers.
 * Key=value texts are first kept in the value column of their row; a separate apply step then
 * writes them to the variables, while the direct setter writes at once. The fixture's rows point
 * into its own targets, so a test can look at both sides of each step.
 */
#include "libpal/os/os_opt.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "libpal/env/malloc.h"
#include "support/log_capture.h"

namespace {

// The level starts at -1 so that an untouched target can be told from a stored number. The name is
// owned here and goes back through os_free.
struct Targets {
    int level = -1;
    char *name = nullptr;
    ~Targets() { os_free(name); }
};

class OsOpt : public testing::Test {
protected:
    // Runs before the destructor of the targets. Both may free a name, which works because the
    // target holds a copy of its own.
    void TearDown() override { os_opt_free(table_); }

    Targets t_;
    // The row with a null key ends the table.
    os_opt table_[3] = {
        {"level", &t_.level, OS_OPT_INT, nullptr},
        {"name", &t_.name, 0, nullptr},
        {nullptr, nullptr, 0, nullptr},
    };
};

TEST_F(OsOpt, KeyValueTextsFillRowsAndApplyStoresThem)
{
    // Keys match in either case: LEVEL and Name find the lower-case rows.
    EXPECT_EQ(os_opt_kv_get(table_, "LEVEL=1"), 0);
    EXPECT_EQ(os_opt_kv_get(table_, "level=42"), 0);  // replaces the earlier copy
    EXPECT_EQ(os_opt_kv_get(table_, "Name=a=b"), 0);  // split at the first '='
    EXPECT_STREQ(table_[0].value, "42");
    EXPECT_EQ(t_.level, -1);  // nothing stored before apply
    os_opt_apply(table_);
    EXPECT_EQ(t_.level, 42);
    ASSERT_NE(t_.name, nullptr);
    EXPECT_STREQ(t_.name, "a=b");
    EXPECT_NE(t_.name, table_[1].value);  // the target has its own copy
}

TEST_F(OsOpt, BadTextsAreLoggedAndChangeNothing)
{
    struct Case {
        const char *text;
        const char *log;
    };
    const Case cases[] = {
        {"level", "level syntax error Example: k=v\n"},
        {"colour=red", "unsupported key [colour]\n"},
    };
    for (const Case &c : cases) {
        LogCapture cap;
        EXPECT_EQ(os_opt_kv_get(table_, c.text), -1) << c.text;
        EXPECT_TRUE(cap.contains(c.log)) << cap.text();
        ASSERT_EQ(cap.lines().size(), 1u);
        EXPECT_EQ(cap.lines()[0].level, LOG2_ERR);
    }
    EXPECT_EQ(table_[0].value, nullptr);
    EXPECT_EQ(table_[1].value, nullptr);
}

TEST_F(OsOpt, SetStoresAtOnceAndRefusesUnknownKeys)
{
    EXPECT_EQ(os_opt_kv_set2(table_, "LEVEL", "7"), 0);
    EXPECT_EQ(t_.level, 7);
    // The direct setter logs an unknown key at debug level, not as an error.
    LogCapture cap;
    EXPECT_EQ(os_opt_kv_set2(table_, "colour", "red"), -1);
    EXPECT_TRUE(cap.contains("unsupported key=[colour] val=[red]\n"));
    EXPECT_EQ(cap.lines()[0].level, LOG2_DBG);
}

TEST_F(OsOpt, ListPrintsTheKeysAndEnds)
{
    // Runs in a child process, because listing the keys ends the process with code 0. The expected
    // text is matched against the child's standard error.
    EXPECT_EXIT(os_opt_kv_get(table_, "list"), testing::ExitedWithCode(0),
                "support the following key settings\nlevel\nname\n");
}

int add_args(void *a, void *b, void *data, void *c)
{
    // Each argument gets its own decimal place, so a swapped order shows: 1, 2, 3 and 4 give 1000
    // + 200 + 30 + 4 = 1234.
    return *static_cast<int *>(a) * 1000 + *static_cast<int *>(b) * 100 + *static_cast<int *>(data) * 10 +
           *static_cast<int *>(c);
}

TEST(OsSmallServices, CallbackGetsItsDataThird)
{
    int a = 1, b = 2, data = 3, c = 4;
    os_callback slot = {&data, add_args};
    EXPECT_EQ(os_callback_call(&slot, &a, &b, &c), 1234);
}

TEST(OsSmallServices, SystemSortLeavesTheArray)
{
    int v[] = {3, 1, 2};
    EXPECT_EQ(os_qsort_r(v, 3, sizeof v[0], nullptr, nullptr), 0);
    EXPECT_EQ(v[0], 3);
    EXPECT_EQ(v[2], 2);
}

TEST(OsSmallServices, AccessAndFopenAreTheCLibrarys)
{
    EXPECT_EQ(os_access("/", R_OK), 0);
    EXPECT_EQ(os_access("/no/such/path", F_OK), -1);
    EXPECT_EQ(errno, ENOENT);
    FILE *f = os_fopen2("/no/such/path", "r", 0);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(errno, ENOENT);
    f = os_fopen("/dev/null", "r");
    ASSERT_NE(f, nullptr);
    fclose(f);
}

}  // namespace
