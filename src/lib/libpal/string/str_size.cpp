/*
 * Turns durations, byte counts, speeds and counts into short texts, and reads size texts back into
 * bytes. Both writers that take seconds start from split_secs, which bounds the input before it
 * becomes an integer. The duration and hour texts are gathered in a local buffer and then copied
 * strictly, so the caller gets the whole text or an empty one. Writers that print a floating-point
 * value hold a c_numeric_scope while formatting; str_size_str builds its decimal from integers and
 * needs none.
 */
#include "libpal/string/str_size.h"

#include <locale.h>

#include <cstdlib>
#include <cstring>

#include "libpal/string/str_num.h"
#include "libpal/string/str_safe.h"

// Order matters: the parser takes the first row that matches the start of the remaining suffix, so
// "kB" must stand before "k". Otherwise "10kB" would be read as k and then b, 10 * 1024 * 512
// instead of 10000.
const str_size_unit g_str_size_units[] = {
    {"c", 1},
    {"w", 2},
    {"b", 512},
    {"kB", 1000},
    {"kD", 1000},
    {"k", 1024},
    {"KB", 1000},
    {"KD", 1000},
    {"K", 1024},
    {"MB", 1000000},
    {"MD", 1000000},
    {"M", 1048576},
    {"GB", 1000000000},
    {"GD", 1000000000},
    {"G", 1073741824},
    {"TB", 1000000000000},
    {"T", 1099511627776},
    {"PB", 1000000000000000},
    {"P", 1125899906842624},
    {nullptr, 0},
};

namespace {

constexpr size_t k_size_text_max = 256;
// The first value too large for uint64_t; converting a double at or above it is undefined.
constexpr double k_two_64 = 18446744073709551616.0;
// Seconds are cut below this so that they fit a signed 64-bit integer.
constexpr double k_secs_max = 9.2e18;
constexpr char k_units[] = "KMGTPEZY";

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

// The first n characters of s equal suffix (n its length), ignoring case.
bool suffix_at(const char *s, const char *suffix, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (!s[i] || lower(s[i]) != lower(suffix[i]))
            return false;
    return true;
}

const char *plural(long long n) { return n >= 2 ? "s" : ""; }

// Whole seconds and the fraction of x, with x taken as 0 when negative or
// not a number.
int64_t split_secs(double x, double *frac)
{
    // Written as a negated test so that NaN, which fails the comparison, also becomes 0; the upper
    // cut below takes care of infinity.
    if (!(x >= 0))
        x = 0;
    if (x > k_secs_max)
        x = k_secs_max;
    int64_t s = (int64_t)x;
    *frac = x - (double)s;
    return s;
}

}  // namespace

char *str_duration_str(double secs, char *buf, size_t size)
{
    c_numeric_scope c_loc;
    double frac;
    long long s = split_secs(secs, &frac);
    char text[256] = "";
    if (s >= 86400) {
        strcat_printf2(text, sizeof text, "%lld day%s ", s / 86400, plural(s / 86400));
        s %= 86400;
    }
    if (s >= 3600) {
        strcat_printf2(text, sizeof text, "%lld hour%s ", s / 3600, plural(s / 3600));
        s %= 3600;
    }
    // Seconds appear only when less than a minute remains: 3725 gives "1 hour 2 minutes", 3605
    // gives "1 hour 5.000 seconds".
    if (s >= 60) {
        strcat_printf2(text, sizeof text, "%lld minute%s", s / 60, plural(s / 60));
    } else {
        double v = (double)s + frac;
        strcat_printf2(text, sizeof text, "%0.3f second%s", v, v > 1.0 ? "s" : "");
    }
    str_sprintf_s(buf, size, "%s", text);
    return buf;
}

char *str_clock_str(double secs, char *buf, size_t size)
{
    // Must be alive before the seconds are formatted: the fraction is found by its '.', and a
    // locale with a decimal comma would lose it.
    c_numeric_scope c_loc;
    double frac;
    long long s = split_secs(secs, &frac);
    long long days = 0;
    int hours = 0, mins = 0;
    if (s >= 86400) {
        days = s / 86400;
        s %= 86400;
    }
    if (s >= 3600) {
        hours = (int)(s / 3600);
        s %= 3600;
    }
    if (s >= 60) {
        mins = (int)(s / 60);
        s %= 60;
    }
    char sec_text[16];
    str_sprintf_s2(sec_text, sizeof sec_text, "%.3f", (double)s + frac);
    const char *dot = strchr(sec_text, '.');
    const char *fraction = dot ? dot : "";
    // Once there are days, the hours are printed even when 0, so the field after the underscore is
    // always hours: 93784.5 gives "1_02:03:04.500".
    if (days)
        str_sprintf_s(buf, size, "%lld_%02d:%02d:%02d%s", days, hours, mins, (int)s, fraction);
    else if (!hours)
        str_sprintf_s(buf, size, "%02d:%02d%s", mins, (int)s, fraction);
    else
        str_sprintf_s(buf, size, "%02d:%02d:%02d%s", hours, mins, (int)s, fraction);
    return buf;
}

