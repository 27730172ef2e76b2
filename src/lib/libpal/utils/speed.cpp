/*
 * Turns counts into average, current and peak speeds and, when asked, into a status line that
 * overwrites itself. The public functions take the meter's lock and go through speed_show_imp2,
 * which adds the count, decides whether a second has passed, computes the speeds and calls
 * write_line. The text accessors format the speeds stored by the last such computation and do not
 * measure anew.
 */
#include "libpal/utils/speed.h"

#include <cstdio>
#include <cstring>

#include "libpal/env/log2_entry.h"
#include "libpal/env/malloc.h"
#include "libpal/env/os_clock.h"
#include "libpal/env/pl_check.h"
#include "libpal/string/str_num.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_size.h"

namespace {

constexpr size_t k_line_max = 128;
constexpr int k_bar_width = 50;
// Compared with >=, so a speed computed 2000 ms ago is still shown and one 2001 ms old is not.
constexpr uint64_t k_now_fresh_ms = 2001;

// The percent text ("12.50% ", "100% " or empty without a total) and its
// value.
double percent_text(const speed_meter *m, char *out, size_t size)
{
    // Without a total the value is 100, which gives dl_file_mode a full bar. A count past the
    // total stays at 100 too; 1 of 8 gives "12.50% ".
    if (m->total == 0) {
        out[0] = '\0';
        return 100.0;
    }
    if (m->all < m->total) {
        double pct = double(m->all) / double(m->total) * 100.0;
        str_sprintf_s(out, size, "%.2f%% ", pct);
        return pct;
    }
    str_safecopy(out, size, "100% ");
    return 100.0;
}

void write_line(speed_meter *m)
{
    c_numeric_scope c_loc;
    char pct[16];
    double pct_value = percent_text(m, pct, sizeof pct);
    char line[k_line_max];
    char a[32], b[32];
    switch (m->mode) {
    case read_file_mode:
        str_sprintf_s(line, sizeof line, "\r%sall=%llubytes (%s) avg=%s now=%s", pct, (unsigned long long)m->all,
                      str_size_cstr(m->all, 0), str_speed_text(m->avg_speed, a, sizeof a),
                      str_speed_text(m->now_speed, b, sizeof b));
        break;
    case item_inc_mode:
    case watch_var_mode: {
        auto speed = (unsigned long long)m->now_speed;
        str_sprintf_s(line, sizeof line, "\r%sall=%llu (%s) speed=%llu B/S (%s)", pct, (unsigned long long)m->all,
                      str_count_text(m->all, a, sizeof a), speed, str_count_text(speed, b, sizeof b));
        break;
    }
    case dl_file_mode: {
        char bar[k_bar_width + 1];
        // Half a character per percent: 12.5 percent gives 6 of the 50 places.
        int n = int(pct_value * 0.5);
        n = n < 0 ? 0 : n > k_bar_width ? k_bar_width : n;
        memset(bar, '=', size_t(n));
        memset(bar + n, ' ', size_t(k_bar_width - n));
        bar[k_bar_width] = '\0';
        str_sprintf_s(line, sizeof line, "\r%s %s [%s] %s", str_size_cstr(m->total, 0),
                      str_speed_text(m->now_speed, a, sizeof a), bar, pct);
        break;
    }
    default:
        LOG2(LOG2_CRIT, "pal", "mode error\n");
        return;
    }
    if (m->label)
        str_safecat2(line, sizeof line, m->label);
    int len = int(strlen(line));
    char padded[2 * k_line_max];
    memcpy(padded, line, size_t(len));
    int out = len;
    // The carriage return does not erase, so blanks cover the tail of a longer previous line:
    // after 60 characters, a line of 52 gets 8 blanks. Both lengths stay below k_line_max, so
    // padded has room.
    while (out < m->line_len)
        padded[out++] = ' ';
    fwrite(padded, 1, size_t(out), stderr);
    m->line_len = len;
}

}  // namespace

speed_meter *speed_open(const speed_param *param)
{
    PL_CHECK("pal", param, "param", nullptr);
    auto *m = static_cast<speed_meter *>(os_zalloc(sizeof(speed_meter)));
    if (!m)
        return nullptr;
    m->lock = mutex_malloc();
    m->label = param->label ? os_strdup(param->label) : nullptr;
    if (!m->lock || (param->label && !m->label)) {
        mutex_free(m->lock);
        os_free(m->label);
        os_free(m);
        return nullptr;
    }
    // The zeroed allocation matters to the rest: last 0 marks the first call and line_len 0 that
    // no line was written.
    m->mode = param->mode ? param->mode : read_file_mode;
    m->total = param->total;
    m->start = os_clock_ms();
    return m;
}

