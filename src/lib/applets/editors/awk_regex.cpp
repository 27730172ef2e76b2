// Compiled expressions of the awk interpreter: the program's constants, the
// splitters' own, and the one compiled last from a text.
#include <cstring>

#include "applets/editors/awk_state.h"
#include "applets/libap/applet_xfuncs.h"

namespace {

// An expression from a text: the extended syntax, else the basic one
// through the compiler that dies on failure.
void compile_text(regex_t *re, const char *src, int flags)
{
    if (regcomp(re, src, REG_EXTENDED | flags) != 0)
        xregcomp(re, src, flags);
}

awk_regex *regex_alloc(awk_state *st, const char *src)
{
    auto *re = static_cast<awk_regex *>(awk_zalloc(st, sizeof(awk_regex)));
    re->src = awk_strdup(st, src);
    return re;
}

}  // namespace

awk_regex *awk_regex_new(awk_state *st, const char *src)
{
    awk_regex *re = regex_alloc(st, src);
    xregcomp(&re->plain, src, REG_EXTENDED);
    if (st->regex_count == st->regex_room) {
        uint32_t room = st->regex_room ? st->regex_room * 2 : 16;
        auto **list = static_cast<awk_regex **>(awk_alloc(st, room * sizeof(awk_regex *)));
        if (st->regex_count)
            memcpy(list, st->regexes, st->regex_count * sizeof(awk_regex *));
        awk_free(st, st->regexes);
        st->regexes = list;
        st->regex_room = room;
    }
    st->regexes[st->regex_count++] = re;
    return re;
}

awk_regex *awk_regex_owned(awk_state *st, const char *src)
{
    awk_regex *re = regex_alloc(st, src);
    re->dynamic = true;
    compile_text(&re->plain, src, 0);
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
            compile_text(&re->icase, re->src, REG_ICASE);
        else
            xregcomp(&re->icase, re->src, REG_EXTENDED | REG_ICASE);
        re->has_icase = true;
    }
    return &re->icase;
}

bool awk_regex_match(awk_state *st, awk_regex *re, const char *s)
{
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
