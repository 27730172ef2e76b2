/*
 * Checks the start and shutdown of the library. Each test body runs in a child, because starting
 * changes signal handlers, the umask and the global g_app for the whole process; the parent
 * compares the exit status and the printed text.
 */
#include "libpal/libpal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "liblog/log_conf.h"
#include "libpal/env/tid_name.h"
#include "libpal/os/os_sysinfo.h"
#include "libpal/tframe/app.h"
#include "libpal/vfile/kxopen.h"
#include "support/child_run.h"

namespace {

bool ignored(int signo)
{
    // With a null second argument sigaction only reads the current setting.
    struct sigaction sa;
    sigaction(signo, nullptr, &sa);
    return sa.sa_handler == SIG_IGN;
}

bool handled(int signo)
{
    struct sigaction sa;
    sigaction(signo, nullptr, &sa);
    return sa.sa_handler != SIG_IGN && sa.sa_handler != SIG_DFL;
}

}  // namespace

TEST(PlInit, StartsTheLayersAndFillsTheHostIdentity)
{
    ChildResult r = run_in_child([] {
        setenv("KX_LOG_LEVEL", "warn", 1);
        pl_init();
        // The mask can be read through umask only by setting another one, hence the 0.
        mode_t old = umask(0);
        printf("level=%s umask=%03o pipe=%d segv=%d term=%d\n", log2_get_level_str(nullptr), (unsigned)old,
               ignored(SIGPIPE), handled(SIGSEGV), handled(SIGTERM));
        printf("%s %s %d %d host=%d boot=%d exit=%d\n", g_app.os_name, g_app.arch_name, g_app.os_id, g_app.arch_id,
               g_app.host_name[0] != 0, g_app.boot_id > 0, g_app.exit_on_signal);
        // stdout and kx_stdout buffer separately, so each is flushed before the other writes, or
        // the lines could arrive in another order.
        fflush(stdout);
        kxfile_printf(kx_stdout, "stream\n");
        kxfile_flush(kx_stdout);
        pl_init();  // started: nothing again
        pl_exit();
        pl_exit();
        LOG2(LOG2_ERR, "t", "after the shutdown\n");
        printf("%s\n", g_app.os_name);  // the identity stays
        return 0;
    });
    EXPECT_EQ(r.status, 0);
    char want[128];
    snprintf(want, sizeof want, "linux %s 2 %d host=1 boot=1 exit=1\n", os_arch_name(), os_arch_id());
    EXPECT_EQ(r.out, std::string("level=warn umask=022 pipe=1 segv=1 term=1\n") + want + "stream\nlinux\n");
    EXPECT_EQ(r.err, "");
}

TEST(PlInit, StartAgainAfterShutdownRunsTheWholeStart)
{
    ChildResult r = run_in_child([] {
        pl_init();
        pl_exit();
        // Undoing two effects of the first start shows that the second one sets them again.
        signal(SIGTERM, SIG_DFL);
        g_app.exit_on_signal = 0;
        pl_init();
        printf("term=%d exit=%d\n", handled(SIGTERM), g_app.exit_on_signal);
        fflush(stdout);
        kxfile_printf(kx_stdout, "stream\n");
        kxfile_flush(kx_stdout);
        return 0;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "term=1 exit=1\nstream\n");
}
