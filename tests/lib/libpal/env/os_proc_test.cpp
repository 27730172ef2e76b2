/*
 * Checks the process helpers: ids, host name, sleeping and boot time. The host name comes from a
 * source function that tests can swap, which lets them feed in names and failures the real system
 * would not give. Sleeps that are cut short or do not end run in child processes, where an alarm
 * signal ends them without touching the test program.
 */
#include "libpal/env/os_proc.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "libpal/env/os_clock.h"

namespace {

TEST(OsProc, IdsAreTheKernelOnes)
{
    EXPECT_EQ(os_getpid(), static_cast<int>(getpid()));
    // On Linux the main thread has the process id as its thread id, so this holds only while the
    // test runs on the main thread.
    EXPECT_EQ(os_thread_tid(), static_cast<uint32_t>(getpid()));  // the main thread
    uint32_t other = 0;
    std::thread([&] { other = os_thread_tid(); }).join();
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, os_thread_tid());
}

// The source is a plain function pointer without a context argument, so the fake takes its name
// and result from globals.
const char *g_fake_name;
int g_fake_rc;

int fake_hostname(char *buf, size_t size)
{
    // strncpy writes no terminator when the name fills the buffer, which is what
    // HostnameIsAlwaysTerminated relies on.
    strncpy(buf, g_fake_name, size);
    return g_fake_rc;
}

// Puts the system source back at the end of the scope, also when an ASSERT leaves the test early.
struct HostnameSource {
    HostnameSource() { os_hostname_source(fake_hostname); }
    ~HostnameSource() { os_hostname_source(nullptr); }
};

TEST(OsProc, HostnameFallsBackToNone)
{
    struct Case {
        const char *name;
        int rc;
        const char *want;
    };
    // Only the exact text "(none)" is replaced, so "(none)x" stays. "half" is in the buffer, but
    // the source reports a failure, so it must be dropped.
    const Case cases[] = {
        {"(none)", 0, "none"},
        {"", 0, "none"},
        {"kx-box", 0, "kx-box"},
        {"(none)x", 0, "(none)x"},
        {"half", -1, "none"},
    };
    HostnameSource source;
    for (const Case &c : cases) {
        g_fake_name = c.name;
        g_fake_rc = c.rc;
        char buf[64];
        memset(buf, 'x', sizeof buf);
        EXPECT_EQ(os_hostname(buf, sizeof buf), buf);
        EXPECT_STREQ(buf, c.want) << c.name;
    }
}

TEST(OsProc, HostnameIsAlwaysTerminated)
{
    HostnameSource source;
    g_fake_name = "a-very-long-host-name";
    g_fake_rc = 0;
    // Room for seven characters and the terminator.
    char buf[8];
    os_hostname(buf, sizeof buf);
    EXPECT_STREQ(buf, "a-very-");
}

TEST(OsProc, HostnameWithoutSourceIsTheSystemOne)
{
    char want[256] = "";
    ASSERT_EQ(gethostname(want, sizeof want), 0);
    char buf[256];
    os_hostname(buf, sizeof buf);
    if (want[0] == '\0' || strcmp(want, "(none)") == 0)
        EXPECT_STREQ(buf, "none");
    else
        EXPECT_STREQ(buf, want);
}

TEST(OsProc, SleepLastsAtLeastTheTime)
{
    // 1020 ms crosses a full second, so both the second and the remaining 20 ms have to be slept.
    for (uint32_t ms : {0u, 30u, 1020u}) {
        uint64_t start = os_clock_ms();
        EXPECT_EQ(os_sleep_ms(ms), 0) << ms;
        EXPECT_GE(os_clock_ms() - start, ms) << ms;
    }
    uint64_t start = os_clock_us();
    EXPECT_EQ(os_usleep(2000), 0);
    EXPECT_GE(os_clock_us() - start, 2000u);
    EXPECT_EQ(os_sleep(0), 0);
    EXPECT_EQ(os_yield(), 0);
}

// Does nothing, but a handler must be installed: by default SIGALRM would kill the process instead
// of interrupting the sleep.
void on_alarm(int) {}

TEST(OsProcDeathTest, SleepCutBySignalGivesMinusOne)
{
    EXPECT_EXIT(
        {
            struct sigaction sa = {};
            sa.sa_handler = on_alarm;
            sigaction(SIGALRM, &sa, nullptr);
            alarm(1);
            _exit(os_sleep_ms(5000) == -1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(OsProcDeathTest, AllBitsSetSleepsForEver)
{
    // If the sleep came back early, _exit(0) would run and the test would fail; only death by the
    // alarm passes.
    EXPECT_EXIT(
        {
            alarm(1);
            os_sleep_ms(UINT32_MAX);
            _exit(0);
        },
        testing::KilledBySignal(SIGALRM), "");
    EXPECT_EXIT(
        {
            alarm(1);
            os_sleep(UINT32_MAX);
            _exit(0);
        },
        testing::KilledBySignal(SIGALRM), "");
}

// A sleep of 704 ms would end before the alarm at one second and reach _exit(0).
TEST(OsProcDeathTest, SecondsPastThirtyTwoBitsOfMsStillSleep)
{
    // 4294968 s is 704 ms once cut to 32 bits of milliseconds.
    EXPECT_EXIT(
        {
            alarm(1);
            os_sleep(4294968);
            _exit(0);
        },
        testing::KilledBySignal(SIGALRM), "");
}

TEST(OsProc, BootTimeIsNowMinusUptime)
{
    os_time now;
    os_time_get(&now);
    int64_t boot = os_boot_time();
    int64_t want = now.sec - static_cast<int64_t>(os_uptime_ms() / 1000);
    EXPECT_GT(boot, 0);
    // Both sides are cut to whole seconds and read at slightly different moments, so they may
    // differ by up to 2.
    EXPECT_LE(boot > want ? boot - want : want - boot, 2);
}

}  // namespace
