// Built-in functions of the awk interpreter, printf's formatter and the
// substitution of sub, gsub and gensub.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "applets/editors/awk_state.h"

namespace {

// Checks and runs a call of a built-in: awk_builtin_call tests the argument count against a table,
// evaluates up to four arguments into temporaries, then computes a number itself or hands over to
// a helper that sets the result. Arguments needed as a syntax node, such as a regex constant or
// the array of split, stay unevaluated and reach the helper through a second array. sprintf takes
// a path of its own, since awk_printf_fn evaluates its arguments while it walks the format.
struct builtin_row {
    uint8_t min_args;
    uint8_t max_args;  // k_any: not checked
};

constexpr uint8_t k_any = 255;

// By awk_builtin.
constexpr builtin_row k_builtins[] = {
    {2, k_any}, {1, k_any}, {2, k_any}, {2, k_any}, {2, k_any}, {2, k_any},  // and compl lshift or rshift xor
    {1, 1},     {1, 1},     {0, 1},     {2, k_any},                          // close system fflush atan2
    {1, 1},     {1, 1},     {1, 1},     {1, 1},                              // cos exp int log
    {0, 0},     {1, 1},     {1, 1},     {0, 1},                              // rand sin sqrt srand
    {3, k_any}, {2, k_any}, {2, k_any}, {2, k_any}, {2, k_any},              // gensub gsub index match split
    {1, k_any}, {2, k_any}, {2, k_any}, {0, 0},                              // sprintf sub substr systime
    {0, k_any}, {1, k_any}, {1, k_any}, {1, k_any},                          // strftime mktime tolower toupper
    {0, 1},                                                                  // length
};
// awk_builtin_call indexes the table by id, so the rows must follow the order of awk_builtin, with
// length last. This catches a missing or extra row, but not two rows swapped.
static_assert(sizeof k_builtins / sizeof k_builtins[0] == BI_LENGTH + 1);

// Bytes between "%" and the conversion letter that may reach the C
// formatter: flags, a width and a precision of at most four digits each.
bool conv_is_plain(const char *from, const char *to)
{
    // Steps over flags, a width and an optional dot with a precision, and accepts only if that
    // uses up the whole range. "-10.3" passes; "10.3.2" stops at the second dot and fails.
    const char *p = from;
    while (p < to && strchr("-+ #0", *p))
        p++;
    for (int part = 0; part < 2; part++) {
        if (part == 1) {
            if (p == to || *p != '.')
                break;
            p++;
        }
        int digits = 0;
        while (p < to && *p >= '0' && *p <= '9') {
            p++;
            if (++digits > 4)
                return false;
        }
    }
    // Flags may repeat, so the length is limited too: 31 bytes here plus the percent sign, the
    // letter and the terminator make 34, which fits conv in awk_printf_fn.
    return p == to && to - from < 32;
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// T must be the type that conv expects, because snprintf takes the value from a variable argument
// list and cannot convert it. The switch in awk_printf_fn pairs the two.
template <class T>
void add_format(awk_state *st, awk_buf *out, const char *conv, T value)
{
    char small[256];
    int n = snprintf(small, sizeof small, conv, value);
    if (n < 0)
        return;
    if (size_t(n) < sizeof small) {
        awk_text_add(st, out, small, size_t(n));
        return;
    }
    // The text did not fit, so n bytes are reserved in out and the value is formatted again in
    // place. The position is kept as an offset because growing the buffer can move out->s.
    size_t at = out->len;
    awk_text_add(st, out, nullptr, size_t(n));
    // snprintf also writes a terminator after the n bytes, so awk_text_add has to leave one spare
    // byte behind the text.
    snprintf(out->s + at, size_t(n) + 1, conv, value);
}

// The way through int64_t makes a negative number wrap to its low 32 bits, so -1 becomes
// 4294967295; converting a negative double straight to uint32_t would be undefined.
uint32_t to_u32(awk_state *st, awk_var *v) { return uint32_t(awk_to_i64(awk_get_num(st, v))); }

// The root of a parameter chain when it is an array, else none.
awk_hash *array_of(awk_var *v)
{
    while ((v->flags & AV_CHILD) && v->x.parent)
        v = v->x.parent;
    return (v->flags & AV_ARRAY) ? v->x.arr : nullptr;
}

void add_match(awk_state *st, awk_buf *out, const char *src, const regmatch_t &m)
{
    // A group that took no part in the match has offsets of -1 and adds nothing.
    if (m.rm_so >= 0 && m.rm_eo >= m.rm_so)
        awk_text_add(st, out, src + m.rm_so, size_t(m.rm_eo - m.rm_so));
}

void expand_repl(awk_state *st, awk_buf *out, const char *repl, const char *src, const regmatch_t *m,
                 bool groups)
{
    // An & stands for the whole match, and a backslash makes the next byte literal, so \& gives a
    // plain &. With groups set, as for gensub, \0 to \9 insert a group; without it \1 gives just
    // 1. A lone backslash at the end is copied.
    for (const char *r = repl; *r; r++) {
        if (*r == '&') {
            add_match(st, out, src, m[0]);
        } else if (*r == '\\' && r[1]) {
            r++;
            if (groups && *r >= '0' && *r <= '9')
                add_match(st, out, src, m[*r - '0']);
            else
                awk_text_add(st, out, r, 1);
        } else {
            awk_text_add(st, out, r, 1);
        }
    }
}

// Replaces the how-th match (every one for 0, the first how for sub) of re
// in src; the text in out, the count of replacements as the result.
int awk_sub_fn(awk_state *st, awk_regex *re, const char *repl, const char *src, int64_t how, bool first_only,
               bool groups, awk_buf *out)
{
    regex_t *rx = awk_regex_pick(st, re);
    // p is where the unread rest of src starts. It may equal len in the loop, so that a pattern
    // matching the empty text can still match at the end.
    size_t len = strlen(src), p = 0;
    int64_t seen = 0;
    int done = 0;
    regmatch_t m[10];
    while (p <= len) {
        // REG_STARTEND reads the range to search from m[0], which the previous regexec has
        // overwritten, so it is set again in each round. REG_NOTBOL keeps ^ from matching in the
        // middle of the text.
        m[0].rm_so = regoff_t(p);
        m[0].rm_eo = regoff_t(len);
        if (regexec(rx, src, 10, m, REG_STARTEND | (p > 0 ? REG_NOTBOL : 0)) != 0)
            break;
        size_t ms = size_t(m[0].rm_so), me = size_t(m[0].rm_eo);
        awk_text_add(st, out, src + p, ms - p);
        seen++;
        // A match before the wanted one is counted but copied unchanged. Replacing match 2 of "a"
        // by "b" in "aaa" copies the first a, writes b and stops; the tail then makes it "aba".
        if (how == 0 || seen == how) {
            expand_repl(st, out, repl, src, m, groups);
            done++;
        } else {
            awk_text_add(st, out, src + ms, me - ms);
        }
        // An empty match would be found again at the same place, so one byte is copied and stepped
        // over. Replacing x* by - throughout "abc" gives "-a-b-c-" and a count of 4; p ends at 4,
        // past len, and no tail is left.
        if (me == ms) {
            if (ms < len)
                awk_text_add(st, out, src + ms, 1);
            p = ms + 1;
        } else {
            p = me;
        }
        if ((first_only && done) || (how > 0 && seen >= how))
            break;
    }
    if (p < len)
        awk_text_add(st, out, src + p, len - p);
    awk_text_add(st, out, "", 0);
    return done;
}

// For a regex constant v is null and unused, because special_arg kept that argument from being
// evaluated.
awk_regex *regex_arg(awk_state *st, awk_node *n, awk_var *v)
{
    return n->op == OP_RE ? n->x.re : awk_dyn_regex(st, awk_get_str(st, v));
}

// An argument that is not evaluated as a value: a constant expression, the
// array of split, the target of sub and gsub.
bool special_arg(uint32_t id, int i, awk_node *n)
{
    // Evaluated as a value, a regex constant would be matched against the record and give 0 or 1,
    // so functions that want the pattern take the node. An assignable target is left for call_sub
    // to resolve as a place to write to.
    switch (id) {
    case BI_SPLIT:
        return i == 1 || (i == 2 && n->op == OP_RE);
    case BI_MATCH:
        return i == 1 && n->op == OP_RE;
    case BI_SUB:
    case BI_GSUB:
        return (i == 0 && n->op == OP_RE) || (i == 2 && awk_is_lvalue(n));
    case BI_GENSUB:
        return i == 0 && n->op == OP_RE;
    default:
        return false;
    }
}

void call_split(awk_state *st, awk_node **an, awk_var **av, uint32_t count, awk_var *res)
{
    // This separator serves when no third argument is given. A given text is sorted by length, and
    // a single byte is not compiled, so "." is passed on as a plain character and not as a
    // pattern.
    awk_sep sp = st->fs_split;
    if (count > 2) {
        if (an[2]->op == OP_RE) {
            sp = {SPLIT_REGEX, '\0', an[2]->x.re};
        } else {
            const char *fs = awk_get_str(st, av[2]);
            size_t n = strlen(fs);
            if (n == 0)
                sp = {SPLIT_EMPTY, '\0', nullptr};
            else if (n == 1)
                sp = {fs[0] == ' ' ? SPLIT_BLANK : SPLIT_CHAR, fs[0], nullptr};
            else
                sp = {SPLIT_REGEX, '\0', awk_dyn_regex(st, fs)};
        }
    }
    // The fields are cut before the array is emptied, because the text may be one of its elements,
    // as in split(a[1], a).
    uint32_t n = awk_split_fn(st, awk_get_str(st, av[0]), &sp, &st->fn_fields);
    awk_hash *h = awk_to_array(st, awk_array_var(st, an[1]));
    awk_hash_empty(st, h, false);
    // Keys count from 1: "x:y" split at ":" stores x under "1" and y under "2", and the result is
    // 2.
    for (uint32_t i = 0; i < n; i++) {
        char name[16];
        snprintf(name, sizeof name, "%u", i + 1);
        const char *s = st->fn_fields.starts[i];
        awk_set_input_str(st, awk_hash_find_add(st, h, name), s, strlen(s));
    }
    awk_set_num(st, res, n);
}

void call_match(awk_state *st, awk_node **an, awk_var **av, awk_var *res)
{
    awk_regex *re = regex_arg(st, an[1], av[1]);
    const char *s = awk_get_str(st, av[0]);
    regmatch_t m[1];
    // These are the values for no match. On a match the start counts from 1: o+ in "foobar" covers
    // offsets 1 to 3, so RSTART and RLENGTH both become 2.
    double start = 0, length = -1;
    if (regexec(awk_regex_pick(st, re), s, 1, m, 0) == 0) {
        start = double(m[0].rm_so) + 1;
        length = double(m[0].rm_eo - m[0].rm_so);
    }
    // The two variables are looked up on the first call and their pointers kept, so these entries
    // must stay in place in var_table.
    if (!st->rstart) {
        st->rstart = awk_hash_find_add(st, st->var_table, "RSTART");
        st->rlength = awk_hash_find_add(st, st->var_table, "RLENGTH");
    }
    awk_set_num(st, st->rstart, start);
    awk_set_num(st, st->rlength, length);
    awk_set_num(st, res, start);
}

void call_sub(awk_state *st, uint32_t id, awk_node **an, awk_var **av, uint32_t count, awk_var *res)
{
    awk_regex *re = regex_arg(st, an[0], av[0]);
    awk_var *target;
    bool assign = true;
    if (id == BI_GENSUB) {
        target = count > 3 ? av[3] : awk_record(st);
        assign = false;
    } else if (count > 2) {
        // A third argument that cannot be assigned is still searched and its matches counted, but
        // the new text is dropped.
        assign = awk_is_lvalue(an[2]);
        target = assign ? awk_lvalue(st, an[2]) : av[2];
    } else {
        target = awk_record(st);
    }
    int64_t how = id == BI_GSUB ? 0 : 1;
    if (id == BI_GENSUB) {
        double h = awk_get_num(st, av[2]);
        how = h <= 0 ? 0 : awk_to_i64(h);
    }
    awk_lease lease(st);
    // The new text grows in a leased buffer, since the target's own text is read until the last
    // match is done.
    int done = awk_sub_fn(st, re, awk_get_str(st, av[1]), awk_get_str(st, target), how, id == BI_SUB,
                          id == BI_GENSUB, lease.t);
    if (id == BI_GENSUB) {
        awk_set_strn(st, res, lease.t->s, lease.t->len);
        return;
    }
    // Without a replacement the target is not written at all, so it keeps its value and flags, and
    // no special assignment is set off.
    if (done && assign) {
        awk_set_strn(st, target, lease.t->s, lease.t->len);
        if (target->flags & AV_SPECIAL)
            awk_special_assign(st, target);
    }
    awk_set_num(st, res, done);
}

void call_substr(awk_state *st, awk_var **av, uint32_t count, awk_var *res)
{
    double m = awk_get_num(st, av[1]);
    double n = count > 2 ? awk_get_num(st, av[2]) : 0;
    const char *s = awk_get_str(st, av[0]);
    int64_t len = int64_t(strlen(s));
    // Positions count bytes from 1. The start is clamped to the text first and the length then to
    // what is left: substr("hello", 4, 10) gets start 3 and take 2, which gives "lo".
    int64_t start = awk_to_i64(m - 1);
    if (start < 0)
        start = 0;
    if (start > len)
        start = len;
    int64_t take = count > 2 ? awk_to_i64(n) : len - start;
    if (take < 0)
        take = 0;
    if (take > len - start)
        take = len - start;
    awk_set_strn(st, res, s + start, size_t(take));
}

void call_case(awk_state *st, awk_var *v, bool upper, awk_var *res)
{
    const char *s = awk_get_str(st, v);
    awk_lease lease(st);
    awk_text_add(st, lease.t, s, strlen(s));
    // Only ASCII letters change, their two cases being 32 apart; the bytes of UTF-8 sequences pass
    // through as they are.
    for (size_t i = 0; i < lease.t->len; i++) {
        char &c = lease.t->s[i];
        if (upper && c >= 'a' && c <= 'z')
            c = char(c - 32);
        else if (!upper && c >= 'A' && c <= 'Z')
            c = char(c + 32);
    }
    awk_set_strn(st, res, lease.t->s, lease.t->len);
}

double call_rand(void)
{
    // rand returns a non-negative int, so with a 32-bit int x stays below 2^63 and x >> 10 below
    // 2^53, which a double holds exactly. Changing the number or order of these calls changes the
    // sequence a seed produces.
    uint32_t r1 = uint32_t(rand()), r2 = uint32_t(rand()), r3 = uint32_t(rand());
    uint64_t x = uint64_t(r3) << 32 | uint32_t((r1 << 16) ^ r2);
    // The top 53 bits: never 1.0.
    return double(x >> 10) * 0x1p-53;
}

void call_strftime(awk_state *st, awk_var **av, uint32_t count, awk_var *res)
{
    const char *fmt = count > 0 ? awk_get_str(st, av[0]) : "%a %b %d %H:%M:%S %Z %Y";
    time_t t = count > 1 ? time_t(awk_to_i64(awk_get_num(st, av[1]))) : time(nullptr);
    struct tm tm;
    // n stays 0 when the time cannot be converted, and strftime returns 0 when the text does not
    // fit; either way the result is empty.
    size_t n = 0;
    if (localtime_r(&t, &tm))
        n = strftime(st->num_buf, sizeof st->num_buf, fmt, &tm);
    awk_set_strn(st, res, st->num_buf, n);
}

double call_mktime(awk_state *st, awk_var *spec)
{
    unsigned y, mo, d, h, mi, s;
    int dst = -1;
    int got = sscanf(awk_get_str(st, spec), "%u %u %u %u %u %u %d", &y, &mo, &d, &h, &mi, &s, &dst);
    // Six numbers are required; the seventh, the daylight saving flag, is optional, and -1 leaves
    // that choice to mktime. An earlier year would wrap in the unsigned subtraction below.
    if (got < 6 || mo == 0 || y < 1900 || y > 1000000)
        return -1;
    struct tm tm = {};
    tm.tm_year = int(y - 1900);
    // The caps keep the unsigned values within int. Values beyond the usual range are not refused,
    // since mktime normalizes them: month 14 of 2020 becomes February 2021.
    tm.tm_mon = int(mo > 10000 ? 10000 : mo) - 1;
    tm.tm_mday = int(d > 100000 ? 100000 : d);
    tm.tm_hour = int(h > 100000 ? 100000 : h);
    tm.tm_min = int(mi > 100000 ? 100000 : mi);
    tm.tm_sec = int(s > 100000 ? 100000 : s);
    tm.tm_isdst = got > 6 ? dst : -1;
    return double(mktime(&tm));
}

}  // namespace

void awk_printf_fn(awk_state *st, awk_node *args, awk_buf *out)
{
    awk_tmp fmt_var(st);
    awk_var *fv = awk_eval(st, args, &fmt_var.v);
    // The format is copied out of a live variable, because a later argument may assign to that
    // variable while f still points into the text.
    if (fv != &fmt_var.v)
        awk_copy_var(st, &fmt_var.v, fv);
    const char *f = awk_get_str(st, &fmt_var.v);
    awk_node *arg = args->next;
    while (*f) {
        const char *pct = strchr(f, '%');
        if (!pct) {
            awk_text_add(st, out, f, strlen(f));
            break;
        }
        awk_text_add(st, out, f, size_t(pct - f));
        if (pct[1] == '%') {
            awk_text_add(st, out, "%", 1);
            f = pct + 2;
            continue;
        }
        const char *q = pct + 1;
        for (; *q && !is_letter(*q); q++)
            if (*q == '*')
                syntax_error(st, "%*x formats are not supported");
        if (!*q) {
            awk_text_add(st, out, pct, strlen(pct));
            break;
        }
        char letter = *q;
        f = q + 1;
        // Such a conversion is copied as it stands and takes no argument. A length modifier ends
        // up here too, so %ld comes out as the text %ld.
        if (!strchr("cdiouxXeEfFgGaAs", letter) || !conv_is_plain(pct + 1, q)) {
            awk_text_add(st, out, pct, size_t(f - pct));
            continue;
        }
        char conv[40];
        memcpy(conv, pct, size_t(f - pct));
        conv[f - pct] = '\0';
        // When the arguments have run out, this fresh temporary serves as the value.
        awk_tmp at(st);
        awk_var *v = &at.v;
        if (arg) {
            v = awk_eval(st, arg, &at.v);
            arg = arg->next;
        }
        switch (letter) {
        case 'c':
            // A number gives the byte with that code, so 65 prints A. Other values print their
            // first byte through %s, so that an empty text adds nothing, where %c would add a NUL
            // byte.
            if (awk_looks_numeric(st, v)) {
                add_format(st, out, conv, int(static_cast<unsigned char>(awk_to_i64(awk_get_num(st, v)))));
            } else {
                char one[2] = {awk_get_str(st, v)[0], '\0'};
                conv[f - pct - 1] = 's';
                add_format(st, out, conv, static_cast<const char *>(one));
            }
            break;
        case 's':
            add_format(st, out, conv, awk_get_str(st, v));
            break;
        case 'd':
        case 'i':
            add_format(st, out, conv, awk_to_i32(awk_get_num(st, v)));
            break;
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            add_format(st, out, conv, unsigned(awk_to_i32(awk_get_num(st, v))));
            break;
        default:
            add_format(st, out, conv, awk_get_num(st, v));
            break;
        }
    }
    awk_text_add(st, out, "", 0);
}

void awk_builtin_call(awk_state *st, awk_node *n, awk_var *res)
{
    uint32_t id = n->x.idx;
    uint32_t count = n->flags;
    const builtin_row &row = k_builtins[id];
    if (count < row.min_args)
        syntax_error(st, "Too few arguments");
    if (row.max_args != k_any && count > row.max_args)
        syntax_error(st, "Too many arguments");
    // sprintf has no upper limit on arguments, so it leaves before the four slots below come into
    // use.
    if (id == BI_SPRINTF) {
        awk_lease lease(st);
        awk_printf_fn(st, n->l, lease.t);
        awk_set_strn(st, res, lease.t->s, lease.t->len);
        return;
    }
    awk_node *an[4] = {};
    awk_var *av[4] = {};
    awk_tmp t0(st), t1(st), t2(st), t3(st);
    awk_tmp *tmp[4] = {&t0, &t1, &t2, &t3};
    int i = 0;
    // In av the slots of special and absent arguments stay null, so helpers must look at count or
    // an first. Arguments after the fourth are not evaluated.
    for (awk_node *a = n->l; a && i < 4; a = a->next, i++) {
        an[i] = a;
        if (!special_arg(id, i, a))
            av[i] = awk_eval(st, a, &tmp[i]->v);
    }
    double num = 0;
    switch (id) {
    case BI_LENGTH:
        if (count == 0) {
            num = double(strlen(awk_get_str(st, awk_record(st))));
        } else if (awk_hash *h = array_of(av[0])) {
            num = h->count;
        } else {
            num = double(strlen(awk_get_str(st, av[0])));
        }
        break;
    case BI_SUBSTR:
        call_substr(st, av, count, res);
        return;
    case BI_INDEX: {
        const char *s = awk_get_str(st, av[0]);
        const char *t = awk_get_str(st, av[1]);
        // An empty search text gives 0, although strstr would find it at the start. Otherwise the
        // offset becomes a position from 1: "bar" in "foobar" has offset 3 and gives 4.
        const char *at = *t ? (st->icase ? strcasestr(s, t) : strstr(s, t)) : nullptr;
        num = at ? double(at - s) + 1 : 0;
        break;
    }
    case BI_SPLIT:
        call_split(st, an, av, count, res);
        return;
    case BI_MATCH:
        call_match(st, an, av, res);
        return;
    case BI_SUB:
    case BI_GSUB:
    case BI_GENSUB:
        call_sub(st, id, an, av, count, res);
        return;
    case BI_TOLOWER:
    case BI_TOUPPER:
        call_case(st, av[0], id == BI_TOUPPER, res);
        return;
    case BI_INT:
        num = double(awk_to_i64(awk_get_num(st, av[0])));
        break;
    case BI_SQRT:
        num = sqrt(awk_get_num(st, av[0]));
        break;
    case BI_EXP:
        num = exp(awk_get_num(st, av[0]));
        break;
    case BI_LOG:
        num = log(awk_get_num(st, av[0]));
        break;
    case BI_SIN:
        num = sin(awk_get_num(st, av[0]));
        break;
    case BI_COS:
        num = cos(awk_get_num(st, av[0]));
        break;
    case BI_ATAN2:
        num = atan2(awk_get_num(st, av[0]), awk_get_num(st, av[1]));
        break;
    case BI_RAND:
        num = call_rand();
        break;
    case BI_SRAND: {
        // The result is the seed used before this call, so it is read before the new one is
        // stored.
        num = double(st->seed);
        st->seed = count ? long(awk_to_i64(awk_get_num(st, av[0]))) : long(time(nullptr));
        srand(unsigned(st->seed));
        break;
    }
    case BI_SYSTIME:
        num = double(time(nullptr));
        break;
    case BI_STRFTIME:
        call_strftime(st, av, count, res);
        return;
    case BI_MKTIME:
        num = call_mktime(st, av[0]);
        break;
    case BI_AND:
        num = to_u32(st, av[0]) & to_u32(st, av[1]);
        break;
    case BI_OR:
        num = to_u32(st, av[0]) | to_u32(st, av[1]);
        break;
    case BI_XOR:
        num = to_u32(st, av[0]) ^ to_u32(st, av[1]);
        break;
    case BI_COMPL:
        num = uint32_t(~to_u32(st, av[0]));
        break;
    case BI_LSHIFT:
        // Shifting a 32-bit value by 32 or more is undefined, so the count is masked to 0 to 31; a
        // count of 33 shifts by 1.
        num = uint32_t(to_u32(st, av[0]) << (to_u32(st, av[1]) & 31));
        break;
    case BI_RSHIFT:
        num = to_u32(st, av[0]) >> (to_u32(st, av[1]) & 31);
        break;
    case BI_CLOSE:
        num = awk_close_name(st, awk_get_str(st, av[0]));
        break;
    case BI_SYSTEM:
        num = awk_system(st, awk_get_str(st, av[0]));
        break;
    case BI_FFLUSH:
        num = awk_fflush_name(st, count ? av[0] : nullptr);
        break;
    default:
        syntax_error(st, "Possible syntax error");
    }
    awk_set_num(st, res, num);
}
