/*
 * Splits command lines, joins argument vectors, and tests and tokenises short texts. Splitting is
 * a single scan in which parse_first and parse_next feed an arg_writer; the same scan counts or
 * writes depending on whether buffers were given, so both runs agree on the sizes. The name and
 * key tests rest on holds_any and share k_name_chars. The tokenisers keep their position only in
 * the caller's save pointer.
 */
#include "libpal/string/str_cmdline.h"

#include <cerrno>
#include <cstring>

#include "libpal/env/pl_check.h"
#include "libpal/string/str_safe.h"

namespace {

// Longest piece str_argv_join appends for one argument, NUL included.
constexpr size_t k_join_piece_size = 4096;

constexpr const char *k_name_chars = ";/\\\"'?:@# ";

struct key_check {
    int flag;
    const char *chars;  // none: the text must not be empty
};

// The order matters: str_check_key reports the first selected row that fails.
constexpr key_check k_key_checks[] = {
    {STR_KEY_NOT_EMPTY, nullptr},
    {STR_KEY_NAME, k_name_chars},
    {STR_KEY_URL_KEY, "&="},
    {STR_KEY_URL_VAL, "&"},
    {STR_KEY_BRACKETS, "[]"},
};

bool is_quote(char c) { return c == '"' || c == '\''; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Where the arguments go: counted always, written when an area is given.
struct arg_writer {
    char **argv;
    char *area;
    int count = 0;
    size_t used = 0;

    // Opens an argument by pointing its argv slot at the next free byte of the area. Nothing here
    // is checked against a size, so argv and area must be as large as a counting run over the same
    // line reported.
    void begin()
    {
        if (argv && area)
            argv[count] = area + used;
        count++;
    }
    void put(char c)
    {
        if (area)
            area[used] = c;
        used++;
    }
    void put_run(char c, size_t n)
    {
        while (n--)
            put(c);
    }
};

// The command name: quotes toggle quoting and are dropped, backslashes are
// plain. Returns the position after the terminating blank or at the end.
const char *parse_first(const char *p, arg_writer &w)
{
    bool quoted = false;
    w.begin();
    for (; *p; p++) {
        if (is_quote(*p)) {
            quoted = !quoted;
        } else if (is_blank(*p) && !quoted) {
            p++;
            break;
        } else {
            w.put(*p);
        }
    }
    w.put(0);
    return p;
}

// One later argument starting at p (not a blank, not the end).
const char *parse_next(const char *p, arg_writer &w)
{
    bool quoted = false;
    w.begin();
    while (*p) {
        // Backslashes are special only in front of a quote: each pair gives one, and an odd one
        // left over makes the quote literal. Three backslashes and a quote give one backslash and
        // a quote; in a\b the backslash stays.
        size_t run = strspn(p, "\\");
        p += run;
        if (is_quote(*p)) {
            w.put_run('\\', run / 2);
            if (run % 2) {
                w.put(*p++);
                continue;
            }
        } else {
            w.put_run('\\', run);
            // The backslashes ended the line, so there is no character left to handle.
            if (!*p)
                break;
        }
        if (is_quote(*p)) {
            if (!quoted) {
                quoted = true;
                p++;
            } else if (is_quote(p[1])) {
                w.put(p[1]);
                p += 2;
            } else {
                quoted = false;
                p++;
            }
        } else if (is_blank(*p) && !quoted) {
            p++;
            break;
        } else {
            w.put(*p++);
        }
    }
    w.put(0);
    return p;
}

bool holds_any(const char *text, const char *chars) { return text[strcspn(text, chars)] != 0; }

}  // namespace

void str_cmdline_parse(const char *line, char **argv, char *args, int *nargs, size_t *nchars)
{
    arg_writer w{argv, args};
    const char *p = parse_first(line ? line : "", w);
    for (;;) {
        // Skipping the whole run of blanks keeps parse_next from being started on a blank or at
        // the end, where it would add an empty argument. An empty argument comes only from quotes,
        // as in "".
        p += strspn(p, " \t");
        if (!*p)
            break;
        p = parse_next(p, w);
    }
    if (argv && args)
        argv[w.count] = nullptr;
    // The extra one is the none entry. For "prog a b" *nargs is 4 and *nchars is 5 + 2 + 2 = 9.
    if (nargs)
        *nargs = w.count + 1;
    if (nchars)
        *nchars = w.used;
}

int str_argv_join(int argc, const char *const *argv, char *out, size_t size)
{
    PL_CHECK("pal", out != nullptr && size > 0, "out!=NULL && size>0", -EINVAL);
    out[0] = 0;
    // The vector ls, "a b" (one argument) becomes ls "a b" with a blank after the last piece too.
    // A none entry counts as the empty text and adds just its blank.
    for (int i = 0; argv && i < argc; i++) {
        const char *arg = argv[i] ? argv[i] : "";
        char piece[k_join_piece_size];
        if (strchr(arg, ' '))
            str_sprintf_s(piece, sizeof piece, "\"%s\"", arg);
        else
            str_safecopy(piece, sizeof piece, arg);
        str_safecat(out, size, piece);
        str_safecat(out, size, " ");
    }
    return 0;
}

char *str_get_first_word(const char *text, char *buf, size_t size)
{
    PL_CHECK("pal", buf != nullptr && size > 0, "buf!=NULL && size>0", buf);
    if (!text)
        text = "";
    const char *blank = strchr(text, ' ');
    if (!blank) {
        str_safecopy(buf, size, text);
        return buf;
    }
    size_t n = (size_t)(blank - text);
    // Only this path shortens the word silently; size is at least 1 here, so size - 1 cannot wrap.
    if (n > size - 1)
        n = size - 1;
    memcpy(buf, text, n);
    buf[n] = 0;
    return buf;
}

char *str_replace_first_word(const char *text, const char *word, char *buf, size_t size)
{
    PL_CHECK("pal", buf != nullptr && size > 0, "buf!=NULL && size>0", buf);
    // The rest keeps its leading blank, so no separator is added: "ls -l" with the word "dir"
    // gives "dir -l". It is read after buf has been written, so buf must not overlap text.
    const char *rest = text ? strchr(text, ' ') : nullptr;
    if (str_safecopy(buf, size, word ? word : "") == 0 && rest)
        str_safecat(buf, size, rest);
    return buf;
}

int str_is_digits(const char *text)
{
    if (!text)
        return 0;
    for (; *text; text++)
        if (*text < '0' || *text > '9')
            return 0;
    return 1;
}

int str_has_two_colons(const char *text)
{
    if (!text)
        return 0;
    const char *first = strchr(text, ':');
    // The first and the last colon differ only when there are at least two: "a:1" gives 0, "::1"
    // gives 1.
    return first && first != strrchr(text, ':');
}

int str_check_name(const char *text) { return !text || !holds_any(text, k_name_chars); }

int str_check_url_key(const char *text) { return str_check_name(text) && (!text || !holds_any(text, "&=")); }

int str_check_url_val(const char *text) { return !text || !strchr(text, '&'); }

int str_check_key(const char *text, int flags, char *msg)
{
    // A none text is checked as the empty one, so only STR_KEY_NOT_EMPTY can reject it. On success
    // msg is left untouched.
    if (!text)
        text = "";
    for (const key_check &check : k_key_checks) {
        if (!(flags & check.flag))
            continue;
        bool failed = check.chars ? holds_any(text, check.chars) : *text == 0;
        if (!failed)
            continue;
        if (msg) {
            if (check.chars)
                str_sprintf_s(msg, STR_KEY_MSG_SIZE, "Can't Contain [%s]", check.chars);
            else
                str_safecopy(msg, STR_KEY_MSG_SIZE, "Can't be empty");
        }
        return 0;
    }
    return 1;
}

char *str_chrnul(const char *text, int c)
{
    if (!text)
        return nullptr;
    const char *p = strchr(text, c);
    return const_cast<char *>(p ? p : text + strlen(text));
}

size_t str_spn(const char *text, const char *set) { return text && set ? strspn(text, set) : 0; }

size_t str_cspn(const char *text, const char *set)
{
    if (!text)
        return 0;
    // With no set nothing can stop the span, so it covers the whole text.
    return set ? strcspn(text, set) : strlen(text);
}

char *str_tok_r(char *text, const char *delim, char **save)
{
    if (!save)
        return nullptr;
    if (!delim)
        delim = "";
    if (!text)
        text = *save;
    if (!text)
        return nullptr;
    // Leading delimiters are skipped, so empty tokens never come out: "a,,b" cut at ',' gives "a"
    // and "b".
    text += strspn(text, delim);
    if (!*text) {
        *save = nullptr;
        return nullptr;
    }
    char *end = text + strcspn(text, delim);
    if (*end) {
        *end = 0;
        *save = end + 1;
    } else {
        *save = nullptr;
    }
    return text;
}

char *str_tok_str(char *text, const char *sep, char **save)
{
    if (!save)
        return nullptr;
    if (!text)
        text = *save;
    if (!text)
        return nullptr;
    // Unlike str_tok_r, neighbouring separators are not merged: "a::" cut at "::" gives "a", then
    // an empty piece, then none.
    char *hit = sep && *sep ? strstr(text, sep) : nullptr;
    if (hit) {
        *hit = 0;
        *save = hit + strlen(sep);
    } else {
        *save = nullptr;
    }
    return text;
}
