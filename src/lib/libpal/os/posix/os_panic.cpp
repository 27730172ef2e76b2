#include "libpal/os/posix/os_panic.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "liblog/log2.h"
#include "libpal/os/os_sysinfo.h"
#include "libpal/tframe/app_frame.h"

namespace {

constexpr int k_signals[] = {SIGTERM, SIGQUIT, SIGINT, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

os_panic_hook_fn g_panic_hook;

bool is_crash(int signo)
{
    return signo == SIGSEGV || signo == SIGBUS || signo == SIGILL || signo == SIGFPE || signo == SIGABRT;
}

bool is_stop(int signo) { return signo == SIGINT || signo == SIGQUIT || signo == SIGTERM; }

void set_default(int signo) { signal(signo, SIG_DFL); }

void crash(int signo)
{
    set_default(signo);
    const char *ver = g_app.app_ver ? g_app.app_ver : "";
    LOG2(LOG2_CRIT | LOG2_NOEXIT | LOG2_RECORD_ONLY, "pal", "[%s]", log2_get_llog(nullptr));
    LOG2(LOG2_CRIT | LOG2_NOEXIT | LOG2_RECORD, "pal", "signo=%d [%s]\n", signo, strsignal(signo));
    LOG2(LOG2_CRIT | LOG2_NOEXIT, "pal", "info: os=%s arch=%s ver=%s\n", os_name(), os_arch_name(), ver);
    if (g_panic_hook)
        g_panic_hook();
    _exit(OS_EXIT_CRASH);
}

void stop(int signo)
{
    set_default(signo);
    if (g_app.user_stop_proc) {
        log2_printf(nullptr, LOG2_WARN, "pal", __FILE__, __LINE__, "panic_handler",
                    "signo=%d [%s] call user_stop_proc", signo, strsignal(signo));
        g_app.user_stop_proc(signo);
        return;
    }
    if (!g_app.exit_on_signal)
        return;
    LOG2(LOG2_WARN, "pal", "signo=%d [%s] now exit!!", signo, strsignal(signo));
    exit(OS_EXIT_STOP);
}

}  // namespace

void sig_panic_handler(int signo)
{
    if (is_crash(signo))
        crash(signo);
    else if (is_stop(signo))
        stop(signo);
    else
        LOG2(LOG2_WARN, "pal", "signo=%d [%s] unprocessed\n", signo, strsignal(signo));
}

int os_panic_init(void)
{
    struct sigaction sa = {};
    sa.sa_handler = sig_panic_handler;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (int signo : k_signals)
        sigaction(signo, &sa, nullptr);
    return 0;
}

void os_panic_set_hook(os_panic_hook_fn hook) { g_panic_hook = hook; }

const char *os_stack_info(void) { return "release no stack info"; }
