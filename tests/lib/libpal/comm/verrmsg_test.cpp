/*
 * Checks that the error message table is well formed, that a code turns into its text or a logged
 * fallback, and that an errp record keeps place, code and text through set, suffix and copy. The
 * Errp tests build on the table: a record without text of its own takes the message of its code.
 * LogCapture collects the log lines written while it is in scope, so where it is opened decides
 * which calls are checked for logging.
 */
#include "libpal/comm/verrmsg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "support/log_capture.h"

TEST(VerrMsg, TableHasItsRowsWithDistinctCodesAndEndsWithNone)
{
    // The count leaves out the end row: index 259 is readable and holds a null msg. This is an
    // ASSERT because the lines below index the table with the count.
    ASSERT_EQ(g_verr_msg_count, 259);
    EXPECT_EQ(g_verr_msgs[g_verr_msg_count].msg, nullptr);
    EXPECT_STREQ(g_verr_msgs[0].msg, "Success.");
    EXPECT_EQ(g_verr_msgs[g_verr_msg_count - 1].code, -902);
    std::set<int> codes;
    for (int i = 0; i < g_verr_msg_count; ++i) {
        ASSERT_NE(g_verr_msgs[i].msg, nullptr) << i;
        // insert() gives second == false for a code already in the set, so a duplicate fails here
        // and prints its code.
        EXPECT_TRUE(codes.insert(g_verr_msgs[i].code).second) << g_verr_msgs[i].code;
    }
}

TEST(VerrMsg, Verr2strGivesTheExactMessageOfEachGroup)
{
    struct Case {
        int code;
        const char *want;
    } cases[] = {
        {0, "Success."},
        {-1, "General failure - DON'T USE THIS!!!."},
        {-40, "Timeout."},
        {-57, "Encountered a '-' during conversion to an unsigned value."},
        {-99, "Something is missing."},
        {-122, "The type of media was not recognized. Not formatted?."},
        {-159, "Symbolic link not allowed."},
        {203, "Directory read failed to retrieve the extra data which was requested."},
        {-234, "Internal error: Supposedly unreachable default case in a switch."},
        {-258, "Device i/o: No such device or address."},
        {-308, "Expected write pipe, got a read pipe instead."},
        {-373, "The lock validator detected an existing deadlock. The deadlock was not caused by the current "
               "operation, but existed already."},
        {-438, "Attempted socket operation with a non-socket handle. (This includes closed handles.)."},
        {-460, "Too many references: can't splice."},
        {-467, "Incomplete packet was submitted by guest."},
        {-619, "Code signing error."},
        {-902, "An account is restricted in a certain way."},
    };
    LogCapture cap;
    for (const Case &c : cases)
        EXPECT_STREQ(verr2str(c.code), c.want) << c.code;
    // A code with a row must not log; one capture spans all the lookups above.
    EXPECT_TRUE(cap.lines().empty());
}

TEST(VerrMsg, Verr2strOfACodeWithoutARowLogsAtDbgAndGivesInvalidErrorCode)
{
    struct Case {
        int code;
        // The hex part is the code as 32-bit two's complement: -15 is 2^32 - 15, which prints as
        // 0xfffffff1.
        const char *line;
    } cases[] = {
        {-15, "Invalid errno=-15 (0xfffffff1)\n"},
        {-94, "Invalid errno=-94 (0xffffffa2)\n"},
        {-463, "Invalid errno=-463 (0xfffffe31)\n"},
        {1, "Invalid errno=1 (0x1)\n"},
    };
    for (const Case &c : cases) {
        // A new capture for each case, so that the size of 1 counts the lines of this lookup
        // alone.
        LogCapture cap;
        EXPECT_STREQ(verr2str(c.code), "Invalid error code");
        ASSERT_EQ(cap.lines().size(), 1u) << c.code;
        EXPECT_EQ(cap.lines()[0].text, c.line);
        EXPECT_EQ(cap.lines()[0].level, LOG2_DBG);
        EXPECT_EQ(cap.lines()[0].tag, "pal");
    }
}

