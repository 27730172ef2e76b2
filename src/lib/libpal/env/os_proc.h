// Process and thread ids, sleeping, and the host facts of the host identity.
#pragma once

#include <cstddef>
#include <cstdint>

// Both ask the kernel once per thread (per process) and remember the answer;
// a forked child asks anew.
uint32_t os_thread_tid(void);  // kernel id of the calling thread
int os_getpid(void);

// UINT32_MAX sleeps for ever. Else whole seconds first, then the rest in
// microseconds; 0, or -1 when a signal cut the last sleep short.
int os_sleep_ms(uint32_t ms);
// UINT32_MAX sleeps for ever; else the seconds in os_sleep_ms pieces.
int os_sleep(uint32_t sec);
int os_usleep(uint32_t usec);
int os_yield(void);

// gethostname into buf; "none" when that is empty or "(none)". Returns buf.
char *os_hostname(char *buf, size_t size);
// Replaces the C library's gethostname for os_hostname (none restores it).
void os_hostname_source(int (*get)(char *buf, size_t size));
// Realtime seconds minus the uptime; 0 when sysinfo fails.
int64_t os_boot_time(void);
