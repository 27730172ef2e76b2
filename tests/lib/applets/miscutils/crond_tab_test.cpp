/*
 * Checks how crontab text becomes a list of jobs. cron_parse_field turns one time field into an
 * array of 0 and 1 marks, and cron_read_tab applies it to whole files, where shell and path
 * settings, continued lines, comments and a line limit come in. The fixture's read writes the text
 * to a file named after the user and returns the resulting list as a vector. Marks are compared as
 * comma-separated positions, and parse errors through the captured error text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "applets/libap/applet_tokline.h"
#include "applets/miscutils/crond.h"
#include "lib/applets/libap/applet_body.h"
#include "lib/applets/libap/std_capture.h"
#include "support/temp_dir.h"

namespace {

// Names are three letters long and packed without separators, so a name's value is its offset
// divided by 3: "mar" starts at 6 and gives 2.
constexpr char k_months[] = "janfebmaraprmayjunjulaugsepoctnovdec";
constexpr char k_days[] = "sunmontuewedthufrisat";

// The marked positions, as "0,15,30".
std::string marks(const uint8_t *flags, int size)
{
    std::string out;
    for (int i = 0; i < size; i++) {
        // Marks must be exactly 0 or 1; another value turns the whole result into a text that no
        // case expects.
        if (flags[i] > 1)
            return "bad flag value";
        if (flags[i])
            out += (out.empty() ? "" : ",") + std::to_string(i);
    }
    return out;
}

// Lists from up to but not including size: all(1, 4) gives "1,2,3".
std::string all(int from, int size)
{
    std::string out;
    for (int i = from; i < size; i++)
        out += (out.empty() ? "" : ",") + std::to_string(i);
    return out;
}

class CronTab : public StdCapture {
protected:
    // The pool stays for the whole test, as in a pipeline.
    void SetUp() override
    {
        StdCapture::SetUp();
        // Entered after the base setup and left before the base teardown, which frees the pool.
        // The lines that read returns are used after run_body has ended and depend on this outer
        // hold.
        applets_pool_enter();
    }
    void TearDown() override
    {
        applets_pool_leave();
        StdCapture::TearDown();
    }
    // The crontab text read as the file of user.
    std::vector<cron_line *> read(const std::string &text, const char *user = "alice")
    {
        std::string path = dir_.write(user, text);
        std::vector<cron_line *> lines;
        run_body("crond", [&] {
            tokline_parser *p = tokline_open(path.c_str());
            ASSERT_NE(p, nullptr);
            cron_file *file = cron_read_tab(user, p);
            // The parser is closed before the list is walked, so the lines must not point into its
            // buffer.
            tokline_close(p);
            EXPECT_STREQ(file->user, user);
            for (cron_line *l = file->lines; l; l = l->next)
                lines.push_back(l);
        });
        return lines;
    }
    TempDir dir_;
};

TEST_F(CronTab, FieldsMarkStepsRangesAndNames)
{
    struct Case {
        const char *text;
        int size, offset;
        const char *names;
        std::string want;
        bool error;
    };
    const Case cases[] = {
        {"*/15", 60, 0, nullptr, "0,15,30,45", false},
        {"5-10/2", 60, 0, nullptr, "5,7,9", false},
        {"1,3,7-9", 60, 0, nullptr, "1,3,7,8,9", false},
        {"22-2", 24, 0, nullptr, "0,1,2,22,23", false},
        {"*", 32, 0, nullptr, all(0, 32), false},
        {"1-31", 32, 0, nullptr, all(1, 32), false},
        {"mon-fri", 7, 0, k_days, "1,2,3,4,5", false},
        {"SUN,Sat", 7, 0, k_days, "0,6", false},
        {"fri-mon", 7, 0, k_days, "0,1,5,6", false},
        {"jan,MAR-may", 12, -1, k_months, "0,2,3,4", false},
        {"1,12", 12, -1, k_months, "0,11", false},
        {"*/5", 12, -1, k_months, "0,5,10", false},
        {"10/3", 60, 0, nullptr, "10", false},
        // values that are never reached mark everything and are errors
        {"7", 7, 0, k_days, all(0, 7), true},
        {"75", 60, 0, nullptr, all(0, 60), true},
        {"13", 12, -1, k_months, all(0, 12), true},
        // the marks before the error stay
        {"1,x", 60, 0, nullptr, "1", true},
        {"2,,3", 60, 0, nullptr, "2", true},
        {"4,", 60, 0, nullptr, "4", true},
        {"0", 12, -1, k_months, "", true},
        {"0-3", 12, -1, k_months, "", true},
        {"january", 12, -1, k_months, "", true},
        {"ja", 12, -1, k_months, "", true},
        {"xyz", 12, -1, k_months, "", true},
        {"mon", 60, 0, nullptr, "", true},
        {"*/0", 60, 0, nullptr, "", true},
        {"*/x", 60, 0, nullptr, "", true},
        {"*-5", 60, 0, nullptr, all(0, 60), true},
        {"5-", 60, 0, nullptr, "", true},
        {"-5", 60, 0, nullptr, "", true},
        {"99999999999999999999", 60, 0, nullptr, "", true},
        {"1-99999999999", 24, 0, nullptr, "", true},
        {"", 60, 0, nullptr, "", true},
        {"5 ", 60, 0, nullptr, "5", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Sized for the largest field. For smaller ones the tail past c.size must stay zero, which
        // catches a wrap at the wrong place.
        uint8_t flags[60] = {};
        int rc = 0;
        g_std = {};
        run_body("crond", [&] { rc = cron_parse_field("alice", flags, c.size, c.offset, c.names, c.text); });
        EXPECT_EQ(marks(flags, c.size), c.want);
        EXPECT_EQ(marks(flags + c.size, 60 - c.size), "") << "written past the field";
        EXPECT_EQ(rc, c.error ? -1 : 0);
        // The message quotes the whole field, not just the part that failed: "1,x" is reported in
        // full although its 1 was accepted and stays marked.
        EXPECT_EQ(flushed_err(), c.error ? "crond: user alice: parse error at " + std::string(c.text) + "\n" : "");
    }
}

