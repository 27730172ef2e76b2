/*
 * Edits and reads the options in a URL's query text. The setters, including the number, Base64,
 * key=value and delete forms, end in url_set_query, where set_query checks the arguments and
 * either rewrites an existing query through rewrite_query or starts a new one. The result is built
 * or measured before the caller's buffer is touched, and a failure is logged with its secrets
 * masked. The text and number readers share url_get_query_val, which looks a key up, unescapes its
 * value and falls back to a default; the map reader splits the whole query itself.
 */
#include "libpal/string/url_query.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "libpal/env/malloc.h"
#include "libpal/env/pl_check.h"
#include "libpal/string/str_base64.h"
#include "libpal/string/str_cmdline.h"
#include "libpal/string/str_escape_uri.h"
#include "libpal/string/str_num.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_size.h"
#include "libpal/string/str_vector.h"

namespace {

constexpr size_t k_err_size = 4096;
constexpr size_t k_num_size = 64;
// A logged URL is cut to this, so that the error text still fits the line.
constexpr size_t k_shown_size = 1024;
// Only the text shown in the error message; the test itself is str_check_url_key, so the two have
// to be kept in step by hand.
constexpr char k_key_chars[] = ";/\\\"'?:@# &=";
// Query keys whose values are secrets: masked wherever a URL is logged.
constexpr const char *k_secret_keys[] = {"alg", "key"};

// Ties str_vector_exit to the scope, so the early returns in the functions below release the split
// items too.
struct vector_guard {
    str_vector vec;
    explicit vector_guard(uint32_t flags) { str_vector_init(&vec, flags); }
    ~vector_guard() { str_vector_exit(&vec); }
};

// Takes a length because the key may be a slice of a URL with no NUL after it. Comparing lengths
// first makes the match exact: "keys" does not match "key". Case counts.
bool is_secret_key(const char *key, size_t len)
{
    for (const char *k : k_secret_keys)
        if (strlen(k) == len && strncmp(key, k, len) == 0)
            return true;
    return false;
}

// Appends n bytes of s, cut to what fits.
void put(char *out, size_t size, size_t &len, const char *s, size_t n)
{
    // One byte is kept for the NUL, so len stays at most size - 1, and once the text is full
    // further calls do nothing.
    if (len + 1 >= size)
        return;
    if (n > size - len - 1)
        n = size - len - 1;
    memcpy(out + len, s, n);
    len += n;
    out[len] = 0;
}

// The URL for a log line: the password written "***", the values of the
// secret query keys "_", cut to size.
const char *mask_for_log(const char *url, char *out, size_t size)
{
    size_t len = 0;
    out[0] = 0;
    const char *start = url + strspn(url, " \t\"'");
    const char *auth = start + 3;
    // The user part begins after "///" or after the first "://". With neither, auth is null and no
    // password is looked for.
    if (strncmp(start, "///", 3) != 0) {
        auth = strstr(start, "://");
        if (auth)
            auth += 3;
    }
    const char *c = url;
    if (auth) {
        const char *at = strchr(auth, '@');
        const char *colon = at ? (const char *)memchr(auth, ':', (size_t)(at - auth)) : nullptr;
        if (colon) {
            put(out, size, len, url, (size_t)(colon + 1 - url));
            put(out, size, len, "***", 3);
            c = at;
        }
    }
    const char *q = strchr(c, '?');
    if (!q) {
        put(out, size, len, c, strlen(c));
        return out;
    }
    put(out, size, len, c, (size_t)(q + 1 - c));
    for (c = q + 1; *c;) {
        // An item ends at '&', '#' or the end of the text. After '#' or the end the loop stops,
        // and the last put copies the fragment as it is.
        size_t item = strcspn(c, "&#");
        const char *eq = (const char *)memchr(c, '=', item);
        if (eq && is_secret_key(c, (size_t)(eq - c))) {
            put(out, size, len, c, (size_t)(eq + 1 - c));
            put(out, size, len, "_", 1);
        } else {
            put(out, size, len, c, item);
        }
        c += item;
        if (*c != '&')
            break;
        put(out, size, len, "&", 1);
        c++;
    }
    put(out, size, len, c, strlen(c));
    return out;
}

bool item_matches(const char *item, const char *key, size_t klen)
{
    // Equal first klen characters prove that item is at least that long, so item[klen] can be
    // read. The '=' test keeps key "a" from matching "ab=1"; an item without '=' matches no key.
    return strncmp(item, key, klen) == 0 && item[klen] == '=';
}

// The new text of a URL with a query (q at its '?'), built in out.
// 0, or the error text.
const char *rewrite_query(const char *url, const char *q, const char *key, const char *val, int mode, char *out)
{
    // Copies the part before '?', then adds the items one by one, replacing, dropping or keeping
    // each match as mode says. Example: "h?a=1&b=2" with key "a", value "9" and STR_KV_SET_ALWAYS
    // gives "h?a=9&b=2". Since out is separate from url, running out of room halfway does no harm
    // to the caller's text.
    vector_guard items(STR_VECTOR_UNIQUE);
    if (str_vector_split(q + 1, "&", &items.vec) < 0)
        return "memory allocation failed";
    out[0] = 0;
    if (str_sprintf_s(out, URL_BUF_SIZE, "%.*s", (int)(q - url), url) >= (int)URL_BUF_SIZE)
        return "url too long";
    size_t klen = strlen(key);
    // Stays '?' until an item has really been written. Deleting "a" from "h?a=1&b=2" therefore
    // gives "h?b=2", and deleting the only item leaves "h" with no '?'.
    char sep = '?';
    bool matched = false;
    bool ok = true;
    for (uint32_t i = 0; i < items.vec.count && ok; i++) {
        const char *item = items.vec.items[i];
        bool match = item_matches(item, key, klen);
        matched = matched || match;
        if (match && mode == STR_KV_DEL_EXIST)
            continue;
        if (match && (mode == STR_KV_SET_ALWAYS || mode == STR_KV_SET_EXIST))
            ok = strcat_printf(out, URL_BUF_SIZE, "%c%s=%s", sep, key, val) >= 0;
        else
            ok = strcat_printf(out, URL_BUF_SIZE, "%c%s", sep, item) >= 0;
        sep = '&';
    }
    // Without a match the pair goes at the end. Under STR_KV_SET_NOT_EXIST a match was copied
    // unchanged in the loop and matched stops a second copy here.
    if (ok && !matched && (mode == STR_KV_SET_ALWAYS || mode == STR_KV_SET_NOT_EXIST))
        ok = strcat_printf(out, URL_BUF_SIZE, "%c%s=%s", sep, key, val) >= 0;
    return ok ? nullptr : "url too long";
}

// The checks and the change; 0, or the error text in err.
const char *set_query(char *url, const char *key, const char *val, int escape, int mode, char *err)
{
    // The returned error is either a literal or err itself, so err must live as long as the caller
    // uses the result. url is written only after the last check that can fail.
    if (!key || !val)
        return "key or val cannot be null";
    if (!*key)
        return "key cannot be empty";
    if (!str_check_url_key(key)) {
        str_sprintf_s(err, k_err_size, "key cannot contain [%s]", k_key_chars);
        return err;
    }
    if (!escape && !str_check_url_val(val)) {
        str_sprintf_s(err, k_err_size, "escape_val cannot contain [%s]", "&");
        return err;
    }
    // The range test relies on STR_KV_SET_ALWAYS being the lowest mode value and STR_KV_DEL_EXIST
    // the highest.
    if (mode < STR_KV_SET_ALWAYS || mode > STR_KV_DEL_EXIST)
        return "mode is unkown";

    char value[URL_BUF_SIZE];
    value[0] = 0;
    // Deleting needs no value, so the size and emptiness checks are skipped; this is what lets
    // url_del_query pass "".
    if (mode != STR_KV_DEL_EXIST) {
        // The escaped size is measured with a null output first, because escaping can make the
        // value longer than val.
        size_t need = escape ? str_escape_url_imp(nullptr, val, strlen(val), URL_ESC_ARGS) : strlen(val) + 1;
        if (need > sizeof value)
            return "val too long";
        if (escape)
            str_escape_url_args(val, value, sizeof value);
        else
            memcpy(value, val, need);
        if (!*value)
            return "val cannot be empty";
    }

    char *q = strchr(url, '?');
    // A bare '?' at the end counts as no query and is handled below.
    if (q && q[1]) {
        char next[URL_BUF_SIZE];
        if (const char *e = rewrite_query(url, q, key, value, mode, next))
            return e;
        memcpy(url, next, strlen(next) + 1);
        return nullptr;
    }
    // With no items there is nothing to replace or delete. This is a success, and a bare trailing
    // '?' is cut off.
    if (mode == STR_KV_SET_EXIST || mode == STR_KV_DEL_EXIST) {
        if (q)
            *q = 0;
        return nullptr;
    }
    // Starting at the '?' overwrites it instead of doubling it: "h?" with a=1 becomes "h?a=1".
    size_t base = q ? (size_t)(q - url) : strlen(url);
    // The two ones are '?' and '='; the >= leaves room for the NUL. Testing before the write keeps
    // url whole on failure.
    if (base + 1 + strlen(key) + 1 + strlen(value) >= URL_BUF_SIZE)
        return "url too long";
    snprintf(url + base, URL_BUF_SIZE - base, "?%s=%s", key, value);
    return nullptr;
}

int set_query_b64(char *url, const char *key, const char *text, int url_safe)
{
    // A null text is passed on so that url_set_query reports it like any other null value.
    if (!text)
        return url_set_query_str(url, key, text);
    // The NUL is encoded too: "ab" is 3 bytes and gives the 4 characters "YWIA", and an empty text
    // still gives a non-empty value.
    size_t len = strlen(text) + 1;
    if (PL_BASE64_ENCODE_LEN(len) > URL_BUF_SIZE) {
        LOG2(LOG2_ERR, "pal", "key=[%s] base64 of %zu bytes does not fit %zu\n", key ? key : "(null)", len,
             URL_BUF_SIZE);
        return -1;
    }
    char enc[URL_BUF_SIZE];
    str_base64_encode_buf_imp(text, enc, sizeof enc, url_safe);
    // The encoded text is escaped once more as a query argument, so it may still be refused there
    // for its length.
    return url_set_query_str(url, key, enc);
}

int set_query_kv(char *url, const char *kv, int escape)
{
    PL_CHECK("pal", kv != nullptr, "kv!=NULL", -1);
    const char *eq = strchr(kv, '=');
    size_t klen = eq ? (size_t)(eq - kv) : 0;
    // Both sides must be shorter than URL_BUF_SIZE; for the key this leaves room for the NUL added
    // below. "a=b=c" splits into "a" and "b=c", while "=v" gives an empty key that set_query
    // refuses. The log shows only the length, as the text may hold a secret.
    if (!eq || klen >= URL_BUF_SIZE || strlen(eq + 1) >= URL_BUF_SIZE) {
        LOG2(LOG2_ERR, "pal", "key=value text of %zu bytes has no '=' or a side too long\n", strlen(kv));
        return -1;
    }
    char key[URL_BUF_SIZE];
    memcpy(key, kv, klen);
    key[klen] = 0;
    return escape ? url_set_query_str(url, key, eq + 1) : url_set_query_raw(url, key, eq + 1);
}

// The text the query values are read from.
const char *query_of(const char *url)
{
    const char *q = strchr(url, '?');
    return q ? q + 1 : url;
}

bool has_key(const char *query, const char *key)
{
    // The value is copied only to learn whether the lookup succeeds. A failed allocation reads as
    // an absent key.
    std::unique_ptr<char, void (*)(void *)> val((char *)os_malloc(URL_BUF_SIZE), os_free);
    return val && key && str_kv_get_eq(query, "&", key, val.get(), URL_BUF_SIZE) == 0;
}

}  // namespace

