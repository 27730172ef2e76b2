/*
 * Cuts texts into fields, tokens and key=value pairs, and rewrites such texts. The key=value
 * lookups share next_token, which copies one token at a time into a buffer on the stack and leaves
 * the source text untouched. The strtok_r helpers cut up their input, so the functions that take
 * const text work on a private copy and return a new text from it. str_kv_set builds its result
 * aside and copies it back only when it is complete.
 */
#include "libpal/string/str_kv.h"

#include <cstring>
#include <memory>

#include "libpal/env/malloc.h"
#include "libpal/env/pl_check.h"
#include "libpal/string/str_escape_uri.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_search.h"
#include "libpal/string/str_tools.h"
#include "libpal/string/str_vector.h"

namespace {

// Work buffer of the key=value lookups: a token and its NUL.
constexpr size_t k_token_size = 8192;

// Lower case is required here, since str_to_bool lowers its input before comparing.
constexpr const char *k_true_words = "true,t,yes,y,on,up,running,enabled,available";
constexpr const char *k_false_words = "false,f,no,n,off,down,unused,disabled,unavailable";

struct mode_row {
    int mode;
    const char *name;
};

constexpr mode_row k_modes[] = {
    {STR_KV_SET_ALWAYS, "set_always"},
    {STR_KV_SET_NOT_EXIST, "set_not_exist"},
    {STR_KV_SET_EXIST, "set_exist"},
    {STR_KV_DEL_EXIST, "del_exist"},
};

struct quote_pair {
    char first, last;
};

constexpr quote_pair k_value_quotes[] = {{'\'', '\''}, {'"', '"'}, {'[', ']'}};

using owned_text = std::unique_ptr<char, os_free_deleter>;

// One key=value token: its trimmed key and value (val none when the token
// has no eq).
struct kv_token {
    char buf[k_token_size];
    // Both point into buf, so they hold only until the next call of next_token on the same token.
    char *key;
    char *val;
};

// Walks the tokens of a text; empty tokens are skipped.
struct kv_reader {
    const char *at;
    const char *seps;
    int eq;
};

// 1 with the next token in tok, 0 at the end, -1 when a token does not fit.
int next_token(kv_reader *r, kv_token *tok)
{
    while (*r->at) {
        const char *end = str_ctok(r->at, r->seps, tok->buf, sizeof tok->buf);
        if (!end)
            return -1;
        // Steps over the separator but stays on the final NUL, so that the next call sees the end
        // of the text.
        r->at = *end ? end + 1 : end;
        // Tested before trimming: "&&" holds an empty token that is skipped, while a token of
        // blanks goes on as one with an empty key and no value.
        if (!tok->buf[0])
            continue;
        char *eq = strchr(tok->buf, r->eq);
        tok->val = nullptr;
        if (eq) {
            *eq = 0;
            // Only the first eq splits, so "a = b=c" gives the key "a" and the value "b=c". The
            // cut above also keeps the value out of the key that is trimmed next.
            tok->val = str_trim(eq + 1);
        }
        tok->key = str_trim(tok->buf);
        return 1;
    }
    return 0;
}

// Removes one pair at most: "'[x]'" becomes "[x]" and keeps its brackets.
void unquote(char *text)
{
    for (const quote_pair &q : k_value_quotes)
        if (str_is_enclosed(text, q.first, q.last)) {
            str_strip_ends(text);
            return;
        }
}

// The token at index n of a line by strtok_r, trimmed, as a new text.
char *line_token_dup(const char *line, const char *seps, int n)
{
    char *tok = str_tok_at_dup(line, seps, n);
    if (!tok)
        return nullptr;
    char *trimmed = str_trim(tok);
    // str_trim may return a place inside the block, but os_free needs its start, so the text is
    // moved to the front. The two ranges can overlap, hence memmove.
    memmove(tok, trimmed, strlen(trimmed) + 1);
    return tok;
}

}  // namespace

