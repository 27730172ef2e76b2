// Thread-name registry: one process-wide table from kernel thread ids to the
// names threads give themselves, for log lines and crash reports. A name is
// stored as "name_xxxx", xxxx a tag of four hex digits from the time of
// registration; a thread only names, looks up and removes itself.
//
// The registry is created on first use. Its mutex guards the tree; the log
// calls os_thread_name_get while it holds its own mutex, so the registry never
// asks for the log's mutex while it holds its own (a line logged from inside
// it shows the bare thread id). Any thread may call these at any time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libpal/env/os_clock.h"

// 0 when the registry exists (or now does), -1 when it can't be created; a
// failed creation is not tried again until os_thread_name_exit.
int os_thread_name_init(void);
// Frees every entry; the next use starts an empty registry. Safe to repeat.
void os_thread_name_exit(void);
// Names the calling thread, replacing an earlier name; 0, or -1 when the
// registry is not ready. A stored form over 63 characters is stored empty.
int os_thread_name_set(const char *name);
// "name_xxxx_tid", or "tid" when the thread has no entry; an overflowing
// rendering leaves buf empty. Returns buf.
char *os_thread_name_get(char *buf, size_t size);
// 1 while the calling thread holds the registry's mutex.
int os_thread_name_locked(void);
// Removes the calling thread's entry, if any; 0.
int os_thread_name_del(void);
// The tag of a name registered at time t: crc16 from 0 over the seconds (8
// bytes) and nanoseconds (4 bytes) big-endian, then 4 zero bytes.
uint16_t os_thread_name_tag(const os_time *t);
