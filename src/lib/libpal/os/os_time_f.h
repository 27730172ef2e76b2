// Calendar times as text, in nine forms:
//   0 Y-M-D h:m:s   1 + .ms   2 + .us   3 + .ns
//   4 h:m:s         5 h:m:s.ms
//   6 YMDhms (14 digits)   7 + ms   8 + us
// Text goes into the caller's buffer with the strict formatter: a buffer that
// is too small gets the empty text. The _static forms write into process-wide
// buffers (not re-entrant).
//
// Parsing reads type 0 and the compact type 6 back; a field missing from the
// text reads as 0. Named dates: "today", "last_week", "last_mon" (30 days)
// and "last_year" (365 days) before now.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "libpal/env/os_clock.h"

char *os_get_time_type2(const struct tm *tm, uint32_t nsec, int type, char *buf, size_t size);
char *os_get_time_type(const os_time *t, int type, char *buf, size_t size);
char *os_get_time_type_utc(const os_time *t, int type, char *buf, size_t size);
char *os_get_time_type_static(const os_time *t, int type);
char *os_time_now_str(int type, char *buf, size_t size);
char *os_time_now_str_static(int type);
// Type 0 in local time; "0000-00-00 00:00:00" when the conversion fails.
char *os_time_sec_str(int64_t sec, char *buf, size_t size);
char *os_time_sec_str_static(int64_t sec);
// "%d.%06u" seconds and microseconds since start_us of the monotonic clock.
char *os_time_elapsed_str(uint64_t start_us, char *buf, size_t size);

// tm (cleared by the caller) from text of type 0 or 6: 0, or -1 for any
// other type.
int os_time_str_parse(const char *text, int type, struct tm *tm);
// Seconds of the text read as local time / as UTC; 0 for a refused type.
int64_t os_time_str_to_sec(const char *text, int type);
int64_t os_time_str_to_sec0(const char *text);
int64_t os_time_str_to_utc(const char *text, int type);
// "%04d-%02d-%02d" of the local date the named span before now, or
// "0000-00-00" when it cannot be converted; another name leaves buf as it
// was. Returns buf.
char *os_date_by_name(const char *name, char *buf, size_t size);