void speed_show_imp2(speed_meter *m, uint64_t count, int force, int write)
{
    // The caller holds the lock. inc is the growth since the last computation: for a watched value
    // count minus the base in delta, and a value below that base is ignored; otherwise the sum
    // gathered in delta.
    uint64_t inc;
    if (m->mode == watch_var_mode) {
        if (count < m->delta)
            return;
        m->all = count;
        inc = count - m->delta;
    } else {
        m->delta += count;
        m->all += count;
        inc = m->delta;
    }
    uint64_t now = os_clock_ms();
    // The first call goes straight through. An early return keeps delta, so nothing is lost: 500
    // added at 400 ms and 500 at 1250 ms after a line give 1000 / 1.25 = 800 per second.
    if (m->last == 0)
        m->last = now;
    else if (now - m->last < 1000 && !force)
        return;
    double since_start = double(now - m->start) / 1000.0;
    double since_last = double(now - m->last) / 1000.0;
    // Calls within the same millisecond would divide by zero; they count as one second.
    if (since_start == 0)
        since_start = 1.0;
    if (since_last == 0)
        since_last = 1.0;
    m->avg_speed = double(m->all) / since_start;
    m->now_speed = double(inc) / since_last;
    if (m->now_speed > m->max_speed)
        m->max_speed = m->now_speed;
    m->delta = m->mode == watch_var_mode ? count : 0;
    m->last = now;
    if (write)
        write_line(m);
}

void speed_show(speed_meter *m, uint64_t count)
{
    PL_CHECK("pal", m, "meter", );
    mutex_guard g(m->lock);
    speed_show_imp2(m, count, 0, 1);
}

void speed_update(speed_meter *m, uint64_t count)
{
    PL_CHECK("pal", m, "meter", );
    mutex_guard g(m->lock);
    speed_show_imp2(m, count, 0, 0);
}

void speed_flush(speed_meter *m)
{
    PL_CHECK("pal", m, "meter", );
    mutex_guard g(m->lock);
    // Nothing is added: the watched value stays what it was.
    speed_show_imp2(m, m->mode == watch_var_mode ? m->all : 0, 1, 1);
}

void speed_close(speed_meter *m)
{
    if (!m)
        return;
    // A meter that was only updated has written no line, so closing it prints nothing. speed_flush
    // takes and releases the lock itself, before the lock is freed.
    if (m->line_len > 0) {
        speed_flush(m);
        fputc('\n', stderr);
    }
    mutex_free(m->lock);
    os_free(m->label);
    os_free(m);
}

namespace {

// Writes speed as the mode's text into out (read_file_mode: a speed text,
// item_inc_mode and, with counts, watch_var_mode: a count text).
void speed_text(const speed_meter *m, double speed, char *out, bool counts_watch)
{
    // out must hold 16 bytes, the size of the meter's text fields.
    if (m->mode == read_file_mode)
        str_speed_text(speed, out, 16);
    else if (m->mode == item_inc_mode || (counts_watch && m->mode == watch_var_mode))
        str_count_text((uint64_t)speed, out, 16);
}

}  // namespace

const char *speed_now_str(speed_meter *m)
{
    PL_CHECK("pal", m, "meter", "0");
    mutex_guard g(m->lock);
    c_numeric_scope c_loc;
    if (m->last == 0 || os_clock_ms() - m->last >= k_now_fresh_ms)
        str_safecopy(m->now_text, sizeof m->now_text, "0");
    else
        speed_text(m, m->now_speed, m->now_text, true);
    // The text is rewritten by the next call, so a caller that keeps it must copy it.
    return m->now_text;
}

const char *speed_max_str(speed_meter *m)
{
    PL_CHECK("pal", m, "meter", "0");
    mutex_guard g(m->lock);
    c_numeric_scope c_loc;
    speed_text(m, m->max_speed, m->max_text, false);
    return m->max_text;
}

const char *speed_avg_str(speed_meter *m)
{
    PL_CHECK("pal", m, "meter", "0");
    mutex_guard g(m->lock);
    c_numeric_scope c_loc;
    speed_text(m, m->avg_speed, m->avg_text, false);
    return m->avg_text;
}