char *str_substr_buf(const char *text, size_t start, size_t length, char *buf, size_t size)
{
    PL_ASSERT("pal", length > 0, "length > 0");
    PL_ASSERT("pal", text != nullptr, "srcstr != NULL");
    if (!buf || size == 0)
        return buf;
    size_t len = strlen(text);
    size_t n = 0;
    // With "abcdef", start 2, length 3 and size 3, n goes from 4 to 3 to 2 and buf gets "cd".
    if (start < len) {
        n = len - start;
        if (n > length)
            n = length;
        if (n > size - 1)
            n = size - 1;
        memcpy(buf, text + start, n);
    }
    buf[n] = 0;
    return buf;
}

char *str_substr(const char *text, size_t start, size_t length)
{
    PL_ASSERT("pal", length > 0, "length > 0");
    PL_ASSERT("pal", text != nullptr, "srcstr != NULL");
    size_t len = strlen(text);
    if (start >= len)
        return nullptr;
    // Comparing length with what is left, not start + length with len, avoids a wrap when a caller
    // passes a huge length to mean the rest.
    return os_strndup(text + start, length < len - start ? length : len - start);
}

char *str_get_sep_max_substr_buf(const char *text, int sep, char *buf, size_t size)
{
    PL_ASSERT("pal", size >= 2, "blen>=2");
    if (!buf)
        return buf;
    // The cut to size comes before the search for sep. "a/b/c" with '/' gives "a/b" when it fits,
    // but with size 4 only "a/b" is copied and the result is "a".
    str_safecopy2(buf, size, text ? text : "");
    if (char *last = strrchr(buf, sep))
        *last = 0;
    return buf;
}

char *str_get_field_buf(const char *text, const char *seps, int n, char *buf, size_t size)
{
    if (!text || !seps || !buf || n < 0)
        return nullptr;
    const char *p = text;
    // Each round passes one separator, so neighbouring separators enclose an empty field: in
    // "a,,b" field 1 is empty, field 2 is "b" and field 3 does not exist.
    for (int i = 0; i < n; i++) {
        p += strcspn(p, seps);
        if (!*p)
            return nullptr;
        p++;
    }
    return str_ctok(p, seps, buf, size) ? buf : nullptr;
}

// On -1 key may already hold field 0, because the two fields are fetched one after the other.
int str_get_key_and_val(const char *text, const char *seps, char *key, size_t ksize, char *val, size_t vsize)
{
    if (!str_get_field_buf(text, seps, 0, key, ksize) || !str_get_field_buf(text, seps, 1, val, vsize))
        return -1;
    return 0;
}

// strtok_r treats a run of separators as one, so token 1 of "a,,b" is "b", where str_get_field_buf
// finds an empty field 1.
char *str_tok_at(char *text, const char *seps, int n)
{
    if (!text || !seps || n < 0)
        return nullptr;
    char *save = nullptr;
    char *tok = strtok_r(text, seps, &save);
    for (int i = 0; tok && i < n; i++)
        tok = strtok_r(nullptr, seps, &save);
    return tok;
}

char *str_tok_at_dup(const char *text, const char *seps, int n)
{
    if (!text)
        return nullptr;
    owned_text copy(os_strdup(text));
    if (!copy)
        return nullptr;
    char *tok = str_tok_at(copy.get(), seps, n);
    // tok points into copy, which is freed on return, so the result needs a block of its own.
    return tok ? os_strdup(tok) : nullptr;
}

int str_to_bool(const char *text)
{
    // Room for the longest listed word, "unavailable" (11 characters), and its NUL; a text that
    // does not fit cannot be one of the words and gives -1.
    char word[16];
    if (!text || str_safecopy(word, sizeof word, text) != 0)
        return -1;
    str_lower(word);
    if (str_in_list(word, k_true_words, ',') == 0)
        return 1;
    if (str_in_list(word, k_false_words, ',') == 0)
        return 0;
    return -1;
}

