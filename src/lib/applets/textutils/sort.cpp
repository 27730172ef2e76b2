// sort: every line of the inputs in memory, sorted by keys and comparison
// types, optionally without duplicates (-u) or only checked (-c). Lines are
// records over large read blocks; the first key of every line is found once
// (its span and first bytes, or its number) before the sort. Byte order is
// the C locale's; another collation goes through strcoll. -s, version order
// and other collations sort with the platform's timsort (stable, and safe
// against an inconsistent order); -o opens its file only after every input
// is read.
#include <locale.h>
#include <unistd.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "applets/libap/applet_getopt.h"
#include "applets/libap/applet_guard.h"
#include "applets/libap/applet_msg.h"
#include "applets/libap/applet_open.h"
#include "applets/libap/applet_lines.h"
#include "applets/libap/applet_outbuf.h"
#include "applets/libap/applet_run.h"
#include "applets/libap/applet_slist.h"
#include "applets/libap/applet_xfuncs.h"
#include "applets/textutils/sort.h"
#include "applets/textutils/textutils.h"
#include "libpal/basic/sort.h"
#include "libpal/vfile/kxopen.h"

namespace {

constexpr size_t k_chunk = 1 << 20;

struct sort_line {
    const char *text;  // NUL after len bytes
    uint32_t len;
    uint32_t key_off, key_len;  // the first key, for the span cache
    union {
        uint64_t prefix;  // the first key's first 8 bytes, big-endian
        double number;
    };
};

enum sort_cache { CACHE_NONE, CACHE_SPAN, CACHE_NUMBER };

struct sort_state {
    uint32_t global;
    sort_key_spec *keys;
    char sep;
    bool collate;  // a collation other than byte order
    sort_cache cache;
    char *scratch[2];  // key copies, as long as the longest line
};

sort_state g_sort;

bool is_blank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The position after the first n fields; *ended_by_sep: the n-th field was
// ended by a separator.
size_t skip_fields(const char *t, size_t len, uint32_t n, bool *ended_by_sep)
{
    *ended_by_sep = false;
    size_t pos = 0;
    uint32_t f = 0;
    for (; f < n && pos < len; f++) {
        if (g_sort.sep) {
            const void *d = memchr(t + pos, g_sort.sep, len - pos);
            pos = d ? size_t(static_cast<const char *>(d) - t) + 1 : len;
            *ended_by_sep = d != nullptr;
        } else {
            while (pos < len && is_blank((unsigned char)t[pos]))
                pos++;
            while (pos < len && !is_blank((unsigned char)t[pos]))
                pos++;
        }
    }
    if (f < n)  // the line has fewer fields
        *ended_by_sep = false;
    return pos;
}

bool whole_line(const sort_key_spec *k, uint32_t flags)
{
    return k->start_field == 1 && !k->start_char && !k->end_field && !k->end_char &&
           !(flags & (SORT_BLANKS | SORT_DICT | SORT_FOLD | SORT_PRINTABLE | SORT_TRAIL));
}

// The key's span [*s, *e) in the line.
void key_span(const char *t, size_t len, const sort_key_spec *k, uint32_t flags, size_t *s, size_t *e)
{
    if (whole_line(k, flags)) {
        *s = 0;
        *e = len;
        return;
    }
    bool by_sep;
    size_t start = skip_fields(t, len, k->start_field - 1, &by_sep);
    size_t end = len;
    if (k->end_field) {
        end = skip_fields(t, len, k->end_field, &by_sep);
        if (by_sep)
            end--;
    }
    if (flags & SORT_BLANKS)
        while (start < len && is_blank((unsigned char)t[start]))
            start++;
    if (flags & SORT_TRAIL)
        while (end > 0 && is_blank((unsigned char)t[end - 1]))
            end--;
    if (k->end_char)
        end = std::min<size_t>(k->end_char, len);
    if (k->start_char)
        start = std::min<size_t>(start + k->start_char - 1, len);
    *s = start;
    *e = std::max(end, start);
}

// The key as a NUL-ended text (in the line or in scratch), its length in *n.
const char *sort_get_key(const char *t, size_t len, const sort_key_spec *k, uint32_t flags, char *scratch, size_t *n)
{
    size_t s, e;
    key_span(t, len, k, flags, &s, &e);
    if (!(flags & (SORT_DICT | SORT_FOLD | SORT_PRINTABLE))) {
        *n = e - s;
        if (e == len)
            return t + s;
        memcpy(scratch, t + s, e - s);
        scratch[e - s] = '\0';
        return scratch;
    }
    size_t out = 0;
    for (size_t i = s; i < e; i++) {
        unsigned char c = (unsigned char)t[i];
        if ((flags & SORT_DICT) && !is_blank(c) && !isalnum(c))
            continue;
        if ((flags & SORT_PRINTABLE) && (c < 32 || c > 126))
            continue;
        scratch[out++] = char((flags & SORT_FOLD) ? toupper(c) : c);
    }
    scratch[out] = '\0';
    *n = out;
    return scratch;
}

int compare_bytes(const char *a, size_t na, const char *b, size_t nb)
{
    int r = memcmp(a, b, std::min(na, nb));
    if (r)
        return r;
    return na < nb ? -1 : na > nb ? 1 : 0;
}

int compare_doubles(double x, double y) { return x < y ? -1 : x > y ? 1 : 0; }

// -n: NaN before every number, so that the order stays an order.
int compare_numbers(double x, double y)
{
    if (std::isnan(x) || std::isnan(y))
        return std::isnan(x) && std::isnan(y) ? 0 : std::isnan(x) ? -1 : 1;
    return compare_doubles(x, y);
}

int human_scale(char c)
{
    static constexpr char k_scales[] = "KMGTPEZY";
    if (c == 'k')
        return 0;
    const char *at = c ? strchr(k_scales, c) : nullptr;
    return at ? int(at - k_scales) : -1;
}

int compare_general(const char *a, const char *b, bool human)
{
    char *ea, *eb;
    double x = strtod(a, &ea), y = strtod(b, &eb);
    bool none_a = ea == a, none_b = eb == b;
    if (none_a || none_b)
        return none_a && none_b ? 0 : none_a ? -1 : 1;
    if (std::isnan(x) || std::isnan(y))
        return std::isnan(x) && std::isnan(y) ? 0 : std::isnan(x) ? -1 : 1;
    if (human) {
        int sa = human_scale(*ea), sb = human_scale(*eb);
        if (sa != sb)
            return sa < sb ? -1 : 1;
    }
    return compare_doubles(x, y);
}

int month_of(const char *t)
{
    while (is_blank((unsigned char)*t))
        t++;
    struct tm tm = {};
    return strptime(t, "%b", &tm) ? tm.tm_mon : -1;
}

int compare_by_type(uint32_t type, const char *a, size_t na, const char *b, size_t nb)
{
    switch (type) {
    case 0:
        return g_sort.collate ? strcoll(a, b) : compare_bytes(a, na, b, nb);
    case SORT_NUMERIC:
        return compare_numbers(atof(a), atof(b));
    case SORT_GENERAL:
        return compare_general(a, b, false);
    case SORT_HUMAN:
        return compare_general(a, b, true);
    case SORT_MONTH: {
        int ma = month_of(a), mb = month_of(b);
        return ma < mb ? -1 : ma > mb ? 1 : 0;
    }
    default:
        return strverscmp(a, b);
    }
}

uint64_t big_endian_prefix(const char *p, size_t n)
{
    uint64_t v = 0;
    for (size_t i = 0; i < 8; i++)
        v = v << 8 | (i < n ? (unsigned char)p[i] : 0);
    return v;
}

int compare_key(const sort_line &a, const sort_line &b, const sort_key_spec *k, bool first)
{
    uint32_t flags = k->flags ? k->flags : g_sort.global;
    int r;
    if (first && g_sort.cache == CACHE_NUMBER) {
        r = compare_numbers(a.number, b.number);
    } else if (first && g_sort.cache == CACHE_SPAN) {
        r = a.prefix != b.prefix ? (a.prefix < b.prefix ? -1 : 1)
                                 : compare_bytes(a.text + a.key_off, a.key_len, b.text + b.key_off, b.key_len);
    } else {
        size_t na, nb;
        const char *ta = sort_get_key(a.text, a.len, k, flags, g_sort.scratch[0], &na);
        const char *tb = sort_get_key(b.text, b.len, k, flags, g_sort.scratch[1], &nb);
        r = compare_by_type(flags & SORT_TYPES, ta, na, tb, nb);
    }
    return (flags & SORT_REVERSE) ? -r : r;
}

// The whole comparison; never dies (type combinations are refused before).
int sort_compare(const sort_line &a, const sort_line &b)
{
    bool first = true;
    for (const sort_key_spec *k = g_sort.keys; k; k = k->next, first = false)
        if (int r = compare_key(a, b, k, first))
            return r;
    // Equal keys: the stable sort keeps the input order.
    if (g_sort.global & (SORT_STABLE | SORT_KEYS_ONLY))
        return 0;
    int r = compare_bytes(a.text, a.len, b.text, b.len);
    return (g_sort.global & SORT_REVERSE) ? -r : r;
}

int sort_compare_r(const void *a, const void *b, void *)
{
    return sort_compare(*static_cast<const sort_line *>(a), *static_cast<const sort_line *>(b));
}

struct line_vec {
    sort_line *v;
    size_t n, cap;
    size_t max_len;
};

void add_line(line_vec *lines, const char *text, size_t len)
{
    if (len > UINT32_MAX)
        ap_error_msg_and_die("line too long");
    if (lines->n == lines->cap) {
        lines->cap = lines->cap ? lines->cap * 2 : 1024;
        lines->v = static_cast<sort_line *>(xrealloc(lines->v, lines->cap * sizeof(sort_line)));
    }
    sort_line &l = lines->v[lines->n++];
    l.text = text;
    l.len = uint32_t(len);
    lines->max_len = std::max(lines->max_len, len);
}

// Every record of f (ended by end, or by the end of input) into lines; the
// records stay in read blocks of the pool, their end bytes made NULs.
void read_lines(kxfile *f, char end, line_vec *lines)
{
    size_t size = k_chunk, used = 0, start = 0;  // start: of the record being read
    char *block = static_cast<char *>(xmalloc(size + 1));
    for (;;) {
        size_t got = kxfile_read(block + used, 1, size - used, f);
        size_t scan = used;
        used += got;
        for (char *p; (p = static_cast<char *>(memchr(block + scan, end, used - scan))) != nullptr;) {
            *p = '\0';
            add_line(lines, block + start, size_t(p - block) - start);
            start = scan = size_t(p - block) + 1;
        }
        size_t tail = used - start;
        if (got == 0) {
            if (tail) {
                block[used] = '\0';
                add_line(lines, block + start, tail);
            }
            return;
        }
        if (used < size)
            continue;  // room left in this block
        // The record being read moves to the start of a new block.
        size = std::max(k_chunk, tail * 2);
        char *next = static_cast<char *>(xmalloc(size + 1));
        memcpy(next, block + start, tail);
        block = next;
        used = tail;
        start = 0;
    }
}

void fill_cache(line_vec *lines)
{
    const sort_key_spec *k = g_sort.keys;
    uint32_t flags = k->flags ? k->flags : g_sort.global;
    uint32_t type = flags & SORT_TYPES;
    if (type == SORT_NUMERIC)
        g_sort.cache = CACHE_NUMBER;
    else if (type == 0 && !g_sort.collate && !(flags & (SORT_DICT | SORT_FOLD | SORT_PRINTABLE)))
        g_sort.cache = CACHE_SPAN;
    else
        return;
    for (size_t i = 0; i < lines->n; i++) {
        sort_line &l = lines->v[i];
        if (g_sort.cache == CACHE_NUMBER) {
            size_t n;
            l.number = atof(sort_get_key(l.text, l.len, k, flags, g_sort.scratch[0], &n));
        } else {
            size_t s, e;
            key_span(l.text, l.len, k, flags, &s, &e);
            l.key_off = uint32_t(s);
            l.key_len = uint32_t(e - s);
            l.prefix = big_endian_prefix(l.text + s, e - s);
        }
    }
}

void check_types(void)
{
    for (const sort_key_spec *k = g_sort.keys; k; k = k->next) {
        uint32_t flags = k->flags ? k->flags : g_sort.global;
        if (__builtin_popcount(flags & SORT_TYPES) > 1)
            ap_error_msg_and_die("unknown sort type");
    }
}

// Version order and other collations are not sure to be consistent orders;
// they go through the sort that stays safe when a comparison contradicts
// another.
bool order_is_sure(void)
{
    if (g_sort.collate)
        return false;
    for (const sort_key_spec *k = g_sort.keys; k; k = k->next)
        if (((k->flags ? k->flags : g_sort.global) & SORT_VERSION) != 0)
            return false;
    return true;
}

}  // namespace

