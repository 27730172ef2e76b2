// Local dates over the C library's calendar conversions, with a 64-bit time
// throughout. Every record is the caller's; no state, no locks.
#pragma once

#include <cstdint>
#include <ctime>

// One moment in local time; year is the full year, month 1-12, wday 0 for
// Sunday, msec the milliseconds of the realtime clock.
struct os_datetime {
    uint16_t year;
    uint16_t month;
    uint16_t wday;
    uint16_t mday;
    uint16_t hour;
    uint16_t min;
    uint16_t sec;
    uint16_t msec;
};

// The local time of sec into out: out, or none when it cannot be converted.
struct tm *os_localtime(int64_t sec, struct tm *out);
// Seconds of tm read as local time (mktime, which normalises tm) / as UTC;
// -1 when it cannot be converted.
int64_t os_mktime(struct tm *tm);
int64_t os_timegm(struct tm *tm);
// Today as (years since 1900 << 16) | (month 0-11 << 8) | day of the month.
uint32_t os_today_packed(void);
// Fills out from the realtime clock in local time; returns the day of week.
int os_local_datetime(os_datetime *out);