char *str_hours_str(uint64_t hours, char *buf, size_t size)
{
    struct span {
        uint64_t hours;
        const char *name;
    };
    // Largest span first, as each row divides what the one before left. A year counts 365 days and
    // a month 30, so 8700 hours give "12 months 2 days 12 hours ", with the blank at the end.
    static constexpr span k_spans[] = {{8760, "year"}, {720, "month"}, {24, "day"}};
    char text[256] = "";
    uint64_t h = hours;
    for (const span &sp : k_spans) {
        if (h >= sp.hours) {
            unsigned long long n = h / sp.hours;
            strcat_printf2(text, sizeof text, "%llu %s%s ", n, sp.name, n >= 2 ? "s" : "");
            h %= sp.hours;
        }
    }
    strcat_printf2(text, sizeof text, "%llu hour%s ", (unsigned long long)h, h >= 2 ? "s" : "");
    str_sprintf_s(buf, size, "%s", text);
    return buf;
}

uint64_t str_size_parse(const char *text, const str_size_unit *table)
{
    if (!text || !table)
        return 0;
    unsigned char c0 = (unsigned char)text[0];
    // strtod would skip leading blanks and accept a sign, so both are refused here.
    if (c0 == '+' || c0 == '-' || c0 == ' ' || (c0 >= 9 && c0 <= 13))
        return 0;
    size_t n = strnlen(text, k_size_text_max + 1);
    if (n > k_size_text_max)
        return 0;
    size_t k = n;
    while (k > 0 && is_alpha(text[k - 1]))
        k--;
    if (n - k > 2)
        return 0;
    char num[k_size_text_max + 1];
    memcpy(num, text, k);
    num[k] = '\0';
    double v = strtod_l(num, nullptr, str_c_locale());
    // A row with an empty suffix also ends the table, so a matching row has len of at least 1 and
    // the loop advances. "1.5k" gives 1.5 * 1024 = 1536.
    for (const char *s = text + k; *s;) {
        const str_size_unit *row = table;
        size_t len = 0;
        for (; row->suffix && row->suffix[0]; row++) {
            len = strlen(row->suffix);
            if (suffix_at(s, row->suffix, len))
                break;
        }
        if (!row->suffix || !row->suffix[0])
            return 0;
        v *= (double)row->mult;
        s += len;
    }
    // Also refuses NaN and infinity, which keeps the cast below defined; the cast drops any
    // fraction.
    if (!(v >= 0 && v < k_two_64))
        return 0;
    return (uint64_t)v;
}

uint64_t str_size_atoll(const char *text) { return str_size_parse(text, g_str_size_units); }

char *str_size_str(uint64_t value, uint64_t div, char *buf, size_t size)
{
    if (value == 0) {
        str_sprintf_s(buf, size, "0");
        return buf;
    }
    if (div) {
        uint64_t q = value / div;
        // Rounds half up without adding to value, which could overflow. With div 3 the limit is 3
        // - 1 = 2, so 7 gives 2 and 8 gives 3.
        if (value % div >= div - div / 2)
            q++;
        str_sprintf_s(buf, size, "%llu", (unsigned long long)q);
        return buf;
    }
    unsigned tenth = 0;
    int divs = 0;
    while (value >= 1024 && divs < 8) {
        // Each turn overwrites tenth, so only the last division's remainder counts: 1536 leaves
        // 512, and (5120 + 512) / 1024 = 5 gives "1.5K".
        tenth = (unsigned)(((value % 1024) * 10 + 512) / 1024);
        value /= 1024;
        divs++;
    }
    if (!divs) {
        str_sprintf_s(buf, size, "%llu", (unsigned long long)value);
        return buf;
    }
    // A remainder close to 1024 rounds to ten tenths and must carry: 2047 becomes "2.0K".
    if (tenth == 10) {
        tenth = 0;
        value++;
    }
    str_sprintf_s(buf, size, "%llu.%u%c", (unsigned long long)value, tenth, k_units[divs - 1]);
    return buf;
}

const char *str_size_cstr(uint64_t value, uint64_t div)
{
    // Room for the 20 digits of the largest uint64_t and the NUL.
    static char text[21];
    return str_size_str(value, div, text, sizeof text);
}

char *str_speed_text(double bytes_per_sec, char *buf, size_t size)
{
    c_numeric_scope c_loc;
    double x = bytes_per_sec;
    // The limits are exclusive: exactly 1024 prints as "1024B/S".
    if (x > 1073741824.0)
        str_sprintf_s(buf, size, "%0.3fGB/S", x / 1073741824.0);
    else if (x > 1048576.0)
        str_sprintf_s(buf, size, "%0.2fMB/S", x / 1048576.0);
    else if (x > 1024.0)
        str_sprintf_s(buf, size, "%0.1fKB/S", x / 1024.0);
    else
        str_sprintf_s(buf, size, "%0.0fB/S", x);
    return buf;
}

char *str_count_text(uint64_t n, char *buf, size_t size)
{
    c_numeric_scope c_loc;
    // The limits are inclusive, so 10000 gives "1.00 W"; only values below 1000 reach the cast to
    // int.
    if (n >= 100000000)
        str_sprintf_s(buf, size, "%0.2f Y", (double)n / 1e8);
    else if (n >= 10000)
        str_sprintf_s(buf, size, "%0.2f W", (double)n / 10000);
    else if (n >= 1000)
        str_sprintf_s(buf, size, "%0.2f Q", (double)n / 1000);
    else
        str_sprintf_s(buf, size, "%d B", (int)n);
    return buf;
}