int sort_main(int, char **argv)
{
    applet_exit_status = 2;
    char *size_arg = nullptr, *tmp_arg = nullptr, *out_name = nullptr, *sep_arg = nullptr;
    applet_slist *key_texts = nullptr;
    g_sort = {};
    g_sort.global = applet_getopt(argv, "^nghMVucszbrdfimS:T:o:k:*t:\0o--o:t--t", &size_arg, &tmp_arg, &out_name,
                                  &key_texts, &sep_arg);
    if (g_sort.global & SORT_BLANKS)
        g_sort.global |= SORT_TRAIL;
    if (sep_arg) {
        if (!sep_arg[0] || sep_arg[1])
            ap_error_msg_and_die("bad -t parameter");
        g_sort.sep = sep_arg[0];
    }
    sort_key_spec **tail = &g_sort.keys;
    for (applet_slist *t = key_texts; t; t = t->next) {
        *tail = sort_parse_key(t->data);
        tail = &(*tail)->next;
    }
    const char *coll = setlocale(LC_COLLATE, nullptr);
    g_sort.collate = coll && strcmp(coll, "C") != 0 && strcmp(coll, "POSIX") != 0;

    line_vec lines{};
    const char end = (g_sort.global & SORT_ZERO) ? '\0' : '\n';
    char *stdin_only[] = {const_cast<char *>("-"), nullptr};
    for (char **names = argv[optind] ? argv + optind : stdin_only; *names; names++) {
        owned_stream in(xstream_open_stdin(*names));
        read_lines(in.f, end, &lines);
        stream_check_die(in.f, *names);
    }
    if (!g_sort.keys) {
        g_sort.keys = static_cast<sort_key_spec *>(xzalloc(sizeof(sort_key_spec)));
        g_sort.keys->start_field = 1;
    }
    if (lines.n >= 2)
        check_types();
    g_sort.scratch[0] = static_cast<char *>(xmalloc(lines.max_len + 1));
    g_sort.scratch[1] = static_cast<char *>(xmalloc(lines.max_len + 1));
    fill_cache(&lines);

    if (g_sort.global & SORT_CHECK) {
        bool unique = g_sort.global & SORT_UNIQUE;
        for (size_t i = 1; i < lines.n; i++) {
            int r = sort_compare(lines.v[i - 1], lines.v[i]);
            if (unique ? r > -1 : r > 0) {
                kxfile_printf(kx_stderr, "Check line %u\n", unsigned(i));
                return 1;
            }
        }
        return 0;
    }

    if ((g_sort.global & SORT_STABLE) || !order_is_sure()) {
        errno = 0;
        if (timsort_r(lines.v, lines.n, sizeof(sort_line), sort_compare_r, nullptr) != 0 && errno != EINVAL)
            applet_die_no_memory();
    } else {
        auto less = [](const sort_line &a, const sort_line &b) { return sort_compare(a, b) < 0; };
        // Input already in order costs one pass.
        if (!std::is_sorted(lines.v, lines.v + lines.n, less))
            std::sort(lines.v, lines.v + lines.n, less);
    }
    if (g_sort.global & SORT_UNIQUE) {
        g_sort.global = (g_sort.global & ~SORT_STABLE) | SORT_KEYS_ONLY;
        size_t kept = 0;
        for (size_t i = 0; i < lines.n; i++)
            if (kept == 0 || sort_compare(lines.v[kept - 1], lines.v[i]) != 0)
                lines.v[kept++] = lines.v[i];
        lines.n = kept;
    }

    owned_stream output(out_name ? kxfile_open(out_name, "wb") : kx_stdout);
    if (!output.f)
        ap_simple_perror_msg_and_die("can't freopen file");
    kxfile *out_stream = output.f;
    ap_out out;
    ap_out_init(&out, out_stream);
    for (size_t i = 0; i < lines.n; i++) {
        ap_out_put(&out, lines.v[i].text, lines.v[i].len);
        ap_out_putc(&out, end);
    }
    ap_out_flush(&out);
    if (out_stream != kx_stdout && kxfile_close(output.release()) != 0)
        ap_simple_perror_msg_and_die(out_name);
    applet_flush_exit_ok();
}
