/*
 * Drives run_applet and run_applet_nohelp with probe_main, an applet whose first argument picks
 * how it ends. run() builds the argument vector and chooses the runner, while g_probe collects
 * what hooks, destructors and pool callbacks did. The tests then check the status, the output and
 * the global state a run leaves for the next one. The last two tests end a process on purpose and
 * therefore use gtest's exit assertions.
 */
#include "applets/libap/applet_run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libpal/memory/lbuf.h"
#include "std_capture.h"
#include "support/log_capture.h"

namespace {

// Global because the hooks and the pool callback take no arguments; SetUp clears it before each
// test.
struct Probe {
    int hook_calls;
    int unwound;  // destructors of the applet's frame that ran
    int drops;
    lbuf *pool_seen;
} g_probe;

void count_hook(void) { g_probe.hook_calls++; }
void dying_hook(void)
{
    // Counted first, since the call below does not return.
    g_probe.hook_calls++;
    ap_simple_error_msg_and_die("hook died");
}
void count_drop(void) { g_probe.drops++; }

// The destructor runs on a plain return and also when dying unwinds the stack, so a count of 1
// shows that the applet's frame was properly left.
struct FrameGuard {
    ~FrameGuard() { g_probe.unwound++; }
};

// An applet of the test's own; argv[1] picks what it does.
int probe_main(int argc, char **argv)
{
    FrameGuard guard;
    std::string what = argc > 1 ? argv[1] : "";
    if (what == "print") {
        kxfile_printf(kx_stdout, "out\n");
        return 7;
    }
    if (what == "die")
        ap_error_msg_and_die("bad %s", "thing");
    if (what == "status2") {
        applet_exit_status = 2;
        ap_simple_error_msg_and_die("fatal");
    }
    if (what == "flush") {
        kxfile_printf(kx_stdout, "data");
        // The "flush" word needs a second argument, which is the status to exit with.
        applet_flush_exit(atoi(argv[2]));
    }
    if (what == "usage")
        ap_show_usage();
    if (what == "hook") {
        applet_die_hook = count_hook;
        ap_simple_error_msg_and_die("hooked");
    }
    if (what == "sethook") {
        applet_die_hook = count_hook;
        return 0;
    }
    if (what == "diehook") {
        applet_die_hook = dying_hook;
        ap_simple_error_msg_and_die("first");
    }
    if (what == "quiet") {
        applet_logmode = 0;
        ap_simple_error_msg_and_die("silent");
    }
    if (what == "pool") {
        g_probe.pool_seen = libap_pool_get();
        // Leaves one block in the pool, which the pipeline test counts later.
        EXPECT_NE(lbuf_malloc(g_probe.pool_seen, 64), nullptr);
        return 0;
    }
    return 42;
}

int run(const std::vector<std::string> &args, const char *name = "probe", bool nohelp = false)
{
    // words owns the text that argv points into. It must be complete before data() is taken,
    // because growing the vector would move the strings.
    std::vector<std::string> words = {name};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    // The closing null pointer is part of the vector but not of argc.
    argv.push_back(nullptr);
    int argc = int(words.size());
    return nohelp ? run_applet_nohelp(probe_main, name, argc, argv.data())
                  : run_applet(probe_main, name, argc, argv.data());
}

class AppletRun : public StdCapture {
protected:
    void SetUp() override
    {
        StdCapture::SetUp();
        g_probe = {};
    }
};

TEST_F(AppletRun, EveryWayOutYieldsItsStatus)
{
    struct Case {
        std::vector<std::string> args;
        int want;         // run_applet
        int want_nohelp;  // run_applet_nohelp
        int unwound;      // the applet's frame was entered and left
    };
    // run_applet gives the status the applet died with, cut to 8 bits, so 300 becomes 44.
    // run_applet_nohelp gives 255 for every death in the table and passes plain return values
    // through. Help is recognised only as the whole first argument: "-hx" and a later "--help"
    // reach the applet.
    const Case cases[] = {
        {{"print"}, 7, 7, 1},
        {{"status2"}, 2, 255, 1},
        {{"die"}, 1, 255, 1},  // the stored 2 does not outlive its run
        {{"flush", "3"}, 3, 255, 1},
        {{"flush", "300"}, 300 & 0xff, 255, 1},
        {{"usage"}, 1, 255, 1},
        {{"other"}, 42, 42, 1},
        {{"-h"}, 1, 42, 0},
        {{"--help"}, 1, 42, 0},
        {{"-hx"}, 42, 42, 1},
        {{"x", "--help"}, 42, 42, 1},
        {{}, 42, 42, 1},
    };
    for (const Case &c : cases) {
        std::string label = c.args.empty() ? "(none)" : c.args[0];
        // The second run of each round also adds to the count, so it starts again from zero here.
        g_probe.unwound = 0;
        EXPECT_EQ(run(c.args), c.want) << label;
        EXPECT_EQ(g_probe.unwound, c.unwound) << label;
        EXPECT_EQ(run(c.args, "probe", true), c.want_nohelp) << label;
        EXPECT_EQ(cur_applet_name, std::string("probe"));
    }
}

TEST_F(AppletRun, HelpWritesTheFullTextAndTheExampleToStderr)
{
    struct Case {
        const char *name;
        const char *arg;
    };
    for (Case c : {Case{"cat", "--help"}, Case{"link", "-h"}, Case{"sed", "--help"}}) {
        const ap_usage_row *row = applet_usage_table;
        // The table ends with a row whose name is null; the assertion below stops the test before
        // such a row is used.
        while (row->name && strcmp(row->name, c.name) != 0)
            row++;
        ASSERT_NE(row->name, nullptr) << c.name;
        std::string want = std::string(row->full) + "\n";
        if (row->example)
            want += std::string(row->example) + "\n";

        g_std = {};
        g_probe.unwound = 0;
        // probe_main runs under a borrowed name, so the name alone selects the usage text.
        EXPECT_EQ(run({c.arg}, c.name), 1) << c.name;
        EXPECT_EQ(g_probe.unwound, 0) << c.name;  // the applet never ran
        EXPECT_EQ(g_std.err, want) << c.name;      // already flushed by the runner
        EXPECT_EQ(g_std.out, "") << c.name;
    }
}

TEST_F(AppletRun, AppletWithoutUsageRowGetsOnlyADebugLine)
{
    LogCapture cap;
    EXPECT_EQ(run({"--help"}, "tree"), 1);
    EXPECT_EQ(g_std.err, "");
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_EQ(cap.lines()[0].level, LOG2_DBG);
    EXPECT_EQ(cap.lines()[0].tag, "tag");
    EXPECT_TRUE(cap.contains("no help"));
}

TEST_F(AppletRun, DieHookRunsOnceAndNeverReachesALaterRun)
{
    EXPECT_EQ(run({"hook"}), 1);
    EXPECT_EQ(g_probe.hook_calls, 1);
    EXPECT_EQ(applet_die_hook, nullptr);

    // This run returns normally with count_hook still set. The runner has to clear it, or the
    // "die" and "flush" runs below would raise the count above 1.
    EXPECT_EQ(run({"sethook"}), 0);  // left set by a normal end
    EXPECT_EQ(applet_die_hook, nullptr);
    EXPECT_EQ(run({"die"}), 1);
    EXPECT_EQ(run({"flush", "0"}), 0);
    EXPECT_EQ(g_probe.hook_calls, 1);

    // A hook that dies itself is not called again.
    EXPECT_EQ(run({"diehook"}), 1);
    // One more than before: dying_hook was entered once, and its own death did not call it again.
    EXPECT_EQ(g_probe.hook_calls, 2);
    EXPECT_EQ(g_std.err, "probe: hooked\nprobe: bad thing\nprobe: first\nprobe: hook died\n");
}

TEST_F(AppletRun, MessagesComeBackAfterAnAppletSilencedThemAndDied)
{
    EXPECT_EQ(run({"quiet"}), 1);
    EXPECT_EQ(g_std.err, "");
    EXPECT_EQ(applet_logmode & 1, 1);
    EXPECT_EQ(run({"die"}), 1);
    EXPECT_EQ(g_std.err, "probe: bad thing\n");

    // The text interfaces keep the mode they find and put it back.
    g_std = {};
    // run_applet switched messages back on above; here the caller's 0 must hold during the run and
    // after it.
    applet_logmode = 0;
    EXPECT_EQ(run({"die"}, "sed", true), 255);
    EXPECT_EQ(applet_logmode, 0);
    EXPECT_EQ(g_std.err, "");
}

TEST_F(AppletRun, OutputReachesItsDestinationWhenTheRunEnds)
{
    EXPECT_EQ(run({"print"}), 7);
    EXPECT_EQ(g_std.out, "out\n");
    EXPECT_EQ(run({"flush", "5"}), 5);
    EXPECT_EQ(g_std.out, "out\ndata");
    EXPECT_EQ(run({"die"}), 1);
    // Both streams in order of arrival: the buffered output comes out before the error message.
    EXPECT_EQ(g_std.both, "out\ndataprobe: bad thing\n");
}

TEST_F(AppletRun, PoolGoesAfterAPromptRunAndLastsThroughAPipeline)
{
    ASSERT_EQ(libap_pool_on_free(count_drop), 0);
    // A repeated registration is accepted but adds nothing, as the drop count of 1 after the first
    // run shows.
    ASSERT_EQ(libap_pool_on_free(count_drop), 0);  // once only

    EXPECT_EQ(run({"pool"}), 0);
    EXPECT_NE(g_probe.pool_seen, nullptr);
    EXPECT_EQ(applet_pool, nullptr);
    EXPECT_EQ(g_probe.drops, 1);
    // A new pool is needed here so that the "die" run has something to drop, which brings the
    // count to 2.
    EXPECT_NE(libap_pool_get(), nullptr);  // made again on demand
    EXPECT_EQ(run({"die"}), 1);
    EXPECT_EQ(applet_pool, nullptr);
    EXPECT_EQ(g_probe.drops, 2);

    // Between enter and leave the runs share one pool and none of them frees it, not even the one
    // that dies.
    applets_pool_enter();
    lbuf *pipeline_pool = applet_pool;
    ASSERT_NE(pipeline_pool, nullptr);
    EXPECT_EQ(run({"pool"}), 0);
    EXPECT_EQ(run({"die"}), 1);
    EXPECT_EQ(run({"pool"}), 0);
    EXPECT_EQ(g_probe.pool_seen, pipeline_pool);
    EXPECT_EQ(applet_pool, pipeline_pool);
    // One block from each of the two "pool" runs.
    EXPECT_EQ(lbuf_count(pipeline_pool), 2u);
    EXPECT_EQ(g_probe.drops, 2);
    applets_pool_leave();
    EXPECT_EQ(applet_pool, nullptr);
    EXPECT_EQ(g_probe.drops, 3);

    // The text interfaces keep their cells in the pool across runs.
    EXPECT_EQ(run({"pool"}, "awk", true), 0);
    // run_applet_nohelp leaves the pool in place, and applets_exit is what drops it.
    EXPECT_EQ(applet_pool, g_probe.pool_seen);
    EXPECT_EQ(applets_exit(), 0);
    EXPECT_EQ(applet_pool, nullptr);
    EXPECT_EQ(g_probe.drops, 4);
    // With no pool left, freeing succeeds and calls no callback.
    EXPECT_EQ(libap_pool_free(), 0);
    EXPECT_EQ(g_probe.drops, 4);
}

TEST_F(AppletRun, DieWithoutARunEndsTheProcess)
{
    EXPECT_EXIT(applet_die_jump(), testing::ExitedWithCode(254), "");
}

TEST_F(AppletRun, DieInAForkedChildEndsTheChildWithItsStatus)
{
    // With an exit status set, dying ends the child itself instead of returning from run().
    // std::exit(0) is reached only if that fails, and 0 would not match 111.
    EXPECT_EXIT(
        {
            applet_die_set_exit(111);
            run({"hook"});
            std::exit(0);
        },
        testing::ExitedWithCode(111), "");
}

}  // namespace