TEST_F(CronTab, OneRestrictedDayFieldDecidesAlone)
{
    struct Case {
        const char *mday, *dow;
        std::string want_mday, want_dow;
    };
    // When just one day field has all its positions marked, it is cleared so that the other
    // decides; when both are full or both restricted, they stay. Fullness is judged by the marks
    // and not by the star: "0-6" fills all seven weekdays and is cleared, while "1-31" leaves
    // position 0 of 32 unmarked and is kept.
    const Case cases[] = {
        {"1", "mon", "1", "1"},  // the first of the month and every Monday
        {"*", "mon", "", "1"},
        {"1", "*", "1", ""},
        {"1-31", "*", all(1, 32), ""},  // a list leaves day 0 out: restricted
        {"*", "*", all(0, 32), all(0, 7)},
        {"*/2", "0-6", "0,2,4,6,8,10,12,14,16,18,20,22,24,26,28,30", ""},
        {"15", "7", "15", ""},  // 7 marks every day (and is an error)
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mday) + " " + c.dow);
        std::vector<cron_line *> lines = read(std::string("0 0 ") + c.mday + " * " + c.dow + " job\n");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(marks(lines[0]->mday, 32), c.want_mday);
        EXPECT_EQ(marks(lines[0]->dow, 7), c.want_dow);
    }
}

