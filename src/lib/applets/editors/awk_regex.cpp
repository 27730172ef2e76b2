// Compiled expressions of the awk interpreter: the program's constants, the
// splitters' own, and the one compiled last from a text.
#include <cstdlib>
#include <cstring>

#include "applets/editors/awk_state.h"
#include "libpal/regex/ere_size.h"
#include "applets/libap/applet_msg.h"
#include "applets/libap/applet_xfuncs.h"

namespace {

// An extended expression: none on success, else the die with the pattern
// as given.
void compile_ere(regex_t *rx, const awk_regex *re, int flags)
{
    if (char *err = regcomp_or_errmsg(rx, re->ere, REG_EXTENDED | flags))
        ap_error_msg_and_die("bad regex '%s': %s", re->src, err);
}

// An expression from a text: the extended syntax (true), else the basic
// one through the compiler that dies on failure.
bool compile_text(regex_t *rx, const awk_regex *re, int flags)
{
    if (regcomp(rx, re->ere, REG_EXTENDED | flags) == 0)
        return true;
    xregcomp(rx, re->src, flags);
    return false;
}

// Past a bracket expression from its "[": none when it does not end.
const char *skip_bracket(const char *p)
{
    const char *end = ere_bracket_end(p);
    return end ? end + 1 : nullptr;
}

// Past a parenthesised group from its "(": none when it does not end.
const char *skip_group(const char *p)
{
    int depth = 0;
    while (*p) {
        if (*p == '\\') {
            if (!p[1])
                return nullptr;
            p += 2;
        } else if (*p == '[') {
            if (!(p = skip_bracket(p)))
                return nullptr;
        } else {
            if (*p == '(')
                depth++;
            else if (*p == ')' && --depth == 0)
                return p + 1;
            p++;
        }
    }
    return nullptr;
}

// Bytes that every match of an extended expression contains: the literal
// bytes of its top level that no quantifier makes optional. Nothing for an
// expression with a top-level alternative, or one this reading cannot
// follow.
void find_required(awk_regex *re)
{
    const char *p = re->ere;
    for (const char *q = p; *q;) {
        if (*q == '\\') {
            if (!q[1])
                return;
            q += 2;
        } else if (*q == '[') {
            if (!(q = skip_bracket(q)))
                return;
        } else if (*q == '(') {
            if (!(q = skip_group(q)))
                return;
        } else if (*q++ == '|') {
            return;
        }
    }
    while (*p) {
        int lit = -1;
        char c = *p;
        if (c == '\\') {
            unsigned char e = static_cast<unsigned char>(p[1]);
            bool word = (e >= '0' && e <= '9') || ((e | 32) >= 'a' && (e | 32) <= 'z');
            if (!word)
                lit = e;
            p += 2;
        } else if (c == '[') {
            p = skip_bracket(p);
        } else if (c == '(') {
            p = skip_group(p);
        } else if (c == '.' || c == '^' || c == '$') {
            p++;
        } else if (strchr("*+?{)", c)) {
            return;
        } else {
            lit = static_cast<unsigned char>(c);
            p++;
        }
        if (!p)
            return;
        bool optional = false;
        for (; *p && strchr("*+?{", *p); p++) {
            if (*p == '+')
                continue;
            optional = true;
            if (*p == '{' && !(p = strchr(p, '}')))
                return;
        }
        if (lit < 0 || optional || re->nmust == sizeof re->must || memchr(re->must, lit, re->nmust))
            continue;
        re->must[re->nmust++] = char(lit);
    }
}

// Time the regex compiler spends on an extended expression, beyond its
// size (ere_size_estimate): it grows with the square of the optional parts
// (under "*", "?" or above an interval's minimum), and much faster when "+"
// nests over them (it turns "a+" into "aa*") or an interval's optional
// copies, which it nests, hold them. The counts saturate.
constexpr size_t k_max_regex_optional = 2000;
constexpr size_t k_max_regex_plus_depth = 3;         // "+" over optional parts, nested
constexpr size_t k_max_regex_nested_optional = 200;  // optional interval copies x their optional parts
constexpr size_t k_saturated = size_t(1) << 32;

struct regex_cost {
    size_t optional, plus_depth;
    bool too_big;
};

size_t sat_add(size_t a, size_t b) { return a + b > k_saturated ? k_saturated : a + b; }

size_t sat_mul(size_t a, size_t b) { return b && a > k_saturated / b ? k_saturated : a * b; }

// One repetition of atom: copies in all, spare of them optional, and
// whether it nests like "+".
void repeat(regex_cost &atom, size_t copies, size_t spare, bool plus_like)
{
    if (atom.optional && plus_like && ++atom.plus_depth > k_max_regex_plus_depth)
        atom.too_big = true;
    if (atom.optional && sat_mul(spare, atom.optional) > k_max_regex_nested_optional)
        atom.too_big = true;
    atom.optional = sat_add(sat_mul(atom.optional, copies), spare);
}

// Groups nest no deeper than ERE_DEPTH_LIMIT here: ere_size_estimate has
// refused deeper ones.
regex_cost regex_cost_of(const char *&p, int depth)
{
    regex_cost total{0, 0, false};
    while (*p && !(*p == ')' && depth > 0)) {
        regex_cost atom{0, 0, false};
        if (*p == '(') {
            p++;
            atom = regex_cost_of(p, depth + 1);
            if (*p == ')')
                p++;
        } else if (*p == '[') {
            const char *end = skip_bracket(p);
            p = end ? end : p + strlen(p);
        } else if (*p == '\\' && p[1]) {
            p += 2;
        } else {
            p++;
        }
        for (;;) {
            if (*p == '*' || *p == '?') {
                atom.optional = sat_add(atom.optional, 1);
                p++;
            } else if (*p == '+') {
                repeat(atom, 2, 1, true);
                p++;
            } else if (*p == '{' && p[1] >= '0' && p[1] <= '9') {
                char *end;
                unsigned long lo = strtoul(p + 1, &end, 10), hi = lo;
                bool open = *end == ',' && end[1] == '}';
                if (*end == ',' && !open)
                    hi = strtoul(end + 1, &end, 10);
                const char *close = strchr(p, '}');
                p = close ? close + 1 : p + 1;
                if (open)
                    repeat(atom, lo + 1, 1, true);
                else
                    repeat(atom, hi > lo ? hi : lo, hi > lo ? hi - lo : 0, false);
            } else {
                break;
            }
        }
        total.optional = sat_add(total.optional, atom.optional);
        if (atom.plus_depth > total.plus_depth)
            total.plus_depth = atom.plus_depth;
        total.too_big = total.too_big || atom.too_big;
    }
    return total;
}

// A pattern the compiler would swell past memory or spend minutes on is
// refused the way a pattern that does not compile is.
void check_size(const awk_regex *re)
{
    bool too_big = ere_size_estimate(re->ere) > ERE_SIZE_LIMIT;
    for (const char *p = re->ere; *p && !too_big;) {
        regex_cost part = regex_cost_of(p, 0);
        too_big = part.too_big || part.optional > k_max_regex_optional;
        if (*p)
            p++;  // an unmatched ")"
    }
    if (too_big)
        ap_error_msg_and_die("bad regex '%s': %s", re->src, "Regular expression too big");
}

// The pattern with every run of "*", "+" and "?" after an operand made one
// operator of the same meaning ("a++" is "a+", "a??" is "a?", any other mix
// is "*"): the compiler would nest a copy for each of them.
char *collapse_runs(awk_state *st, const char *src)
{
    char *out = awk_strdup(st, src), *o = out;
    bool operand = false;
    for (const char *p = src; *p;) {
        if (*p == '\\' && p[1]) {
            *o++ = *p++;
            *o++ = *p++;
            operand = true;
        } else if (*p == '[') {
            const char *end = skip_bracket(p);
            size_t n = end ? size_t(end - p) : strlen(p);
            memcpy(o, p, n);
            o += n;
            p += n;
            operand = true;
        } else if (operand && strchr("*+?", *p)) {
            bool all_plus = true, all_opt = true;
            for (; *p && strchr("*+?", *p); p++) {
                all_plus = all_plus && *p == '+';
                all_opt = all_opt && *p == '?';
            }
            *o++ = all_plus ? '+' : all_opt ? '?' : '*';
        } else {
            operand = !strchr("(|^", *p);
            *o++ = *p++;
        }
    }
    *o = '\0';
    return out;
}

awk_regex *regex_alloc(awk_state *st, const char *src)
{
    auto *re = static_cast<awk_regex *>(awk_zalloc(st, sizeof(awk_regex)));
    re->src = awk_strdup(st, src);
    re->ere = collapse_runs(st, src);
    check_size(re);
    return re;
}

}  // namespace

