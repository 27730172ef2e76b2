#include "libpal/os/posix/os_panic.h"

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "libpal/tframe/app_frame.h"
#include "support/log_capture.h"

namespace {
void stop_with_42(int) { _exit(42); }
void hook_says_hello(void) { write(2, "panic hook ran\n", 15); }
void no_core_files(void)
{
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
}
}  // namespace

TEST(PanicDeathTest, CrashSignalsEndWith254AfterTheCrashLines)
{
    for (int signo : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) {
        EXPECT_EXIT(
            {
                g_app.app_ver = "1.0.2.0";
                os_panic_set_hook(hook_says_hello);
                os_panic_init();
                raise(signo);
            },
            testing::ExitedWithCode(254), "signo=[0-9]+ (.|\n)*info: os=linux arch=[a-z0-9_]+ ver=1.0.2.0(.|\n)*panic hook ran")
            << signo;
    }
}

TEST(PanicDeathTest, StopSignalCallsTheStopProcedure)
{
    EXPECT_EXIT(
        {
            g_app.user_stop_proc = stop_with_42;
            os_panic_init();
            raise(SIGTERM);
        },
        testing::ExitedWithCode(42), "signo=15 \\[.*\\] call user_stop_proc");
}

TEST(PanicDeathTest, StopSignalWithoutProcedureEndsWith253OnceTheHostIsKnown)
{
    EXPECT_EXIT(
        {
            g_app.exit_on_signal = 1;
            os_panic_init();
            raise(SIGINT);
        },
        testing::ExitedWithCode(253), "signo=2 \\[.*\\] now exit!!");
}

TEST(PanicDeathTest, StopSignalIsSwallowedOnceBeforeTheHostIsKnown)
{
    EXPECT_EXIT(
        {
            no_core_files();
            os_panic_init();
            raise(SIGQUIT);
            write(2, "still here\n", 11);
            raise(SIGQUIT);  // now at its default action
            _exit(0);
        },
        testing::KilledBySignal(SIGQUIT), "still here");
}

TEST(Panic, OtherSignalsAreLoggedAsUnprocessed)
{
    LogCapture cap;
    sig_panic_handler(SIGUSR1);
    EXPECT_TRUE(cap.contains("signo=10 [User defined signal 1] unprocessed\n")) << cap.text();
    EXPECT_STREQ(os_stack_info(), "release no stack info");
}
