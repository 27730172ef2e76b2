/*
 * Checks the two tables that translate between the library's negative error codes and errno
 * values. Known values must translate without a log line; unknown ones must give a fallback and
 * one warning. Several codes share an errno and the reverse, so a round trip can end on another
 * value, and the tests pin down where it settles. LogCapture gathers the log lines, and is how a
 * real result is told from a fallback.
 */
#include "libpal/comm/posix/verror.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "support/log_capture.h"

TEST(Verror, VerrToPosixGivesTheTableValueSilently)
{
    struct Case {
        int verr;
        int eno;
    } cases[] = {
        {0, 0},           {-1, EPERM},          {-2, EINVAL},        {-12, ENOSYS},
        {-37, EOPNOTSUPP}, {-445, EOPNOTSUPP},  {-38, EPERM},        {-40, ETIMEDOUT},
        {-121, ENOMEDIUM}, {-252, ENXIO},       {-258, ENXIO},       {-304, ENODATA},
        {-405, ENONET},   {-466, EPROTO},       {-608, ENOEXEC},
    };
    LogCapture cap;
    for (const Case &c : cases)
        EXPECT_EQ(verr_2_posix(c.verr), c.eno) << c.verr;
    EXPECT_TRUE(cap.lines().empty());
}

TEST(Verror, VerrToPosixOfACodeWithoutARowWarnsAndGivesEperm)
{
    for (int verr : {-999, -15, 203}) {
        // A new capture for each value, so the single expected line belongs to this call.
        LogCapture cap;
        EXPECT_EQ(verr_2_posix(verr), EPERM);
        ASSERT_EQ(cap.lines().size(), 1u);
        EXPECT_EQ(cap.lines()[0].text, "unkown verrno = " + std::to_string(verr) + "\n");
        EXPECT_EQ(cap.lines()[0].level, LOG2_WARN);
        EXPECT_EQ(cap.lines()[0].tag, "pal");
    }
}

TEST(Verror, OsVerrGetGivesTheTableValueSilently)
{
    struct Case {
        int eno;
        int verr;
    } cases[] = {
        {0, 0},          {EPERM, -38},     {EACCES, -38},    {ENOENT, -102},  {ENODEV, -102},
        {EINVAL, -2},    {EDOM, -2},       {ERANGE, -2},     {ECHILD, -50},   {ETIMEDOUT, -40},
        {EOPNOTSUPP, -37}, {ERESTART, -39}, {EBADFD, -4},    {EOVERFLOW, -42}, {EDQUOT, -152},
        {EIO, -250},     {ENXIO, -258},    {ECANCELED, -14},
    };
    LogCapture cap;
    for (const Case &c : cases)
        EXPECT_EQ(os_verr_get(c.eno), c.verr) << c.eno;
    EXPECT_TRUE(cap.lines().empty());
}

TEST(Verror, OsVerrGetOfAValueWithoutARowWarnsAndGivesMinusOne)
{
    for (int eno : {ENOTBLK, 9999, -5}) {
        LogCapture cap;
        EXPECT_EQ(os_verr_get(eno), -1);
        ASSERT_EQ(cap.lines().size(), 1u);
        EXPECT_EQ(cap.lines()[0].text, "unkown eno=" + std::to_string(eno) + "\n");
        EXPECT_EQ(cap.lines()[0].level, LOG2_WARN);
    }
}

// Tables may merge values: EACCES gives -38, and -38 gives EPERM, not EACCES. A new row must still
// lead back to the same code after one more step.
TEST(Verror, RoundTripsAreNotInversesButSettleAfterOneStep)
{
    struct Case {
        int eno;
        int verr;
        int back;
    } cases[] = {
        {EACCES, -38, EPERM},   {ENODEV, -102, ENOENT}, {EDOM, -2, EINVAL},
        {ECHILD, -50, ESRCH},   {ENFILE, -106, EMFILE}, {EDQUOT, -152, ENOSPC},
        {EOPNOTSUPP, -37, EOPNOTSUPP},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(os_verr_get(c.eno), c.verr) << c.eno;
        EXPECT_EQ(verr_2_posix(c.verr), c.back) << c.eno;
    }
    EXPECT_EQ(os_verr_get(verr_2_posix(-445)), -37);
    EXPECT_EQ(os_verr_get(verr_2_posix(-252)), -258);

    // Every errno the reverse table knows leads to a code whose errno leads
    // back to the same code.
    LogCapture cap;
    for (int eno = 1; eno < 200; ++eno) {
        int verr = os_verr_get(eno);
        // -1 is the fallback for an errno without a row, so those are passed over.
        if (verr == -1)
            continue;
        EXPECT_EQ(os_verr_get(verr_2_posix(verr)), verr) << eno;
    }
    // Every code the forward table knows gives an errno the reverse table knows.
    int known = 0;
    // Stops at -2, so the row for -1 is not part of the count of 70.
    for (int verr = -1000; verr < -1; ++verr) {
        cap.clear();
        int eno = verr_2_posix(verr);
        // Only the warning shows that a row is absent, because EPERM is also the proper result for
        // codes such as -38. The capture is therefore cleared before each call.
        if (!cap.lines().empty())
            continue;
        ++known;
        int back = os_verr_get(eno);
        EXPECT_NE(back, -1) << verr;
        EXPECT_EQ(verr_2_posix(back), eno) << verr;
    }
    // Adding or removing a row in the scanned range changes this number.
    EXPECT_EQ(known, 70);
}

TEST(Verror, OsSetVerrStoresTheErrnoAndReturnsIt)
{
    struct Case {
        int verr;
        int eno;
    } cases[] = {{-2, EINVAL}, {-102, ENOENT}, {0, 0}, {-1, EPERM}};
    for (const Case &c : cases) {
        // A value no row yields, so a call that left errno alone would be noticed, even for code
        // 0, which must store 0.
        errno = 12345;
        EXPECT_EQ(os_set_verr(c.verr), c.eno);
        EXPECT_EQ(errno, c.eno);
        errno = 12345;
        EXPECT_EQ(os_set_verr2(c.verr), c.eno);
        EXPECT_EQ(errno, c.eno);
    }
    LogCapture cap;
    EXPECT_EQ(os_set_verr(-999), EPERM);
    EXPECT_EQ(errno, EPERM);
    EXPECT_TRUE(cap.contains("unkown verrno = -999\n"));
}
