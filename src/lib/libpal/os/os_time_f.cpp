/*
 * Turns times into text and text back into times. The formatting calls break a time into fields,
 * in local time or UTC, and meet in os_get_time_type2, which picks a row of k_forms by type
 * number. Parsing goes through os_time_str_parse, which fills a struct tm that the callers convert
 * as local time or UTC. The static variants keep their text in three shared buffers, so a result
 * lasts until the next call that uses the same buffer.
 */
#include "libpal/os/os_time_f.h"

#include <cstdio>
#include <cstring>

#include "libpal/env/log2_entry.h"
#include "libpal/env/pl_check.h"
#include "libpal/os/posix/os_localtime.h"
#include "libpal/string/str_num.h"
#include "libpal/string/str_safe.h"

namespace {

struct time_form {
    const char *fmt;
    bool date;      // starts with year, month and day
    uint32_t unit;  // nanoseconds per unit of the fraction; 0: none
};

// The row index is the public type number, so rows must keep their order and new ones go at the
// end.
constexpr time_form k_forms[] = {
    {"%04d-%02d-%02d %02d:%02d:%02d", true, 0},
    {"%04d-%02d-%02d %02d:%02d:%02d.%03d", true, 1000000},
    {"%04d-%02d-%02d %02d:%02d:%02d.%06d", true, 1000},
    {"%04d-%02d-%02d %02d:%02d:%02d.%09d", true, 1},
    {"%02d:%02d:%02d", false, 0},
    {"%02d:%02d:%02d.%03d", false, 1000000},
    {"%04d%02d%02d%02d%02d%02d", true, 0},
    {"%04d%02d%02d%02d%02d%02d%03d", true, 1000000},
    {"%04d%02d%02d%02d%02d%02d%06d", true, 1000},
};
constexpr int k_form_count = static_cast<int>(sizeof k_forms / sizeof k_forms[0]);

using convert_fn = struct tm *(*)(const time_t *sec, struct tm *out);

char *format_time(const os_time *t, int type, char *buf, size_t size, convert_fn convert)
{
    // Emptied first, so a failed conversion or an invalid type gives the empty text; buf needs
    // room for at least one byte.
    buf[0] = '\0';
    time_t sec = static_cast<time_t>(t->sec);
    struct tm tm;
    if (!convert(&sec, &tm))
        return buf;
    return os_get_time_type2(&tm, t->nsec, type, buf, size);
}

char g_time_static[64];
char g_now_static[64];
// Type 0 text takes 19 characters and a terminator for four-digit years.
char g_sec_static[24];

}  // namespace

char *os_get_time_type2(const struct tm *tm, uint32_t nsec, int type, char *buf, size_t size)
{
    // buf is left as it was, so a direct caller must have set it beforehand.
    if (type < 0 || type >= k_form_count) {
        LOG2(LOG2_ERR, "pal", "invalid type=%d", type);
        return buf;
    }
    const time_form &f = k_forms[type];
    // The fraction is cut, not rounded, so it cannot carry into the seconds: 123456789 ns gives
    // 123 for type 1 and 123456 for type 2.
    int frac = f.unit ? static_cast<int>(nsec / f.unit) : 0;
    // Forms without a fraction ignore the trailing value.
    if (f.date)
        str_sprintf_s(buf, size, f.fmt, tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday, tm->tm_hour, tm->tm_min,
                      tm->tm_sec, frac);
    else
        str_sprintf_s(buf, size, f.fmt, tm->tm_hour, tm->tm_min, tm->tm_sec, frac);
    return buf;
}

char *os_get_time_type(const os_time *t, int type, char *buf, size_t size)
{
    return format_time(t, type, buf, size, localtime_r);
}

char *os_get_time_type_utc(const os_time *t, int type, char *buf, size_t size)
{
    return format_time(t, type, buf, size, gmtime_r);
}

char *os_get_time_type_static(const os_time *t, int type)
{
    return os_get_time_type(t, type, g_time_static, sizeof g_time_static);
}

char *os_time_now_str(int type, char *buf, size_t size)
{
    os_time now;
    os_time_get(&now);
    return os_get_time_type(&now, type, buf, size);
}

char *os_time_now_str_static(int type) { return os_time_now_str(type, g_now_static, sizeof g_now_static); }

