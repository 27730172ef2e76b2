/*
 * Routes stop and crash signals through one handler and does the operating-system part of
 * start-up. os_lib_init raises the limits, seeds the generators and installs the handler. A signal
 * then goes to crash, which logs and either ends the process or leaves it to the kernel for a core
 * file, or to stop, which calls the program's stop procedure or exits. The static words below
 * carry the hook, dump directory and pattern path from the set-up calls to the handler, so they
 * must be filled before a signal arrives.
 */
#include "libpal/os/posix/os_panic.h"

#include <fcntl.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/resource.h>
#include <unistd.h>

#include "liblog/log2.h"
#include "libpal/env/pl_check.h"
#include "libpal/hash/rand.h"
#include "libpal/os/os_console.h"
#include "libpal/os/os_dir3.h"
#include "libpal/os/os_file.h"
#include "libpal/os/os_file5.h"
#include "libpal/os/os_sysinfo.h"
#include "libpal/os/posix/os_system.h"
#include "libpal/string/str_path.h"
#include "libpal/string/str_safe.h"
#include "libpal/tframe/app.h"

namespace {

// A signal added here must also be added to is_crash or is_stop, or the handler merely logs it as
// unprocessed.
constexpr int k_signals[] = {SIGTERM, SIGQUIT, SIGINT, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

constexpr const char *k_core_pattern_file = "/proc/sys/kernel/core_pattern";
constexpr size_t k_pattern_size = 1024;

os_panic_hook_fn g_panic_hook;
char g_dump_dir[4096];
// Decides in crash between ending at once with OS_EXIT_CRASH and returning to the faulting code
// for a core file.
int g_dump_configured;
// Empty means the kernel's own file, k_core_pattern_file.
char g_pattern_file[PL_MAX_PATH];

bool is_crash(int signo)
{
    return signo == SIGSEGV || signo == SIGBUS || signo == SIGILL || signo == SIGFPE || signo == SIGABRT;
}

bool is_stop(int signo) { return signo == SIGINT || signo == SIGQUIT || signo == SIGTERM; }

void set_default(int signo) { signal(signo, SIG_DFL); }

void crash(int signo)
{
    // Done before anything else: if the logging or the hook faults with the same signal, the
    // default action ends the process instead of entering this handler again.
    set_default(signo);
    os_term_restore();
    const char *ver = g_app.app_ver ? g_app.app_ver : "";
    log2_printf(nullptr, LOG2_CRIT | LOG2_NOEXIT | LOG2_RECORD_ONLY, "pal", __FILE__, __LINE__, "sig_panic_handler",
                "[%s]", log2_get_llog(nullptr));
    log2_printf(nullptr, LOG2_CRIT | LOG2_NOEXIT | LOG2_RECORD, "pal", __FILE__, __LINE__, "sig_panic_handler",
                "signo=%d [%s]\n", signo, strsignal(signo));
    log2_printf(nullptr, LOG2_CRIT | LOG2_NOEXIT, "pal", __FILE__, __LINE__, "sig_panic_handler",
                "info: os=%s arch=%s ver=%s\n", os_name(), os_arch_name(), ver);
    if (g_panic_hook)
        g_panic_hook();
    // _exit runs no atexit handlers and flushes no stdio buffers, since after a crash neither can
    // be relied on.
    if (!g_dump_configured)
        _exit(OS_EXIT_CRASH);
    // The fault recurs on return; the kernel then applies the default action
    // and writes the core file through the pattern.
    if (os_mkdirs(g_dump_dir) < 0)
        LOG2(LOG2_DBG | LOG2_ERRNO, "pal", "mkdir [%s] error:", g_dump_dir);
    signal(signo, SIG_IGN);
}

void stop(int signo)
{
    set_default(signo);
    if (g_app.user_stop_proc) {
        log2_printf(nullptr, LOG2_WARN, "pal", __FILE__, __LINE__, "panic_handler",
                    "signo=%d [%s] call user_stop_proc", signo, strsignal(signo));
        os_term_restore();  // the stop procedure ends the process
        g_app.user_stop_proc(signo);
        return;
    }
    // The signal is swallowed this once, but its default action is already back, so a second one
    // of the same number ends the process.
    if (!g_app.exit_on_signal)
        return;
    os_term_restore();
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
    // SA_NODEFER: a second stop signal while the stop procedure runs meets the
    // default action the handler has put back, and ends the process.
    sa.sa_flags = SA_RESTART | SA_NODEFER;
    // The empty mask leaves other signals deliverable while the handler runs, so a crash inside a
    // stop procedure still reaches crash.
    sigemptyset(&sa.sa_mask);
    for (int signo : k_signals)
        sigaction(signo, &sa, nullptr);
    return 0;
}

void os_panic_set_hook(os_panic_hook_fn hook) { g_panic_hook = hook; }

int os_ulimit(int resource)
{
    struct rlimit rl;
    if (getrlimit(resource, &rl) != 0) {
        LOG2(LOG2_ERR | LOG2_ERRNO, "pal", "getrlimit [%d] error:", resource);
        return -1;
    }
    struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
    // Raising the hard limit takes privileges, so an ordinary process usually ends in the fallback
    // below: with soft 1024 and hard 4096, the soft limit becomes 4096.
    if (setrlimit(resource, &unlimited) == 0)
        return 0;
    LOG2(LOG2_VERB, "pal", "rlim.rlim_max=%lld\n", static_cast<long long>(rl.rlim_max));
    rl.rlim_cur = rl.rlim_max;
    if (setrlimit(resource, &rl) == 0)
        return 0;
    LOG2(LOG2_ERR | LOG2_ERRNO, "pal", "setrlimit [%d] error:", resource);
    return -1;
}

int os_limits_init(void)
{
    // The results are dropped on purpose of the contract: a limit that cannot be raised is logged
    // by os_ulimit and start-up goes on.
    os_ulimit(RLIMIT_NOFILE);
    os_ulimit(RLIMIT_FSIZE);
    os_ulimit(RLIMIT_LOCKS);
    os_umask(022);
    return 0;
}

int os_std_fds_init(void)
{
    int rc = 0;
    for (int fd = 0; fd <= 2; fd++) {
        // Only EBADF means the descriptor is closed; with 0 and 2 closed and 1 open, the loop
        // fills 0, passes over 1 and fills 2.
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lower ones are open, so the open takes fd itself.
        int got = open("/dev/null", O_RDWR);
        if (got < 0) {
            rc = -1;
            continue;
        }
        // Happens when a lower descriptor stayed closed because its own open failed: with 0 still
        // closed, the open for 1 returns 0, which is copied to 1 and closed again.
        if (got != fd) {
            dup2(got, fd);
            close(got);
        }
    }
    return rc;
}

int os_lib_init(void)
{
    os_limits_init();
    time_t now = time(nullptr);
    srand(static_cast<unsigned>(now));
    rand_xs_seed(static_cast<uint64_t>(now));
    os_panic_init();
    return 0;
}

int os_lib_exit(void) { return 0; }

int os_socket_init_env(void) { return signal(SIGPIPE, SIG_IGN) == SIG_ERR ? 0 : 1; }

void os_panic_set_core_pattern_file(const char *path)
{
    str_safecopy2(g_pattern_file, sizeof(g_pattern_file), path ? path : "");
}

int os_panic_init_core_dump(const char *dir)
{
    PL_CHECK("pal", dir != nullptr, "dir!=NULL", -1);
    struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
    // Checked before any static word changes, so after a failure crash behaves as it did before
    // the call.
    if (setrlimit(RLIMIT_CORE, &unlimited) != 0) {
        LOG2(LOG2_ERR | LOG2_ERRNO, "pal", "setrlimit error: ");
        return -1;
    }
    str_safecopy(g_dump_dir, sizeof(g_dump_dir), dir);
    char buf[k_pattern_size];
    // A pattern that does not fit (logged by the copy) is not written.
    int cut = str_safecopy(buf, sizeof(buf), dir) || str_safecat(buf, sizeof(buf), "/%e-%p-%t-%c.core");
    LOG2(LOG2_VERB, "pal", "buf=%s\n", buf);
    const char *file = g_pattern_file[0] ? g_pattern_file : k_core_pattern_file;
    // A failed write does not undo the set-up: crashes are still left to the kernel, which then
    // names the core by whatever pattern is in force.
    if (!cut && os_file_save_text(file, buf) != 0)
        LOG2(LOG2_DBG | LOG2_ERRNO, "pal", "write /proc/sys/kernel/core_pattern error:");
    g_dump_configured = 1;
    return 0;
}

int os_painc_set_dump_dir(const char *dir, const char *name)
{
    LOG2(LOG2_VERB, "pal", "[%s][%s]==>\n", dir ? dir : "", name ? name : "");
    if (!os_is_root())
        return -1;
    if (dir && dir[0])
        os_panic_init_core_dump(dir);
    return 0;
}

const char *os_stack_info(void) { return "release no stack info"; }
