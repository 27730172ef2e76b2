/*
 * Checks show, set and quit through whole command lines, comparing the printed bytes and the
 * result codes, and then the words offered when show, set and call are completed. Lines run in the
 * fixture's socket context. The log level belongs to the whole process: set changes it and show
 * info reports it, so each test here puts the old one back when it ends. Completion is called
 * directly with a partly typed line.
 */
#include "libsh/libsh_show.h"

#include <gtest/gtest.h>

#include <bit>
#include <memory>
#include <string>
#include <vector>

#include "liblog/log_conf.h"
#include "libpal/tframe/app.h"
#include "libsh_fixture.h"
#include "support/log_capture.h"

using shtest::show_nul;

namespace {

class ShowTest : public shtest::ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        // Kept as a copy, because the tests change the level before TearDown needs it.
        old_level_ = log2_get_level_str(nullptr);
    }
    void TearDown() override
    {
        log2_set_level_str(nullptr, old_level_.c_str());
        ShellTest::TearDown();
    }
    std::string old_level_;
};

// The keys of "key=value" lines, in order.
std::vector<std::string> keys(const std::string &text)
{
    std::vector<std::string> k;
    size_t at = 0, end;
    // A line counts only once its "\r\n" is found, so the NUL that ends the output makes no key. A
    // line without '=' goes in whole.
    while ((end = text.find("\r\n", at)) != std::string::npos) {
        std::string line = text.substr(at, end - at);
        k.push_back(line.substr(0, line.find('=')));
        at = end + 2;
    }
    return k;
}

}  // namespace

TEST_F(ShowTest, ShowListsItsFourItemsForAnyOtherArgumentCount)
{
    const std::string list =
        "Show the status of the program\r\n"
        "show info -- View program running global info\r\n"
        "show memory -- View program memory stats\r\n"
        "show llog -- show last log\r\n"
        "show dvar -- View program Dynamic variable\r\n<0>";
    for (const char *line : {"show", "show a b"}) {
        // Starts at 1 so that the 0 expected below must have come from the command.
        int rc = 1;
        EXPECT_EQ(show_nul(run_out(line, &rc)), list) << line;
        EXPECT_EQ(rc, 0);
    }
    int rc = 1;
    EXPECT_EQ(show_nul(run_out("show memory", &rc)), "<0>");
    EXPECT_EQ(rc, 0);
    // sc asks show for 'config', which does not exist. The failure ends the line, so show info
    // prints nothing and -12 is the result of the whole line.
    EXPECT_EQ(show_nul(run_out("sc; show info", &rc)), "error: The show variable 'config' does not exist\r\n<0>");
    EXPECT_EQ(rc, -12);
}

TEST_F(ShowTest, InfoReportsTheProgramAndTheHost)
{
    // show info prints both values from g_app, so fixed ones give an exact text to look for.
    g_app.app_ver = "1.0.2.0";
    g_app.app_ver_date = "2025-7-12";
    log2_set_level_str(nullptr, "info");
    std::string out = run_out("show info");
    EXPECT_EQ(keys(out), (std::vector<std::string>{"ver", "ver_date", "start_time", "is_root", "log_level",
                                                    "cpu_endian", "os_info", "hw_info", "os_start_time"}));
    // The match stops at the opening quote of start_time, as the time itself differs from run to
    // run.
    EXPECT_NE(out.find("ver=1.0.2.0\r\nver_date=2025-7-12\r\nstart_time='"), std::string::npos) << out;
    EXPECT_NE(out.find("log_level=info\r\n"), std::string::npos);
    std::string endian = std::endian::native == std::endian::big ? "big" : "little";
    EXPECT_NE(out.find("cpu_endian=" + endian + "\r\n"), std::string::npos);
    EXPECT_NE(out.find("is_root=" + std::to_string(geteuid() == 0) + "\r\n"), std::string::npos);
    EXPECT_NE(out.find("os_info='Linux "), std::string::npos) << out;

    // One set shows up in two places, as the level in show info and as a variable in show dvar.
    EXPECT_EQ(run("set log.level dbg"), 0);
    EXPECT_NE(run_out("show info").find("log_level=dbg\r\n"), std::string::npos);
    EXPECT_EQ(show_nul(run_out("show dvar")), "log.level=dbg\r\n<0>");
}