int url_set_query(char *url, const char *key, const char *val, int escape, int mode)
{
    PL_CHECK("pal", url != nullptr, "url!=NULL", -1);
    char err[k_err_size];
    const char *e = set_query(url, key, val, escape, mode, err);
    if (!e)
        return 0;
    char shown[k_shown_size];
    // A secret key hides val in the log as well as its old value inside the URL. Both key and val
    // may be null here, since that is one of the errors reported.
    bool secret = key && is_secret_key(key, strlen(key));
    LOG2(LOG2_ERR, "pal", "url=[%s] key=[%s] val=[%s] escape=[%d] mode=[%s] error: %s\n",
         mask_for_log(url, shown, sizeof shown), key ? key : "(null)", val ? (secret ? "_" : val) : "(null)", escape,
         str_kv_mode_name(mode), e);
    return -1;
}

int url_set_query_esc(char *url, const char *key, const char *val, int mode)
{
    return url_set_query(url, key, val, 1, mode);
}

int url_set_query_str(char *url, const char *key, const char *val)
{
    return url_set_query(url, key, val, 1, STR_KV_SET_ALWAYS);
}

int url_set_query_raw(char *url, const char *key, const char *val)
{
    return url_set_query(url, key, val, 0, STR_KV_SET_ALWAYS);
}