TEST_F(CronTab, LinesSetShellAndPathForTheJobsBelow)
{
    std::vector<cron_line *> lines = read("# a comment line\n"
                                          "MAILTO=root\n"
                                          "  1  2  3 4 5   echo  a\tb   # the rest is a comment\n"
                                          "SHELL=/bin/ash\n"
                                          "*/10 * * * * echo '#' ; \\\n"
                                          "  date\n"
                                          "\n"
                                          "PATH=/opt/bin:/bin\n"
                                          "0 12 * jan-mar sun two\n"
                                          "1 2 3 4 five fields\n"
                                          "too few\n"
                                          "SHELL=/bin/bash\n");
    // Settings, blank lines, the comment and "too few" produce no job. A setting applies only to
    // jobs below it, so the last SHELL line reaches none and the first job has neither shell nor
    // path.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_STREQ(lines[0]->command, "echo  a\tb");
    EXPECT_EQ(lines[0]->shell, nullptr);
    EXPECT_EQ(lines[0]->path, nullptr);
    EXPECT_EQ(marks(lines[0]->min, 60), "1");
    EXPECT_EQ(marks(lines[0]->hour, 24), "2");
    EXPECT_EQ(marks(lines[0]->mday, 32), "3");
    // Months are stored from 0, so the 4 in the text is marked at position 3; the day of the month
    // keeps its own number.
    EXPECT_EQ(marks(lines[0]->mon, 12), "3");
    EXPECT_EQ(marks(lines[0]->dow, 7), "5");
    // '#' ends the line even inside quotes; the continued line is gone with it
    EXPECT_STREQ(lines[1]->command, "echo '");
    EXPECT_STREQ(lines[1]->shell, "/bin/ash");
    EXPECT_EQ(lines[1]->path, nullptr);
    EXPECT_STREQ(lines[2]->command, "two");
    // A PATH line leaves the earlier SHELL in force, so this job carries both.
    EXPECT_STREQ(lines[2]->shell, "/bin/ash");
    EXPECT_STREQ(lines[2]->path, "/opt/bin:/bin");
    EXPECT_EQ(marks(lines[2]->mon, 12), "0,1,2");
    // "five" is no day name: the line stays, with the error reported
    EXPECT_STREQ(lines[3]->command, "fields");
    EXPECT_EQ(marks(lines[3]->dow, 7), "");
    EXPECT_EQ(flushed_err(), "crond: user alice: parse error at five\n");
    for (cron_line *l : lines)
        EXPECT_EQ(l->pid, 0);
}

TEST_F(CronTab, ContinuedLinesJoin)
{
    std::vector<cron_line *> lines = read("*/10 * * * * echo a \\\n  b\n");
    ASSERT_EQ(lines.size(), 1u);
    // The backslash and the line end vanish but the blanks around them stay: one before the
    // backslash and two leading the next line make three.
    EXPECT_STREQ(lines[0]->command, "echo a   b");
}

TEST_F(CronTab, LineCountIsLimitedExceptForRoot)
{
    std::string text;
    for (int i = 0; i < 300; i++)
        text += "* * * * * job " + std::to_string(i) + "\n";
    // Jobs beyond the 255th are dropped with a single message, and those already read are kept.
    EXPECT_EQ(read(text).size(), 255u);
    EXPECT_EQ(flushed_err(), "crond: user alice: too many lines\n");
    g_std = {};
    EXPECT_EQ(read(text, "root").size(), 300u);
    EXPECT_EQ(flushed_err(), "");
    // the count used up is reported even when nothing follows
    g_std = {};
    // The cut leaves jobs 0 to 254 whole, followed by five stars without a command. That is no
    // 256th job, yet the limit is still reported.
    EXPECT_EQ(read(text.substr(0, text.find("job 255"))).size(), 255u);
    EXPECT_EQ(flushed_err(), "crond: user alice: too many lines\n");
}

TEST_F(CronTab, BinaryAndBadTextIsReportedAndTheRestLoads)
{
    using namespace std::string_literals;
    // The s suffix keeps the embedded zero bytes, which would otherwise end the string. The
    // literal is split after \x7f because the E that follows would be read as another hex digit.
    std::string text = "\x7f" "ELF\x02\x01\x01\0\0\0\xff\xfe * * * *\n"s;
    text += "\0\0\0\0\0\0\n"s;
    text += "\x80\x81 \xc3\xa9 *\t* * \x01\x02\x03\n";
    text += "99 * * * * out of range\n";
    text += "* * * * * good\n";
    std::vector<cron_line *> lines = read(text);
    // The first line has only five tokens and the second none, so neither becomes a job. The third
    // has six and loads in spite of its unreadable fields.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_STREQ(lines[1]->command, "out of range");
    // 99 is never reached while marking, so all the minutes end up marked; the error is reported
    // and the job stays in the list.
    EXPECT_EQ(marks(lines[1]->min, 60), all(0, 60));
    EXPECT_STREQ(lines[2]->command, "good");
    std::string err = flushed_err();
    EXPECT_NE(err.find("crond: user alice: parse error at \x80\x81\n"), std::string::npos) << err;
    EXPECT_NE(err.find("crond: user alice: parse error at 99\n"), std::string::npos) << err;
}

}  // namespace