int str_list_has(const char *list, const char *seps, const char *word)
{
    if (!list || !seps || !word)
        return -1;
    owned_text copy(os_strdup(list));
    if (!copy)
        return -1;
    char *save = nullptr;
    for (char *tok = strtok_r(copy.get(), seps, &save); tok; tok = strtok_r(nullptr, seps, &save)) {
        tok = str_trim(tok);
        // Only the tokens are trimmed, not word, so a word with blanks around it finds nothing.
        if (*tok && strcmp(tok, word) == 0)
            return 0;
    }
    return -1;
}

int str_kv_get(const char *text, const char *seps, int eq, const char *key, char *out, size_t size)
{
    if (!text || !seps || !key)
        return -1;
    kv_token tok;
    kv_reader r{text, seps, eq};
    while (next_token(&r, &tok) > 0) {
        // Stops at a token without eq even if the key comes later: in "a=1&b&c=3" the key "a" is
        // found but "c" is not.
        if (!tok.val)
            return -1;
        if (strcmp(tok.key, key) == 0) {
            str_safecopy(out, size, tok.val);
            return 0;
        }
    }
    return -1;
}

int str_kv_get_eq(const char *text, const char *seps, const char *key, char *out, size_t size)
{
    return str_kv_get(text, seps, '=', key, out, size);
}

int str_kv_get_line(const char *text, const char *key, char *out, size_t size)
{
    return str_kv_get(text, "\r\n", '=', key, out, size);
}

int str_kv_get_unquote(const char *text, const char *seps, int eq, const char *key, char *out, size_t size)
{
    if (str_kv_get(text, seps, eq, key, out, size) != 0)
        return -1;
    // The lookup can succeed with no buffer to look into, so this guards the in-place edit.
    if (out && size)
        unquote(out);
    return 0;
}

int str_kv_get_line_unquote(const char *text, const char *key, char *out, size_t size)
{
    return str_kv_get_unquote(text, "\n", '=', key, out, size);
}

int str_kv_get_bracket(const char *text, const char *key, char *out, size_t size)
{
    owned_text val((char *)os_malloc(k_token_size));
    if (!val || str_kv_get(text, "\n", '=', key, val.get(), k_token_size) != 0)
        return -1;
    char *open = strchr(val.get(), '[');
    // The search starts at the first '[', so a ']' before it does not count. "x[a[b]c]y" gives
    // "a[b]c", and "]a[b" gives -1.
    char *close = open ? strrchr(open, ']') : nullptr;
    if (!close)
        return -1;
    *close = 0;
    // Unlike str_kv_get, a text too long for out is reported as a failure.
    return str_safecopy(out, size, open + 1) == 0 ? 0 : -1;
}

int str_kv_find_key(const char *text, const char *seps, int eq, const char *value, char *out, size_t size)
{
    if (!text || !seps || !value)
        return -1;
    kv_token tok;
    kv_reader r{text, seps, eq};
    for (int got; (got = next_token(&r, &tok)) != 0;) {
        if (got < 0)
            return -1;
        if (tok.val && strcmp(tok.val, value) == 0) {
            str_safecopy(out, size, tok.key);
            return 0;
        }
    }
    return -1;
}

int str_query_get(const char *query, const char *key, char *out, size_t size)
{
    owned_text val((char *)os_malloc(k_token_size));
    if (!val || str_kv_get(query, "&", '=', key, val.get(), k_token_size) != 0)
        return -1;
    // Decoding comes after the split, so an escaped "&" cannot end a token: "a=x%26y" gives "x&y"
    // for the key "a".
    return str_unescape_url_args(val.get(), out, size);
}

// Whether "&" is written depends on out[0], so out must hold a NUL-terminated text, empty at
// first, before the first call.
char *str_query_add(char *out, size_t size, const char *key, const char *value)
{
    if (!out || !key || !value)
        return out;
    owned_text esc(str_escape_url_args_alloc(value));
    if (esc)
        strcat_printf(out, size, "%s%s=%s", out[0] ? "&" : "", key, esc.get());
    return out;
}

