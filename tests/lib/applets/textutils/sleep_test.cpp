// sleep: the usage, bad numbers, a short sleep, and the sleep without end,
// which only a signal ends (run in a child, ended by its pid).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "tool_run.h"

namespace {

class Sleep : public StdCapture {};

double seconds_of(const std::function<void()> &body)
{
    timespec a, b;
    clock_gettime(CLOCK_MONOTONIC, &a);
    body();
    clock_gettime(CLOCK_MONOTONIC, &b);
    return double(b.tv_sec - a.tv_sec) + double(b.tv_nsec - a.tv_nsec) / 1e9;
}

TEST_F(Sleep, SecondsUsageAndBadNumbers)
{
    ToolResult r{};
    double took = seconds_of([&] { r = run_tool(sleep_main, {"sleep", "1"}); });
    EXPECT_EQ(r.status, 0);
    EXPECT_GE(took, 0.95);
    check_cases(sleep_main, {
        {{"sleep", "--", "0"}, "", "", 0},
        {{"sleep", "0", "ignored"}, "", "", 0},
        {{"sleep"}, "", "", 1, "Wait SECONDS seconds"},
        {{"sleep", "1.5"}, "", "", 1, "invalid number '1.5'"},
        {{"sleep", "4294967296"}, "", "", 1, "invalid number"},
    });
}

TEST_F(Sleep, ForeverUntilInterrupted)
{
    for (const char *arg : {"infinity", "INF", "4294967295"}) {
        SCOPED_TRACE(arg);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            alarm(20);  // never outlives the test
            char name[] = "sleep";
            std::string a = arg;
            char *argv[] = {name, a.data(), nullptr};
            _exit(run_applet(sleep_main, "sleep", 2, argv));
        }
        usleep(1200 * 1000);
        int status;
        ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0);  // still asleep
        kill(pid, SIGINT);
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 130);
    }
}

}  // namespace
