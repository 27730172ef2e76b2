/*
 * Wraps the C library's regcomp and regexec in two ways. The matching calls keep the compiled
 * pattern on the heap, made, used and freed in turn by regmatch_imp or held by a caller, while
 * cns_reg keeps it on the stack and builds its result piece by piece in a string buffer. Both
 * compile through ere_regcomp, so its size limit holds on either path.
 */
#include "libpal/regex/regex_ex.h"

#include <regex.h>

#include <cstring>

#include "libpal/env/log2_entry.h"
#include "libpal/env/malloc.h"
#include "libpal/regex/ere_size.h"
#include "libpal/string/str_buf.h"
#include "libpal/string/str_safe.h"

namespace {

constexpr size_t k_err_size = 128;

// The compiled pattern, freed with its scope.
struct regex_guard {
    regex_t re;
    int rc;
    regex_guard(const char *pattern, int flags) { rc = ere_regcomp(&re, pattern, flags); }
    ~regex_guard()
    {
        // re holds something to free only after a successful compile; ere_regcomp can refuse a
        // pattern without touching it.
        if (rc == 0)
            regfree(&re);
    }
    // A copy would free the same compiled pattern twice.
    regex_guard(const regex_guard &) = delete;
    regex_guard &operator=(const regex_guard &) = delete;
    const char *error(char *buf) const
    {
        regerror(rc, &re, buf, k_err_size);
        return buf;
    }
};

}  // namespace

struct regex_ex {
    regex_t re;
};

regex_ex *regex_ex_compile(const char *pattern, int icase)
{
    if (!pattern)
        return nullptr;
    auto *r = static_cast<regex_ex *>(os_malloc(sizeof(regex_ex)));
    if (!r)
        return nullptr;
    int rc = ere_regcomp(&r->re, pattern, REG_EXTENDED | REG_NEWLINE | (icase ? REG_ICASE : 0));
    if (rc != 0) {
        char err[k_err_size];
        regerror(rc, &r->re, err, sizeof err);
        LOG2(LOG2_ERR, "pal", "regcomp: %s\n", err);
        os_free(r);
        return nullptr;
    }
    return r;
}

int regex_ex_match(const regex_ex *r, const char *text)
{
    regmatch_t m[1];
    // An error from regexec counts as no match too.
    return r && text && regexec(&r->re, text, 1, m, 0) == 0 ? 1 : 0;
}

void regex_ex_free(regex_ex *r)
{
    if (!r)
        return;
    regfree(&r->re);
    os_free(r);
}

int regmatch_imp(const char *pattern, const char *text, int icase)
{
    if (!pattern || !text)
        return 0;
    regex_ex *r = regex_ex_compile(pattern, icase);
    // A failed compile gives a null r, which the match answers with 0 and the free ignores.
    int hit = regex_ex_match(r, text);
    regex_ex_free(r);
    return hit;
}

int regmatch(const char *text, const char *pattern) { return regmatch_imp(pattern, text, 0); }

int regmatch_icase(const char *text, const char *pattern) { return regmatch_imp(pattern, text, 1); }

char *cns_reg(const char *text, const char *pattern, const char *repl)
{
    if (!text || !pattern || !repl)
        return nullptr;
    // Equal texts skip the regex, so the pattern is not even compiled: "a.c" replaced by "a.c"
    // leaves "abc" unchanged.
    if (strcmp(pattern, repl) == 0)
        return safe_strdup(text);
    // REG_NEWLINE is not set here, unlike in regmatch, so '.' also matches a line break.
    regex_guard g(pattern, REG_EXTENDED);
    char err[k_err_size];
    if (g.rc != 0) {
        LOG2(LOG2_ERR, "pal", "%s: regex '%s'\n", g.error(err), pattern);
        return nullptr;
    }
    str_buf *out = str_buf_new();
    if (!out)
        return nullptr;
    size_t repl_len = strlen(repl);
    const char *scan = text;
    for (;;) {
        regmatch_t m[10];
        int rc = regexec(&g.re, scan, 10, m, 0);
        if (rc == REG_NOMATCH)
            break;
        if (rc != 0) {
            LOG2(LOG2_ERR, "pal", "%s: regcomp('%s')\n", g.error(err), scan);
            str_buf_free(out);
            return nullptr;
        }
        regoff_t from = m[0].rm_so < 0 ? 0 : m[0].rm_so;
        regoff_t to = m[0].rm_so < 0 ? 0 : m[0].rm_eo;
        // The offsets count from scan, not from text. repl goes in literally: no group references
        // are expanded.
        if (str_buf_add(out, scan, (size_t)from) || str_buf_add(out, repl, repl_len)) {
            str_buf_free(out);
            return nullptr;
        }
        scan += to;
        // With pattern "a*" and repl "-", "baac" becomes "-b--c-": the empty matches before 'b',
        // before 'c' and at the end each insert one, and "aa" is replaced by one.
        if (to == from) {
            // An empty match: step over one character, or end with the text.
            if (!*scan)
                break;
            if (str_buf_addc(out, *scan)) {
                str_buf_free(out);
                return nullptr;
            }
            scan++;
        }
    }
    if (str_buf_adds(out, scan)) {
        str_buf_free(out);
        return nullptr;
    }
    return str_buf_detach2(out);
}
