/*
 * Caches the thread and process ids, splits long sleeps into pieces and supplies the host name and
 * boot time. The ids use 0 as the unset mark, and a fork handler resets both in the child.
 * os_sleep runs through os_sleep_ms, and os_hostname calls the installed source or else
 * gethostname.
 */
#include "libpal/env/os_proc.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "libpal/env/os_clock.h"
#include "libpal/string/str_safe.h"

namespace {

using hostname_fn = int (*)(char *buf, size_t size);

std::atomic<hostname_fn> g_hostname_get{nullptr};

[[noreturn]] void sleep_for_ever()
{
    for (;;)
        pause();
}

// The ids, asked of the kernel once (0: not yet); a forked child, whose
// only thread is the one that forked, asks again.
thread_local uint32_t t_tid;
std::atomic<int> g_pid;

void forget_ids(void)
{
    t_tid = 0;
    g_pid.store(0, std::memory_order_relaxed);
}

[[maybe_unused]] const int g_ids_atfork = pthread_atfork(nullptr, nullptr, forget_ids);

}  // namespace

uint32_t os_thread_tid(void)
{
    if (!t_tid)
        t_tid = static_cast<uint32_t>(syscall(SYS_gettid));
    return t_tid;
}

int os_getpid(void)
{
    // Threads racing here at worst ask the kernel twice and store the same pid, so relaxed order
    // is enough.
    int pid = g_pid.load(std::memory_order_relaxed);
    if (!pid) {
        pid = static_cast<int>(getpid());
        g_pid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

int os_sleep_ms(uint32_t ms)
{
    if (ms == UINT32_MAX)
        sleep_for_ever();
    int rc = 0;
    if (ms >= 1000)
        rc = sleep(ms / 1000) == 0 ? 0 : -1;
    if (ms % 1000 != 0)
        rc = usleep((ms % 1000) * 1000);
    return rc;
}

int os_sleep(uint32_t sec)
{
    if (sec == UINT32_MAX)
        sleep_for_ever();
    // Seconds past 32 bits of milliseconds are slept in pieces.
    constexpr uint64_t piece_max = UINT32_MAX - 1;
    uint64_t left = static_cast<uint64_t>(sec) * 1000;
    int rc;
    do {
        // A piece stays below UINT32_MAX, which os_sleep_ms takes as for ever: 4,294,968 seconds
        // are 4,294,968,000 ms, slept as 4,294,967,294 and then 706.
        uint64_t piece = std::min(left, piece_max);
        rc = os_sleep_ms(static_cast<uint32_t>(piece));
        left -= piece;
    } while (rc == 0 && left > 0);
    return rc;
}

int os_usleep(uint32_t usec) { return usleep(usec); }

int os_yield(void) { return sched_yield(); }

char *os_hostname(char *buf, size_t size)
{
    // Loaded once, so the null test and the call see the same pointer even if the source is
    // replaced meanwhile.
    hostname_fn get = g_hostname_get.load();
    int rc = get ? get(buf, size) : gethostname(buf, size);
    // gethostname may leave a truncated name unterminated. The write needs a size of at least 1.
    buf[size - 1] = '\0';
    if (rc != 0 || buf[0] == '\0' || strcmp(buf, "(none)") == 0)
        str_safecopy(buf, size, "none");
    return buf;
}

void os_hostname_source(int (*get)(char *buf, size_t size)) { g_hostname_get.store(get); }

int64_t os_boot_time(void)
{
    struct sysinfo info;
    if (sysinfo(&info) != 0)
        return 0;
    os_time now;
    os_time_get(&now);
    return now.sec - static_cast<int64_t>(info.uptime);
}
