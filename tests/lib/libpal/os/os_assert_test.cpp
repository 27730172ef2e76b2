/*
 * Checks the soft check, which logs and returns, and the hard one, which ends the process.
 */
#include "libpal/env/pl_check.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace {
int checked(const int *p)
{
    // The macro returns -7 from checked() itself, so a null p is not dereferenced below.
    PL_CHECK("tst", p != nullptr, "p!=NULL", -7);
    return *p;
}
}  // namespace

TEST(Assert, SoftCheckLogsTheExpressionAndTheStackLineThenReturns)
{
    LogCapture cap;
    EXPECT_EQ(checked(nullptr), -7);
    ASSERT_EQ(cap.lines().size(), 2u);
    EXPECT_EQ(cap.lines()[0].text, "expr[p!=NULL]: assert failed\n");
    EXPECT_EQ(cap.lines()[0].level, LOG2_ERR);
    EXPECT_EQ(cap.lines()[0].tag, "tst");
    EXPECT_EQ(cap.lines()[1].text, "[release no stack info]\n");

    int v = 3;
    cap.clear();
    EXPECT_EQ(checked(&v), 3);
    EXPECT_TRUE(cap.lines().empty());
}

TEST(AssertDeathTest, HardCheckEndsThroughTheCrashRoadWith254)
{
    // Runs in a child process, so the test program survives. Brackets and plus are escaped as
    // regex operators.
    EXPECT_EXIT(PL_ASSERT("tst", 1 + 1 == 3, "1+1==3"), testing::ExitedWithCode(254),
                "expr\\[1\\+1==3\\]: assert failed(.|\n)*signo=11 (.|\n)*info: os=linux arch=");
}