TEST_F(ShowTest, LlogShowsTheLastLogLines)
{
    LogCapture cap;
    LOG2(LOG2_ERR, "mish", "kx-llog-mark\n");
    EXPECT_NE(run_out("show llog").find("kx-llog-mark"), std::string::npos);
}

TEST_F(ShowTest, SetTakesANameAndAValue)
{
    // The level names are taken from the log library, so the expected help follows its list.
    const std::string help = "Set public options\r\nset log.level [" + std::string(log_level_names()) +
                             "] -- Set log output level\r\n<0>";
    struct Case {
        const char *line;
        std::string out;
        int rc;
    };
    // A wrong number of words gives the help text with -1, while -h gives the same text with 0. An
    // unknown name is -12, and a known name with a bad value is -1.
    const Case cases[] = {
        {"set -h", help, 0},
        {"set", help, -1},
        {"set log.level", help, -1},
        {"set log.level info x", help, -1},
        {"set nosuch 1", "error: The set variable 'nosuch' does not exist\r\n<0>", -12},
        {"set log.level loud", "error: invalid param [loud]\r\n\r\n<0>", -1},
        {"set log.level err", "<0>", 0},
    };
    for (const Case &c : cases) {
        int rc = 1;
        EXPECT_EQ(show_nul(run_out(c.line, &rc)), c.out) << c.line;
        EXPECT_EQ(rc, c.rc) << c.line;
    }
    EXPECT_STREQ(log2_get_level_str(nullptr), "err");
}

TEST_F(ShowTest, QuitEndsTheLoopAfterItsLine)
{
    // tcmd would have printed "[]"; two bare NULs show that it never ran.
    EXPECT_EQ(show_nul(run_out("quit; tcmd")), "<0><0>");
    EXPECT_EQ(ctx_.exit_flag, 1);
    EXPECT_TRUE(shtest::calls().empty());
}

TEST_F(ShowTest, ShowSetAndCallCompleteFromTheirRegistries)
{
    struct Case {
        const char *line;
        std::vector<std::string> words;
    };
    // A blank at the end asks for the next word: "show i" narrows to info, but "show info " has
    // nothing to add. After a name, set offers that name's values, so "set log.level c" gives crit
    // and an unknown name gives nothing.
    const Case cases[] = {
        {"show ", {"info", "memory", "llog", "dvar"}},
        {"show i", {"info"}},
        {"show info ", {}},
        {"set ", {"log.level"}},
        {"set log", {"log.level"}},
        {"set log.level c", {"crit"}},
        {"set log.level err ", {}},
        {"set nosuch ", {}},
        {"call ", {"kill", "null", "thread_except", "stack_over", "tlog"}},
        {"call t", {"thread_except", "tlog"}},
        {"call x ", {}},
    };
    // One object serves all rows and is cleared before each, so count and words belong to that row
    // alone.
    auto lc = std::make_unique<lined_completions>();
    for (const Case &c : cases) {
        *lc = lined_completions{};
        libsh_completion_cb(c.line, lc.get());
        EXPECT_EQ(std::vector<std::string>(lc->word, lc->word + lc->count), c.words) << c.line;
    }
    *lc = lined_completions{};
    libsh_completion_cb("set log.level ", lc.get());
    EXPECT_EQ(lc->count, 7);  // every level name
    EXPECT_EQ(lc->word_color[0], LIBSH_COMP_COLOR_PLAIN);
    EXPECT_STREQ(lc->help[0], "");
}
