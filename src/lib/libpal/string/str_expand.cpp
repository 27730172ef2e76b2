/*
 * Replaces variable references in one pass over the text, collecting the result in a str_buf.
 * Plain text is appended in stretches: run marks where the pending stretch begins, it is flushed
 * when a reference opens and set again when one ends. A name is gathered in var_name and given to
 * the lookup, and the value is appended without being scanned again, so a "$X" inside a value
 * stays as it is. The first failed append ends the loop through rc, and finish turns rc into the
 * new text or none.
 */
#include "libpal/string/str_expand.h"

#include <cstring>

#include "libpal/env/log2_entry.h"
#include "libpal/env/malloc.h"
#include "libpal/os/os_exe.h"
#include "libpal/string/str_safe.h"

namespace {

constexpr size_t k_name_size = 4096;
// These end an unbraced name. Other bytes apart from '{' join it, blanks and dots included: "$A/b"
// asks for "A", "$A.b" for "A.b".
constexpr char k_terminators[] = "\\-/:=$";

// A variable's name as it is read; longer names are refused, not cut.
struct var_name {
    char text[k_name_size];
    size_t len;

    void clear()
    {
        len = 0;
        text[0] = 0;
    }
    bool add(char c)
    {
        // Keeps a byte for the NUL, so a name has at most 4095 bytes. A refused byte leaves the
        // name intact, and the callers write it back from here.
        if (len + 1 >= k_name_size)
            return false;
        text[len++] = c;
        text[len] = 0;
        return true;
    }
};

char *env_lookup(const char *name, void *)
{
    // The expanders free each value with os_free, so the environment's own string has to be
    // copied.
    const char *value = os_getenv(name);
    return value ? os_strdup(value) : nullptr;
}

char *wild_lookup(const char *, void *) { return os_strdup("?*"); }

// The builder's text, or none (builder freed) when an append failed.
char *finish(str_buf *out, int rc)
{
    // A partly built text is dropped, so callers get a complete expansion or none.
    if (rc != 0) {
        LOG2(LOG2_ERR, "pal", "out of memory");
        str_buf_free(out);
        return nullptr;
    }
    return str_buf_detach2(out);
}

char *copy_to_buf(char *text, char *buf, size_t size)
{
    // Takes ownership of text. When the expansion failed, buf becomes an empty text.
    str_safecopy(buf, size, text ? text : "");
    os_free(text);
    return buf;
}

}  // namespace

int str_var_get(const char *whole, str_buf *out, str_var_lookup_fn lookup, const char *name, void *user)
{
    char *value = lookup(name, user);
    if (!value) {
        LOG2(LOG2_ERR, "pal", "[%s] var=[%s] get_failed", whole, name);
        // An undefined name is not a failure: "$X" is written as "${X}" and expansion goes on. The
        // result is reduced to 0 or -1 because callers stop at any nonzero rc.
        return str_buf_printf(out, "${%s}", name) < 0 ? -1 : 0;
    }
    int rc = str_buf_adds(out, value);
    os_free(value);
    return rc;
}