awk_regex *awk_regex_new(awk_state *st, const char *src)
{
    awk_regex *re = regex_alloc(st, src);
    compile_ere(&re->plain, re, 0);
    find_required(re);
    if (st->regex_count == st->regex_room) {
        uint32_t room = st->regex_room ? st->regex_room * 2 : 16;
        st->regexes = static_cast<awk_regex **>(awk_realloc(st, st->regexes, room * sizeof(awk_regex *)));
        st->regex_room = room;
    }
    st->regexes[st->regex_count++] = re;
    return re;
}

awk_regex *awk_regex_owned(awk_state *st, const char *src)
{
    awk_regex *re = regex_alloc(st, src);
    re->dynamic = true;
    if (compile_text(&re->plain, re, 0))
        find_required(re);
    return re;
}

void awk_regex_drop(awk_state *st, awk_regex *re)
{
    if (!re)
        return;
    regfree(&re->plain);
    if (re->has_icase)
        regfree(&re->icase);
    awk_free(st, re->src);
    awk_free(st, re->ere);
    awk_free(st, re);
}

void awk_regex_free_all(awk_state *st)
{
    for (uint32_t i = 0; i < st->regex_count; i++) {
        awk_regex *re = st->regexes[i];
        regfree(&re->plain);
        if (re->has_icase)
            regfree(&re->icase);
    }
    st->regex_count = 0;
    awk_regex_drop(st, st->dyn_re);
    st->dyn_re = nullptr;
    awk_regex_drop(st, st->fs_split.re);
    st->fs_split.re = nullptr;
    awk_regex_drop(st, st->rs_split.re);
    st->rs_split.re = nullptr;
}

