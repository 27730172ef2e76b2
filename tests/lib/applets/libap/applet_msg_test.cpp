/*
 * Checks the text of applet error messages and where it goes: standard error, the log, or both.
 * Most tests call a reporting function under a fixed applet name and compare the captured streams
 * with the log lines, which carry no name prefix. The die forms need a running applet to end, so
 * they go through a small wrapper that hands a lambda to the applet runner and returns the exit
 * status.
 */
#include "applets/libap/applet_msg.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "libpal/memory/lbuf.h"
#include "std_capture.h"
#include "support/log_capture.h"

namespace {

// The va_list form takes its error text as an argument instead of from errno, so the tests need a
// variadic function to build the list.
void verror(const char *errtext, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    ap_verror_msg(fmt, ap, errtext);
    va_end(ap);
}

// A run of the named applet whose body is the given statement.
std::function<void()> g_body;
int body_main(int, char **)
{
    g_body();
    return 0;
}
int run_body(const char *name, std::function<void()> body)
{
    // The runner takes a plain function pointer, which cannot carry captures, so the body travels
    // through this global. Only one body can be set at a time: a nested run would replace it.
    g_body = std::move(body);
    char *argv[] = {const_cast<char *>(name), nullptr};
    return run_applet(body_main, name, 1, argv);
}

class AppletMsg : public StdCapture {
protected:
    void SetUp() override
    {
        StdCapture::SetUp();
        saved_name_ = cur_applet_name;
        cur_applet_name = "ls";
    }
    void TearDown() override
    {
        // A test may have pointed the name at a local string, which is already destroyed when this
        // runs.
        cur_applet_name = saved_name_;
        StdCapture::TearDown();
    }
    const char *saved_name_;
};

// Taken from the C library, so the expected lines follow its wording.
const std::string k_enoent = strerror(ENOENT);

TEST_F(AppletMsg, LineIsNameMessageAndErrorText)
{
    struct Case {
        const char *what;
        std::function<void()> report;
        std::string want;
    };
    // errno is set inside each lambda, right before the call that reads it. The plain error case
    // sets ENOENT as well, to show that this form leaves errno out of its line.
    const Case cases[] = {
        {"perror", [] { errno = ENOENT, ap_perror_msg("can't open '%s'", "x"); },
         "ls: can't open 'x': " + k_enoent + "\n"},
        {"perror without errno", [] { errno = 0, ap_perror_msg("can't open '%s'", "x"); }, "ls: can't open 'x'\n"},
        {"simple perror of an empty text", [] { errno = ENOENT, ap_simple_perror_msg(""); },
         "ls: : " + k_enoent + "\n"},
        {"empty format", [] { verror("gone", ""); }, "ls: gone\n"},
        {"error", [] { errno = ENOENT, ap_error_msg("bad %d", 5); }, "ls: bad 5\n"},
        {"simple error keeps %", [] { ap_simple_error_msg("100%s"); }, "ls: 100%s\n"},
    };
    for (const Case &c : cases) {
        g_std = {};
        // A new capture for each case, so exactly one log line is expected every time.
        LogCapture cap;
        c.report();
        EXPECT_EQ(g_std.err, c.want) << c.what;
        ASSERT_EQ(cap.lines().size(), 1u) << c.what;
        EXPECT_EQ(cap.lines()[0].level, LOG2_ERR) << c.what;
        EXPECT_EQ(cap.lines()[0].tag, "tag") << c.what;
        EXPECT_EQ(cap.lines()[0].text, c.want.substr(4)) << c.what;  // without "ls: "
    }
}

TEST_F(AppletMsg, BeforeAnyRunTheLineStartsWithAColon)
{
    cur_applet_name = "";
    ap_simple_error_msg("early");
    EXPECT_EQ(g_std.err, ": early\n");
}

TEST_F(AppletMsg, LinesOfAnyLengthAreWrittenWhole)
{
    LogCapture cap;
    // The whole line is longer than the message by the prefix, the separator, the error text and
    // the newline. Neighbouring lengths such as 66 to 70 and 79 to 81 catch a limit that is off by
    // one byte.
    for (size_t len : {60, 66, 67, 68, 69, 70, 75, 79, 80, 81, 120, 700}) {
        std::string msg(len, 'm');
        g_std = {};
        cap.clear();
        // Set again on each pass, since the calls of the pass before may have changed it.
        errno = ENOENT;
        ap_perror_msg("%s", msg.c_str());
        EXPECT_EQ(g_std.err, "ls: " + msg + ": " + k_enoent + "\n") << len;
        EXPECT_EQ(cap.text(), msg + ": " + k_enoent + "\n") << len;
    }
    std::string long_name(90, 'n');  // the prefix alone overflows the short buffer
    cur_applet_name = long_name.c_str();
    g_std = {};
    verror("why", "%s", "m");
    EXPECT_EQ(g_std.err, long_name + ": m: why\n");
    EXPECT_EQ(lbuf_count(libap_pool_get()), 0u);  // the pool copy is given back
}

TEST_F(AppletMsg, WithLogModeClearOnlyTheLogHearsIt)
{
    LogCapture cap;
    applet_logmode = 0;
    ap_error_msg("quiet %s", "please");
    EXPECT_EQ(g_std.err, "");
    EXPECT_EQ(cap.text(), "quiet please\n");
}

TEST_F(AppletMsg, BufferedOutputComesOutBeforeTheMessage)
{
    // Neither stream is flushed by the test, so the order in the joint capture shows that the
    // message call does it.
    kxfile_printf(kx_stdout, "listed\n");
    kxfile_printf(kx_stderr, "warned\n");
    ap_simple_error_msg("failed");
    EXPECT_EQ(g_std.both, "listed\nwarned\nls: failed\n");
}

TEST_F(AppletMsg, DieFormsReportAndEndTheRun)
{
    struct Case {
        const char *what;
        std::function<void()> die;
        std::string want;
    };
    const Case cases[] = {
        {"error", [] { ap_error_msg_and_die("no %s", "way"); }, "cp: no way\n"},
        {"simple error", [] { ap_simple_error_msg_and_die("stop"); }, "cp: stop\n"},
        {"perror", [] { errno = ENOENT, ap_perror_msg_and_die("can't stat '%s'", "a"); },
         "cp: can't stat 'a': " + k_enoent + "\n"},
        {"simple perror", [] { errno = ENOENT, ap_simple_perror_msg_and_die("b"); }, "cp: b: " + k_enoent + "\n"},
        {"no memory", [] { applet_die_no_memory(); }, "cp: out of memory\n"},
    };
    for (const Case &c : cases) {
        g_std = {};
        // The status 1 comes from the die. The print after it would show up in the joint capture
        // if a die form ever returned to its caller.
        EXPECT_EQ(run_body("cp", [&] {
                      c.die();
                      kxfile_printf(kx_stdout, "not reached");
                  }),
                  1)
            << c.what;
        EXPECT_EQ(g_std.both, c.want) << c.what;
    }
}

}  // namespace