char *str_expand_vars_imp(const char *text, str_var_lookup_fn lookup, void *user)
{
    enum { PLAIN, DOLLAR, BRACE } state = PLAIN;
    str_buf *out = str_buf_new();
    if (!out)
        return nullptr;
    if (!text)
        return str_buf_detach2(out);

    var_name name;
    name.clear();
    const char *run = text;  // start of the plain text not yet appended
    int rc = 0;
    const char *p = text;
    for (; *p && rc == 0; p++) {
        char c = *p;
        if (state == PLAIN) {
            if (c == '$') {
                rc = str_buf_add(out, run, (size_t)(p - run));
                state = DOLLAR;
                name.clear();
            }
            continue;
        }
        if (state == DOLLAR && c == '{') {
            state = BRACE;
            continue;
        }
        // strchr would also find a NUL, but the loop condition keeps c from being one.
        if (state == DOLLAR && strchr(k_terminators, c)) {
            if (name.len)
                rc = str_var_get(text, out, lookup, name.text, user);
            name.clear();
            // The terminator is plain text and starts the next run, so "$A/b" goes on at '/'. A
            // '$' opens the next name at once, which is how "$A$B" gives two lookups.
            if (c != '$') {
                state = PLAIN;
                run = p;
            }
            continue;
        }
        if (state == BRACE && c == '}') {
            // An empty name is not looked up, so "${}" adds nothing.
            if (name.len)
                rc = str_var_get(text, out, lookup, name.text, user);
            state = PLAIN;
            run = p + 1;
            continue;
        }
        if (!name.add(c)) {
            // Too long for a name: kept as it was written.
            LOG2(LOG2_ERR, "pal", "var name too long (%zu bytes), kept as text", name.len);
            rc = str_buf_adds(out, state == BRACE ? "${" : "$");
            if (rc == 0)
                rc = str_buf_add(out, name.text, name.len);
            state = PLAIN;
            // The refused byte starts the next run, so the opener, the 4095 bytes held in name and
            // the rest of the text follow each other without a gap.
            run = p;
        }
    }
    if (rc == 0) {
        // The end of the text also ends an unbraced name, but an open brace is never looked up:
        // "a${b" comes back as written.
        if (state == PLAIN) {
            rc = str_buf_add(out, run, (size_t)(p - run));
        } else if (state == DOLLAR) {
            if (name.len)
                rc = str_var_get(text, out, lookup, name.text, user);
        } else {
            LOG2(LOG2_ERR, "pal", "[%s] syntax error", text);
            rc = str_buf_adds(out, "${");
            if (rc == 0)
                rc = str_buf_add(out, name.text, name.len);
        }
    }
    return finish(out, rc);
}

char *str_expand_vars(const char *text) { return str_expand_vars_imp(text, env_lookup, nullptr); }

char *str_expand_vars_buf(const char *text, char *buf, size_t size)
{
    return copy_to_buf(str_expand_vars(text), buf, size);
}

char *str_expand_vars_wild(const char *text) { return str_expand_vars_imp(text, wild_lookup, nullptr); }

char *str_expand_vars_wild_buf(const char *text, char *buf, size_t size)
{
    return copy_to_buf(str_expand_vars_wild(text), buf, size);
}

char *str_expand_pct_vars(const char *text, str_var_lookup_fn lookup, void *user)
{
    str_buf *out = str_buf_new();
    if (!out)
        return nullptr;
    if (!text)
        return str_buf_detach2(out);

    var_name name;
    name.clear();
    bool inside = false;
    const char *run = text;
    int rc = 0;
    const char *p = text;
    for (; *p && rc == 0; p++) {
        char c = *p;
        if (!inside) {
            if (c == '%') {
                rc = str_buf_add(out, run, (size_t)(p - run));
                inside = true;
                name.clear();
            }
            continue;
        }
        // Whatever stands between two percent signs is a name: "5% to 10%" looks up " to 10" and
        // comes back unchanged when that is undefined. "%%" adds nothing.
        if (c == '%') {
            if (name.len) {
                char *value = lookup(name.text, user);
                if (value) {
                    rc = str_buf_adds(out, value);
                    os_free(value);
                } else {
                    rc = str_buf_printf(out, "%%%s%%", name.text) < 0 ? -1 : 0;
                }
            }
            inside = false;
            run = p + 1;
            continue;
        }
        if (!name.add(c)) {
            LOG2(LOG2_ERR, "pal", "var name too long (%zu bytes), kept as text", name.len);
            rc = str_buf_addc(out, '%');
            if (rc == 0)
                rc = str_buf_add(out, name.text, name.len);
            // The next '%' will therefore open a new name instead of closing this one.
            inside = false;
            run = p;
        }
    }
    if (rc == 0) {
        // A '%' without a partner is ordinary text: "50% off" comes back whole, with no log line.
        if (inside) {
            rc = str_buf_addc(out, '%');
            if (rc == 0)
                rc = str_buf_add(out, name.text, name.len);
        } else {
            rc = str_buf_add(out, run, (size_t)(p - run));
        }
    }
    return finish(out, rc);
}

char *str_expand_pct_vars_env(const char *text) { return str_expand_pct_vars(text, env_lookup, nullptr); }

char *str_expand_pct_vars_buf(const char *text, char *buf, size_t size)
{
    return copy_to_buf(str_expand_pct_vars_env(text), buf, size);
}