char *os_time_sec_str(int64_t sec, char *buf, size_t size)
{
    time_t s = static_cast<time_t>(sec);
    struct tm tm;
    if (!localtime_r(&s, &tm)) {
        str_safecopy(buf, size, "0000-00-00 00:00:00");
        return buf;
    }
    return os_get_time_type2(&tm, 0, 0, buf, size);
}

char *os_time_sec_str_static(int64_t sec) { return os_time_sec_str(sec, g_sec_static, sizeof g_sec_static); }

char *os_time_elapsed_str(uint64_t start_us, char *buf, size_t size)
{
    // start_us must be an earlier os_clock_us reading, or the unsigned difference wraps. 2000045
    // us gives "2.000045".
    uint64_t us = os_clock_us() - start_us;
    str_sprintf_s(buf, size, "%d.%06u", static_cast<int>(us / 1000000), static_cast<unsigned>(us % 1000000));
    return buf;
}

namespace {

// One piece of the compact form: at most len characters from pos, none when
// the text ends before pos.
int compact_piece(const char *text, size_t text_len, size_t pos, size_t len)
{
    if (pos >= text_len)
        return 0;
    // The piece is copied out so that the number stops at the field's end instead of running into
    // the next digits. With the terminator, len may be at most 7; the callers ask for 4 or 2.
    char piece[8];
    str_safecopy2(piece, (text_len - pos < len ? text_len - pos : len) + 1, text + pos);
    return str_atoi(piece);
}

struct date_name {
    const char *name;
    int64_t back;  // seconds before now
};

// Spans of 7, 30 and 365 days of 86400 seconds, not calendar steps.
constexpr date_name k_date_names[] = {
    {"today", 0},
    {"last_week", 604800},
    {"last_mon", 2592000},
    {"last_year", 31536000},
};

}  // namespace

int os_time_str_parse(const char *text, int type, struct tm *tm)
{
    PL_CHECK("pal", text != nullptr && tm != nullptr, "text!=NULL && tm!=NULL", -1);
    if (type == 0) {
        // Fields that sscanf does not reach keep their old value, which is why the caller clears
        // tm. The count of matches is not looked at, so 0 only says that the type was accepted.
        sscanf(text, "%d-%d-%d %d:%d:%d", &tm->tm_year, &tm->tm_mon, &tm->tm_mday, &tm->tm_hour, &tm->tm_min,
               &tm->tm_sec);
    } else if (type == 6) {
        // Text after the 14th character is ignored. "20240305" gives n = 8, so the year is 2024,
        // the month 3, the day 5 and the time 0:0:0.
        size_t n = strnlen(text, 14);
        tm->tm_year = compact_piece(text, n, 0, 4);
        tm->tm_mon = compact_piece(text, n, 4, 2);
        tm->tm_mday = compact_piece(text, n, 6, 2);
        tm->tm_hour = compact_piece(text, n, 8, 2);
        tm->tm_min = compact_piece(text, n, 10, 2);
        tm->tm_sec = compact_piece(text, n, 12, 2);
    } else {
        return -1;
    }
    // struct tm counts years from 1900 and months from 0, so 2024 and 3 become 124 and 2.
    tm->tm_year -= 1900;
    tm->tm_mon -= 1;
    // A negative value lets the local conversion work out whether summer time applies.
    tm->tm_isdst = -1;
    return 0;
}

int64_t os_time_str_to_sec(const char *text, int type)
{
    struct tm tm = {};
    if (os_time_str_parse(text, type, &tm) != 0)
        return 0;
    return os_mktime(&tm);
}

int64_t os_time_str_to_sec0(const char *text) { return os_time_str_to_sec(text, 0); }

// Differs from os_time_str_to_sec only in the final conversion: in a zone two hours ahead of UTC,
// the same text gives 7200 more here.
int64_t os_time_str_to_utc(const char *text, int type)
{
    struct tm tm = {};
    if (os_time_str_parse(text, type, &tm) != 0)
        return 0;
    return os_timegm(&tm);
}

char *os_date_by_name(const char *name, char *buf, size_t size)
{
    if (!name)
        return buf;
    // Names must match exactly, in lower case. On 31 July "last_mon" gives 1 July, 30 days back.
    for (const date_name &d : k_date_names) {
        if (strcmp(name, d.name) != 0)
            continue;
        os_time now;
        os_time_get(&now);
        struct tm tm = {};
        if (!os_localtime(now.sec - d.back, &tm))
            str_safecopy(buf, size, "0000-00-00");
        else
            str_sprintf_s(buf, size, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
        return buf;
    }
    return buf;
}
