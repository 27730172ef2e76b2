/*
 * Checks that var_int_check returns a value within its limits unchanged and replaces others with
 * the fix, logging one warning if the variable has a name.
 */
#include "libpal/utils/var_chk.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

TEST(VarChk, ValuesOutsideTheLimitsBecomeTheFix)
{
    struct Case {
        int value;
        const char *name;
        int min, max, fix, want;
        const char *log;
    };
    // With max 0, below min, there is no upper limit, so 1000000 passes. A null name still gets
    // the fix, but silently.
    const Case cases[] = {
        {0, "connect_timeout", 1, 600, 6, 6, "[connect_timeout]=0 < min=1 fix=6"},
        {601, "connect_timeout", 1, 600, 6, 6, "[connect_timeout]=601 > max=600 fix=6"},
        {5, "connect_timeout", 1, 600, 6, 5, nullptr},
        {1000000, "read_timeout", 1, 0, 15, 1000000, nullptr},
        {-5, nullptr, 1, 600, 15, 15, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        LogCapture cap;
        EXPECT_EQ(var_int_check(c.value, c.name, c.min, c.max, c.fix), c.want);
        if (c.log) {
            ASSERT_EQ(cap.lines().size(), 1u);
            EXPECT_EQ(cap.lines()[0].level, LOG2_WARN);
            EXPECT_TRUE(cap.contains(c.log));
        } else {
            EXPECT_TRUE(cap.lines().empty());
        }
    }
}