int url_set_query_int(char *url, const char *key, int val, int mode)
{
    char text[32];
    snprintf(text, sizeof text, "%d", val);
    // Going through the escaping setter gives numbers the same checks, modes and error line as
    // texts.
    return url_set_query_esc(url, key, text, mode);
}

int url_set_query_i64(char *url, const char *key, int64_t val, int mode)
{
    char text[64];
    snprintf(text, sizeof text, "%lli", (long long)val);
    return url_set_query_esc(url, key, text, mode);
}

int url_set_query_b64(char *url, const char *key, const char *text) { return set_query_b64(url, key, text, 0); }

int url_set_query_b64url(char *url, const char *key, const char *text) { return set_query_b64(url, key, text, 1); }

int url_set_query_kv(char *url, const char *kv) { return set_query_kv(url, kv, 1); }

int url_set_query_kv_raw(char *url, const char *kv) { return set_query_kv(url, kv, 0); }

// Deleting an absent key also returns 0.
int url_del_query(char *url, const char *key) { return url_set_query_esc(url, key, "", STR_KV_DEL_EXIST); }

int url_add_query_text(char *url, const char *text)
{
    PL_CHECK("pal", url != nullptr && text != nullptr, "url!=NULL && text!=NULL", -1);
    // text goes in unescaped and unchecked, and may hold several items such as "a=1&b=2".
    return strcat_printf(url, URL_BUF_SIZE, strchr(url, '?') ? "&%s" : "?%s", text) < 0 ? -1 : 0;
}