TEST(Errp, SetFillsTheRecordAndStrFallsBackToTheMessageOfTheCode)
{
    errp e;
    // Fills the record with junk first, so the empty text below can only come from errp_set, which
    // has to write the terminator even when the format is null.
    memset(&e, 'x', sizeof(e));
    errp_set(&e, "a.cpp", 12, "fn", -102, nullptr);
    EXPECT_STREQ(e.file, "a.cpp");
    EXPECT_STREQ(e.func, "fn");
    EXPECT_EQ(e.line, 12);
    EXPECT_EQ(e.code, -102);
    EXPECT_STREQ(e.text, "");
    EXPECT_STREQ(errp_str(&e), "File not found.");

    // The macro takes no place arguments; the function it records is the one it is expanded in,
    // hence the comparison with __func__.
    ERRP_SET(&e, -2, "bad name [%s] at %d", "q", 7);
    EXPECT_EQ(e.code, -2);
    EXPECT_STREQ(e.func, __func__);
    EXPECT_STREQ(errp_str(&e), "bad name [q] at 7");

    // Both fallbacks in a row: the record has no text, and -15 has no row in the table, so
    // errp_str ends in the logged miss of verr2str.
    errp_set(&e, "b.cpp", 1, "g", -15, nullptr);
    LogCapture cap;
    EXPECT_STREQ(errp_str(&e), "Invalid error code");
    EXPECT_TRUE(cap.contains("Invalid errno=-15 (0xfffffff1)\n"));

    // A null record is accepted by both setters. There is nothing to compare; the test passes if
    // the calls return.
    errp_set(nullptr, "a.cpp", 1, "fn", -2, "ignored %d", 1);
    errp_set2(nullptr, "a.cpp", 1, "fn", -2, "sfx", "ignored %d", 1);
}

TEST(Errp, SetCutsALongTextAt4095CharactersSilently)
{
    std::string big(5000, 'a');
    errp e;
    LogCapture cap;
    // 4095 characters and the terminator take 4096 bytes. The cut is part of the contract and
    // leaves no log line, unlike the append in errp_set2.
    errp_set(&e, "a.cpp", 1, "fn", -1, "%s", big.c_str());
    EXPECT_EQ(strlen(e.text), 4095u);
    EXPECT_TRUE(cap.lines().empty());
}

TEST(Errp, Set2AppendsABlankUnlessPresentThenTheSuffix)
{
    // The text holds 4095 characters. 4093 plus the blank and a one-letter suffix fill it exactly,
    // and one character more no longer fits.
    struct Case {
        std::string text;
        const char *suffix;
        std::string want;
        bool logged;
    } cases[] = {
        {"open failed", "(ro)", "open failed (ro)", false},
        {"open failed ", "(ro)", "open failed (ro)", false},
        {"", "(ro)", " (ro)", false},
        {std::string(4093, 'a'), "b", std::string(4093, 'a') + " b", false},
        // The blank fits, the suffix does not: the strict append empties the text.
        {std::string(4094, 'a'), "b", "", true},
        // The cut text leaves no room for the blank; nothing is appended after that.
        {std::string(5000, 'a'), "b", "", true},
    };
    for (const Case &c : cases) {
        errp e;
        LogCapture cap;
        errp_set2(&e, "a.cpp", 3, "fn", -37, c.suffix, "%s", c.text.c_str());
        EXPECT_EQ(e.text, c.want) << c.text.size();
        EXPECT_EQ(e.code, -37);
        EXPECT_EQ(cap.contains("need_size="), c.logged) << c.text.size();
    }
}

TEST(Errp, CopyTakesEveryFieldAndLeavesASelfCopyAlone)
{
    errp src;
    errp_set(&src, "s.cpp", 40, "sf", -40, "took %d ms", 300);
    errp dst;
    // The old text is longer than the new one, so a copy that missed the terminator would leave
    // its tail visible.
    errp_set(&dst, "d.cpp", 1, "df", -2, "old text that is longer");
    errp_copy(&dst, &src);
    EXPECT_STREQ(dst.file, "s.cpp");
    EXPECT_STREQ(dst.func, "sf");
    EXPECT_EQ(dst.line, 40);
    EXPECT_EQ(dst.code, -40);
    EXPECT_STREQ(dst.text, "took 300 ms");

    std::string full(4095, 'z');
    // A text of the full length shows that the copy has no smaller limit than the setter.
    errp_set(&src, "s.cpp", 41, "sf", -8, "%s", full.c_str());
    errp_copy(&dst, &src);
    EXPECT_EQ(dst.text, full);

    errp before = src;
    errp_copy(&src, &src);
    // Compares the whole record, including the bytes after the terminator of the text.
    EXPECT_EQ(memcmp(&before, &src, sizeof(src)), 0);
}