awk_regex *awk_dyn_regex(awk_state *st, const char *text)
{
    if (st->dyn_re && strcmp(st->dyn_re->src, text) == 0)
        return st->dyn_re;
    awk_regex *re = awk_regex_owned(st, text);
    awk_regex_drop(st, st->dyn_re);
    st->dyn_re = re;
    return re;
}

regex_t *awk_regex_pick(awk_state *st, awk_regex *re)
{
    if (!st->icase)
        return &re->plain;
    if (!re->has_icase) {
        if (re->dynamic)
            compile_text(&re->icase, re, REG_ICASE);
        else
            compile_ere(&re->icase, re, REG_ICASE);
        re->has_icase = true;
    }
    return &re->icase;
}

bool awk_regex_match(awk_state *st, awk_regex *re, const char *s)
{
    if (!st->icase)
        for (uint8_t i = 0; i < re->nmust; i++)
            if (!strchr(s, re->must[i]))
                return false;
    return regexec(awk_regex_pick(st, re), s, 0, nullptr, 0) == 0;
}

bool awk_regex_find(awk_state *st, awk_regex *re, const char *s, size_t from, size_t len, size_t *ms,
                    size_t *me)
{
    regex_t *rx = awk_regex_pick(st, re);
    for (size_t at = from; at <= len;) {
        regmatch_t m[1];
        m[0].rm_so = regoff_t(at);
        m[0].rm_eo = regoff_t(len);
        if (regexec(rx, s, 1, m, REG_STARTEND | (at > 0 ? REG_NOTBOL : 0)) != 0)
            return false;
        if (m[0].rm_eo > m[0].rm_so) {
            *ms = size_t(m[0].rm_so);
            *me = size_t(m[0].rm_eo);
            return true;
        }
        at = size_t(m[0].rm_so) + 1;
    }
    return false;
}