int url_add_path(char *url, const char *path)
{
    PL_CHECK("pal", url != nullptr && path != nullptr, "url!=NULL && path!=NULL", -1);
    const char *q = strchr(url, '?');
    if (!q)
        return strcat_printf(url, URL_BUF_SIZE, "%s", path) < 0 ? -1 : 0;
    const char *sep = path[0] == '/' || path[0] == '\\' ? "" : "/";
    char next[URL_BUF_SIZE];
    if (str_sprintf_s(next, sizeof next, "%.*s%s%s%s", (int)(q - url), url, sep, path, q) >= (int)sizeof next)
        return -1;
    memcpy(url, next, strlen(next) + 1);
    return 0;
}

char *url_get_query_val(const char *url, const char *key, const char *def, char *buf, size_t size)
{
    PL_CHECK("pal", buf != nullptr && size > 0, "buf!=NULL && size>0", buf);
    if (url && key) {
        // One block serves as two halves: the raw value goes into the first and its unescaped form
        // into the second.
        std::unique_ptr<char, void (*)(void *)> val((char *)os_malloc(2 * URL_BUF_SIZE), os_free);
        if (val && str_kv_get_eq(query_of(url), "&", key, val.get(), URL_BUF_SIZE) == 0) {
            char *plain = val.get() + URL_BUF_SIZE;
            str_unescape_url_args(val.get(), plain, URL_BUF_SIZE);
            size_t len = strlen(plain);
            // A found value that does not fit gives an empty text, not def; def is for an absent
            // key or a failed lookup.
            if (len < size) {
                memcpy(buf, plain, len + 1);
            } else {
                // Logged by length only: the value may be a secret.
                LOG2(LOG2_ERR, "pal", "key=[%s] value of %zu bytes does not fit %zu\n", key, len, size);
                buf[0] = 0;
            }
            return buf;
        }
    }
    if (def)
        str_safecopy(buf, size, def);
    else
        buf[0] = 0;
    return buf;
}

