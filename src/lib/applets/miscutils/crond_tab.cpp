// Crontab text: the time fields of a job line and the lines of one file.
#include <cctype>
#include <climits>
#include <cstring>
#include <string>

#include "applets/libap/applet_msg.h"
#include "applets/libap/applet_strs.h"
#include "applets/libap/applet_tokline.h"
#include "applets/libap/applet_xfuncs.h"
#include "applets/miscutils/crond.h"
#include "libpal/env/log2_entry.h"

namespace {

constexpr char k_months[] = "janfebmaraprmayjunjulaugsepoctnovdec";
constexpr char k_days[] = "sunmontuewedthufrisat";
// Positions a fill walks before it gives up on reaching the end of a range.
constexpr int k_fill_limit = 1024;
constexpr int k_fields = 6;
constexpr int k_max_lines = 255;
constexpr int k_max_lines_root = 65534;
constexpr uint32_t k_tab_flags = tokline_counts(1, k_fields) | TOKLINE_COLLAPSE | TOKLINE_TRIM | TOKLINE_GREEDY |
                                 TOKLINE_EOL_COMMENTS;
constexpr char k_tab_delims[] = "# \t";

// A decimal number at *s; false when it does not fit an int.
bool read_number(const char **s, int *out)
{
    long long v = 0;
    const char *p = *s;
    for (; isdigit(static_cast<unsigned char>(*p)); p++) {
        v = v * 10 + (*p - '0');
        if (v > INT_MAX)
            return false;
    }
    *s = p;
    *out = int(v);
    return true;
}

// A name of exactly three letters at *s: its index in names, or -1.
int read_name(const char **s, const char *names)
{
    const char *p = *s;
    size_t len = 0;
    while (isalpha(static_cast<unsigned char>(p[len])))
        len++;
    if (len != 3)
        return -1;
    for (int i = 0; names[3 * i]; i++) {
        if (strncasecmp(names + 3 * i, p, 3) == 0) {
            *s = p + 3;
            return i;
        }
    }
    return -1;
}

// One value of an item into a (or b once a is set); false on bad text.
bool read_value(const char **s, int offset, const char *names, int *a, int *b, bool *have_a)
{
    int v;
    if (isdigit(static_cast<unsigned char>(**s))) {
        if (!read_number(s, &v))
            return false;
        v += offset;
    } else if (names && isalpha(static_cast<unsigned char>(**s))) {
        v = read_name(s, names);
        if (v < 0)
            return false;
    } else {
        return false;
    }
    *(*have_a ? b : a) = v;
    *have_a = true;
    return true;
}

// Marks every step-th position from a on, positions taken modulo size,
// until the position equals b; false when b is not reached.
bool fill(uint8_t *flags, int size, int a, int b, int step)
{
    int pos = a % size;
    for (int i = 0; i < k_fill_limit; i++) {
        if (i % step == 0)
            flags[pos] = 1;
        if (pos == b)
            return true;
        pos = (pos + 1) % size;
    }
    return false;
}

bool any_unmarked(const uint8_t *flags, size_t n) { return memchr(flags, 0, n) != nullptr; }

// When only one of the day fields is restricted, it alone decides.
void fix_days(cron_line *line)
{
    bool mday = any_unmarked(line->mday, sizeof line->mday);
    bool dow = any_unmarked(line->dow, sizeof line->dow);
    if (mday && !dow)
        memset(line->dow, 0, sizeof line->dow);
    else if (dow && !mday)
        memset(line->mday, 0, sizeof line->mday);
}

// A SHELL= or PATH= value in force for the lines below.
void set_value(char **slot, const char *value)
{
    ap_free(*slot);
    *slot = xstrdup(value);
}

cron_line *read_job(const char *user, char **tok, const char *shell, const char *path)
{
    auto *line = static_cast<cron_line *>(xzalloc(sizeof(cron_line)));
    cron_parse_field(user, line->min, 60, 0, nullptr, tok[0]);
    cron_parse_field(user, line->hour, 24, 0, nullptr, tok[1]);
    cron_parse_field(user, line->mday, 32, 0, nullptr, tok[2]);
    cron_parse_field(user, line->mon, 12, -1, k_months, tok[3]);
    cron_parse_field(user, line->dow, 7, 0, k_days, tok[4]);
    fix_days(line);
    line->shell = xstrdup(shell);
    line->path = xstrdup(path);
    line->command = xstrdup(tok[5]);
    return line;
}

}  // namespace

int cron_parse_field(const char *user, uint8_t *flags, int size, int offset, const char *names, const char *text)
{
    const char *s = text;
    for (;;) {
        int a = 0, b = 0;
        bool have_a = false, have_b = false;
        if (*s == '*') {
            a = 0;
            b = size - 1;
            have_a = have_b = true;
            s++;
        } else {
            if (!read_value(&s, offset, names, &a, &b, &have_a))
                break;
            if (*s == '-') {
                s++;
                if (!read_value(&s, offset, names, &a, &b, &have_a))
                    break;
                have_b = true;
            }
        }
        if (!have_b)
            b = a;
        int step = 1;
        if (*s == '/') {
            s++;
            if (!isdigit(static_cast<unsigned char>(*s)) || !read_number(&s, &step) || step == 0)
                break;
        }
        if (a < 0 || b < 0)  // a month of 0
            break;
        if (!fill(flags, size, a, b, step))
            break;
        if (*s == ',') {
            s++;
            continue;
        }
        if (*s)
            break;
        return 0;
    }
    ap_error_msg("user %s: parse error at %s", user, text);
    return -1;
}

cron_file *cron_read_tab(const char *user, tokline_parser *p)
{
    auto *file = static_cast<cron_file *>(xzalloc(sizeof(cron_file)));
    file->user = xstrdup(user);
    cron_line **tail = &file->lines;
    char *shell = nullptr, *path = nullptr;
    int left = strcmp(user, "root") == 0 ? k_max_lines_root : k_max_lines;
    char *tok[k_fields];
    for (;;) {
        if (left-- == 0) {
            ap_error_msg("user %s: too many lines", user);
            break;
        }
        int n = tokline_read(p, tok, k_tab_flags, k_tab_delims);
        if (n == 0)
            break;
        std::string entry = tok[0];
        for (int i = 1; i < n; i++)
            entry.append(" ").append(tok[i]);
        LOG2(LOG2_VERB, "tag", "user:%s entry:%s", user, entry.c_str());
        if (str_after_prefix(tok[0], "MAILTO="))
            continue;
        if (const char *value = str_after_prefix(tok[0], "SHELL=")) {
            set_value(&shell, value);
            continue;
        }
        if (const char *value = str_after_prefix(tok[0], "PATH=")) {
            set_value(&path, value);
            continue;
        }
        if (n < k_fields)
            continue;
        *tail = read_job(user, tok, shell, path);
        tail = &(*tail)->next;
    }
    ap_free(shell);
    ap_free(path);
    return file;
}

void cron_free_line(cron_line *line)
{
    ap_free(line->command);
    ap_free(line->shell);
    ap_free(line->path);
    ap_free(line);
}

void cron_free_file(cron_file *file)
{
    while (cron_line *line = file->lines) {
        file->lines = line->next;
        cron_free_line(line);
    }
    ap_free(file->user);
    ap_free(file);
}