int str_kv_set(char *text, size_t size, const char *sep, int mode, const char *key, const char *value)
{
    // The length test also makes sure that text ends within size before it is read as a string.
    if (!text || !sep || !key || !value || os_strnlen(text, size) >= size)
        return -1;
    str_vector vec;
    str_vector_init(&vec, 0);
    // An empty text is not split, so the vector stays empty and a new key becomes the only item.
    if (text[0] && str_vector_split(text, sep, &vec) != 0) {
        str_vector_exit(&vec);
        return -1;
    }
    // Every piece is written with a separator behind it and the last one is
    // taken off at the end, so the work buffer has room for that one.
    size_t work_size = size + strlen(sep);
    owned_text work((char *)os_zalloc(work_size));
    if (!work) {
        str_vector_exit(&vec);
        return -1;
    }
    char *out = work.get();
    size_t key_len = strlen(key);
    bool matched = false;
    int rc = 0;
    for (uint32_t i = 0; i < vec.count && rc >= 0; i++) {
        const char *item = vec.items[i];
        // The '=' behind the key must match too, so the key "ab" does not touch "abc=1". Items are
        // compared without trimming, so " ab=1" does not match either.
        bool match = strncmp(item, key, key_len) == 0 && item[key_len] == '=';
        matched = matched || match;
        // Applies to each matching item, so a key that occurs twice is replaced twice. A match
        // under STR_KV_DEL_EXIST is written by neither branch, which deletes it; under
        // STR_KV_SET_NOT_EXIST it is kept as it was.
        if (match && (mode == STR_KV_SET_ALWAYS || mode == STR_KV_SET_EXIST))
            rc = strcat_printf(out, work_size, "%s=%s%s", key, value, sep);
        else if (!(match && mode == STR_KV_DEL_EXIST))
            rc = strcat_printf(out, work_size, "%s%s", item, sep);
    }
    // Freed before rc is looked at, so success and failure share this one release.
    str_vector_exit(&vec);
    if (rc >= 0 && !matched && (mode == STR_KV_SET_ALWAYS || mode == STR_KV_SET_NOT_EXIST))
        rc = strcat_printf(out, work_size, "%s=%s%s", key, value, sep);
    if (rc < 0)
        return -1;
    // Setting "a" to "9" in "a=1&b=2" has built "a=9&b=2&"; this takes off the last "&". The text
    // without it, NUL included, is at most size bytes, so the copy below fits.
    str_del_suffix(out, sep);
    memcpy(text, out, strlen(out) + 1);
    return 0;
}

const char *str_kv_mode_name(int mode)
{
    for (const mode_row &row : k_modes)
        if (row.mode == mode)
            return row.name;
    return "";
}

char *str_lines_find_tok(const char *text, const char *seps, const char *key, int a, int b)
{
    if (!text || !seps || !key)
        return nullptr;
    owned_text copy(os_strdup(text));
    if (!copy)
        return nullptr;
    char *save = nullptr;
    for (char *line = strtok_r(copy.get(), "\n", &save); line; line = strtok_r(nullptr, "\n", &save)) {
        // Works on a copy of the line, because line_token_dup needs the line whole to count tokens
        // from its start again.
        owned_text first(str_tok_at_dup(line, seps, a));
        // The first line with the key decides: if it has no token b the result is none, and later
        // lines are not tried.
        if (first && strcmp(first.get(), key) == 0)
            return line_token_dup(line, seps, b);
    }
    return nullptr;
}

char *str_lines_find_sub_tok(const char *text, const char *sub, const char *seps, int n)
{
    if (!text || !sub || !seps)
        return nullptr;
    owned_text copy(os_strdup(text));
    if (!copy)
        return nullptr;
    char *save = nullptr;
    for (char *line = strtok_r(copy.get(), "\n", &save); line; line = strtok_r(nullptr, "\n", &save)) {
        if (!strstr(line, sub))
            continue;
        // A line that holds sub but has too few tokens is passed over and the search goes on,
        // unlike in str_lines_find_tok.
        if (char *tok = line_token_dup(line, seps, n))
            return tok;
    }
    return nullptr;
}