char *url_get_query_dup(const char *url, const char *key, const char *def)
{
    char val[URL_PART_SIZE];
    // The value passes through a buffer of URL_PART_SIZE, so a longer one comes back as an empty
    // text.
    return os_strdup(url_get_query_val(url, key, def, val, sizeof val));
}

int url_get_query_int(const char *url, const char *key, int def)
{
    char val[k_num_size];
    // The empty default makes an absent key, an empty value and a value of 64 characters or more
    // look alike, and all three give def. The same holds for the two readers below.
    return *url_get_query_val(url, key, "", val, sizeof val) ? str_atoi(val) : def;
}

int64_t url_get_query_i64(const char *url, const char *key, int64_t def)
{
    char val[k_num_size];
    return *url_get_query_val(url, key, "", val, sizeof val) ? str_atoll(val) : def;
}

uint64_t url_get_query_size(const char *url, const char *key, uint64_t def)
{
    char val[k_num_size];
    return *url_get_query_val(url, key, "", val, sizeof val) ? str_size_atoll(val) : def;
}

int url_has_query(const char *url, const char *key) { return url && has_key(query_of(url), key); }

int url_has_query2(const char *url, const char *key)
{
    const char *q = url ? strchr(url, '?') : nullptr;
    return q && has_key(q + 1, key);
}

str_map *url_get_query_map(const char *url)
{
    // The first URL_BUF_SIZE bytes are handed to url_parse, the rest is scratch space for one
    // unescaped value.
    std::unique_ptr<char, void (*)(void *)> buf((char *)os_malloc(URL_BUF_SIZE + URL_PART_SIZE), os_free);
    url_info u;
    if (!buf || url_parse(&u, buf.get(), url) < 0 || !*u.query)
        return nullptr;
    // The map must copy both texts: plain is overwritten for each item, and the buffers are
    // released on return.
    str_map *map = str_map_new(STR_MAP_KEY_COPY | STR_MAP_VAL_COPY);
    if (!map)
        return nullptr;
    vector_guard items(STR_VECTOR_UNIQUE);
    if (str_vector_split(u.query, "&", &items.vec) < 0) {
        str_map_free(map);
        return nullptr;
    }
    char *plain = buf.get() + URL_BUF_SIZE;
    for (uint32_t i = 0; i < items.vec.count; i++) {
        char *item = items.vec.items[i];
        char *eq = strchr(item, '=');
        // The limit on the raw value also covers plain, as unescaping never makes a text longer. A
        // bad item ends the walk, but the map with the items before it is still returned.
        if (!eq || (size_t)(eq - item) >= URL_PART_SIZE || strlen(eq + 1) >= URL_PART_SIZE) {
            if (eq && is_secret_key(item, (size_t)(eq - item)))
                LOG2(LOG2_ERR, "pal", "str_get_key_and_val [%.*s=_] failed\n", (int)(eq - item), item);
            else
                LOG2(LOG2_ERR, "pal", "str_get_key_and_val [%s] failed\n", item);
            break;
        }
        *eq = 0;
        // The '=' has been replaced by a NUL, so item alone is now the key.
        str_unescape_url_args(eq + 1, plain, URL_PART_SIZE);
        if (str_map_set(map, item, plain) < 0) {
            str_map_free(map);
            return nullptr;
        }
    }
    return map;
}
