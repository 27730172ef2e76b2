// Clocks and deadlines: the realtime clock as seconds and nanoseconds, the
// monotonic clock in ns/us/ms, the uptime, and absolute deadlines for timed
// waits. Re-entrant; any thread.
#pragma once

#include <cstdint>
#include <ctime>

struct os_time {
    int64_t sec;
    uint32_t nsec;  // 0 .. 999,999,999
};

struct os_time_us {
    int64_t sec;
    uint32_t usec;
};

constexpr int64_t OS_TIME_NEVER_SEC = INT64_MAX;

inline bool os_time_is_never(const os_time *t) { return t->sec == OS_TIME_NEVER_SEC; }

void os_clock_get(clockid_t id, os_time *t);
void os_time_get(os_time *t);
int os_time_get_us(os_time_us *t);
// Adds ms; a negative ms (and a time that is already never) gives never.
void os_time_add_ms(os_time *t, int64_t ms);
// Now plus ms on the realtime clock; a negative ms never passes.
void os_time_deadline(struct timespec *out, int32_t ms);
uint64_t os_clock_ns(void);
uint64_t os_clock_us(void);
uint64_t os_clock_ms(void);
// 0 when the uptime can't be read.
uint64_t os_uptime_ms(void);
