#include "libpal/os/posix/os_localtime.h"

#include "libpal/env/os_clock.h"

struct tm *os_localtime(int64_t sec, struct tm *out)
{
    time_t t = static_cast<time_t>(sec);
    return localtime_r(&t, out);
}

int64_t os_mktime(struct tm *tm) { return static_cast<int64_t>(mktime(tm)); }

int64_t os_timegm(struct tm *tm) { return static_cast<int64_t>(timegm(tm)); }

uint32_t os_today_packed(void)
{
    os_time now;
    os_time_get(&now);
    struct tm tm = {};
    if (!os_localtime(now.sec, &tm))
        return 0;
    return static_cast<uint32_t>(tm.tm_year) << 16 | static_cast<uint32_t>(tm.tm_mon) << 8 |
           static_cast<uint32_t>(tm.tm_mday);
}

int os_local_datetime(os_datetime *out)
{
    os_time now;
    os_time_get(&now);
    struct tm tm = {};
    os_localtime(now.sec, &tm);
    out->year = static_cast<uint16_t>(tm.tm_year + 1900);
    out->month = static_cast<uint16_t>(tm.tm_mon + 1);
    out->wday = static_cast<uint16_t>(tm.tm_wday);
    out->mday = static_cast<uint16_t>(tm.tm_mday);
    out->hour = static_cast<uint16_t>(tm.tm_hour);
    out->min = static_cast<uint16_t>(tm.tm_min);
    out->sec = static_cast<uint16_t>(tm.tm_sec);
    out->msec = static_cast<uint16_t>(now.nsec / 1000000);
    return tm.tm_wday;
}
