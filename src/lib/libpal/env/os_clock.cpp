/*
 * Reads the system clocks and works out absolute deadlines. Clock reads go through os_clock_get,
 * which copies a timespec into an os_time; the microsecond and millisecond monotonic values are
 * divided down from the nanosecond one. A deadline is the realtime clock plus a span, and a time
 * that is never stays so in the timespec.
 */
#include "libpal/env/os_clock.h"

#include <sys/sysinfo.h>

#include <limits>

void os_clock_get(clockid_t id, os_time *t)
{
    struct timespec ts;
    clock_gettime(id, &ts);
    t->sec = static_cast<int64_t>(ts.tv_sec);
    t->nsec = static_cast<uint32_t>(ts.tv_nsec);
}

void os_time_get(os_time *t) { os_clock_get(CLOCK_REALTIME, t); }

int os_time_get_us(os_time_us *t)
{
    os_time now;
    os_time_get(&now);
    t->sec = now.sec;
    t->usec = now.nsec / 1000;
    return 1;
}

void os_time_add_ms(os_time *t, int64_t ms)
{
    // A sum past the largest second is as good as never.
    if (ms < 0 || os_time_is_never(t) || t->sec > OS_TIME_NEVER_SEC - 1 - ms / 1000) {
        t->sec = OS_TIME_NEVER_SEC;
        t->nsec = 0;
        return;
    }
    // The sum stays below two seconds of nanoseconds, which fits 32 bits, so one carry is enough:
    // 999 ms plus 999,999,999 ns is 1,998,999,999, stored as 998,999,999 with one second carried.
    uint32_t n = static_cast<uint32_t>(ms % 1000) * 1000000u + t->nsec;
    if (n >= 1000000000u) {
        t->nsec = n - 1000000000u;
        t->sec += 1;
    } else {
        t->nsec = n;
    }
    t->sec += ms / 1000;
}

void os_time_deadline(struct timespec *out, int32_t ms)
{
    os_time t;
    os_time_get(&t);
    os_time_add_ms(&t, ms);
    if (os_time_is_never(&t)) {
        out->tv_sec = std::numeric_limits<time_t>::max();
        out->tv_nsec = 0;
        return;
    }
    out->tv_sec = static_cast<time_t>(t.sec);
    out->tv_nsec = static_cast<long>(t.nsec);
}

uint64_t os_clock_ns(void)
{
    os_time t;
    os_clock_get(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.sec) * 1000000000u + t.nsec;
}

uint64_t os_clock_us(void) { return os_clock_ns() / 1000; }

uint64_t os_clock_ms(void) { return os_clock_ns() / 1000000; }

uint64_t os_uptime_ms(void)
{
    struct sysinfo info;
    if (sysinfo(&info) != 0)
        return 0;
    return static_cast<uint64_t>(info.uptime) * 1000;
}
