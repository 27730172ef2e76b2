/*
 * Takes URL texts apart and writes them back. url_parser_imp cleans a local copy, parse_plain or
 * parse_authority cuts it, and a part_writer lays the pieces into the record's buffer, where the
 * url_info pointers lead. The extractors and url_get_type wrap this in a parsed_url on their own
 * stack and copy out what they need before it goes. The writers work the other way, joining parts
 * through a url_writer that gives an empty result once something does not fit. Separately,
 * url_mem_fmt, url_mem_parse and url_mem_forget share a locked table of named memory blocks.
 */
#include "libpal/string/url.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <set>
#include <utility>

#include <strings.h>

#include "libpal/env/malloc.h"
#include "libpal/env/mutex.h"
#include "libpal/env/pl_check.h"
#include "libpal/string/str_num.h"
#include "libpal/string/str_path.h"
#include "libpal/string/str_quote.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/url_query.h"

namespace {

constexpr char k_empty[] = "";
constexpr char k_mem_prefix[] = "mem://";
constexpr size_t k_port_digits = 12;

struct url_kind {
    const char *protocol;
    int kind;
};

// A protocol that is not listed has kind 0; tcp is one of these, although url_is_stream accepts
// it.
constexpr url_kind k_kinds[] = {
    {"file", URL_TYPE_FILE}, {"http", URL_TYPE_HTTP}, {"https", URL_TYPE_HTTP}, {"kxp", URL_TYPE_KXP},
    {"kxps", URL_TYPE_KXP},  {"ftp", URL_TYPE_FTP},   {"ftps", URL_TYPE_FTP},   {"dev", URL_TYPE_DEV},
    {"net", URL_TYPE_NET},   {"name", URL_TYPE_NAME},
};

// in_list compares these by exact case, whereas url_get_type matches k_kinds in any letter case.
constexpr const char *k_stream_protocols[] = {"tcp", "tcps", "http", "https", "kxp", "kxps"};
constexpr const char *k_tls_protocols[] = {"tcps", "https", "kxps"};

using owned_text = std::unique_ptr<char, os_free_deleter>;

// Lays the parts out one after the other in the record's buffer, each cut
// to the room left.
struct part_writer {
    char *buf;
    size_t used;

    // used never passes URL_BUF_SIZE, as a part takes at most room bytes plus its NUL. After
    // "file" used is 5, which leaves 8192 - 5 - 1 = 8186 bytes for a plain path. Once the buffer
    // is full, later parts are the static empty text.
    const char *put(const char *src, size_t len)
    {
        if (used >= URL_BUF_SIZE)
            return k_empty;
        size_t room = URL_BUF_SIZE - used - 1;
        if (len > room)
            len = room;
        char *dst = buf + used;
        memcpy(dst, src, len);
        dst[len] = 0;
        used += len + 1;
        return dst;
    }
    const char *put(const char *src) { return put(src, strlen(src)); }
};

bool in_list(const char *word, const char *const *list, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (strcmp(word, list[i]) == 0)
            return true;
    return false;
}

// Only '?' divides a plain path; a '#' stays in the path or the query as written, and hash is
// empty.
void parse_plain(url_info *u, part_writer &w, const char *rest)
{
    u->protocol = w.put("file");
    u->user = u->passwd = u->host = u->hash = k_empty;
    u->port = 0;
    const char *q = strchr(rest, '?');
    if (q) {
        u->path = w.put(rest, (size_t)(q - rest));
        u->query = w.put(q + 1);
    } else {
        u->path = w.put(rest);
        u->query = k_empty;
    }
}

void parse_authority(url_info *u, part_writer &w, const char *r)
{
    const char *at = strchr(r, '@');
    if (at) {
        // The first ':' before the '@' divides the two, so a password may hold more colons:
        // "u:a:b@h" gives user "u" and password "a:b".
        const char *colon = (const char *)memchr(r, ':', (size_t)(at - r));
        if (colon) {
            u->user = w.put(r, (size_t)(colon - r));
            u->passwd = w.put(colon + 1, (size_t)(at - colon - 1));
        } else {
            u->user = w.put(r, (size_t)(at - r));
            u->passwd = k_empty;
        }
        r = at + 1;
    } else {
        u->user = u->passwd = k_empty;
    }

    // Colons inside brackets belong to the host, so "[::1]:80" gives host "::1" and port 80.
    // Without a closing bracket the whole rest becomes the host and r ends on the NUL, which
    // leaves port 0 and path "/".
    if (*r == '[') {
        const char *close = strchr(r + 1, ']');
        size_t len = close ? (size_t)(close - r - 1) : strlen(r + 1);
        u->host = w.put(r + 1, len);
        r = close ? close + 1 : r + 1 + len;
    } else {
        size_t len = strcspn(r, " \t\n\v\f\r\\&/:?");
        u->host = w.put(r, len);
        r += len;
    }

    u->port = 0;
    if (*r == ':') {
        r++;
        // str_atoi is given a NUL-ended copy of the digits alone; the extra byte holds the NUL
        // when all 12 places are used.
        char digits[k_port_digits + 1];
        size_t n = 0;
        while (n < k_port_digits && isdigit((unsigned char)r[n])) {
            digits[n] = r[n];
            n++;
        }
        digits[n] = 0;
        u->port = (uint16_t)str_atoi(digits);
        r += n;
    }

    r += strspn(r, " \t\n\v\f\r");
    size_t plen = strcspn(r, "?#");
    u->path = plen ? w.put(r, plen) : w.put("/");
    r += plen;

    u->query = u->hash = k_empty;
    if (*r == '?') {
        r += strspn(r, "? ");
        size_t qlen = strcspn(r, "#");
        u->query = w.put(r, qlen);
        r += qlen;
    }
    if (*r == '#')
        u->hash = w.put(r + 1);
}

// Parses text into a record over a buffer of the caller's frame.
struct parsed_url {
    // Its pointers lead into buf of the same object, so a parsed_url must not be copied and its
    // parts end with it. With a null text u is never filled, so test ok before reading it.
    url_info u;
    char buf[URL_BUF_SIZE];

    explicit parsed_url(const char *text) : ok(text && url_parse(&u, buf, text) == 0) {}
    bool ok;
};

// A cleaned copy of text (none when text is none or memory is short).
owned_text clean_copy(const char *text)
{
    if (!text)
        return nullptr;
    owned_text copy(os_strdup(text));
    if (copy)
        url_clean(copy.get());
    return copy;
}

// A part of URL_PART_SIZE bytes or more is refused, not cut, since with its NUL it would not fit
// in out.
int copy_part(const char *part, char *out)
{
    if (!*part || strlen(part) >= URL_PART_SIZE)
        return -1;
    memcpy(out, part, strlen(part) + 1);
    return 0;
}

// Appends formatted pieces; after the first that does not fit the result is
// empty. The overflow line names only the format, never the URL's parts.
struct url_writer {
    // Has to hold a NUL-ended text before the first add, because pieces are appended to it.
    char *out;
    size_t size;
    bool ok = true;

    __attribute__((format(printf, 2, 3))) void add(const char *fmt, ...)
    {
        if (!ok)
            return;
        va_list ap;
        va_start(ap, fmt);
        ok = strcat_vprintf(out, size, fmt, ap, 1) >= 0;
        va_end(ap);
    }
    // Writers return through here so that an overflow yields an empty text and not a half-written
    // URL.
    char *done()
    {
        if (!ok)
            out[0] = 0;
        return out;
    }
};

// Serves the two log forms: a "file" URL shows its path without a prefix, and "name" turns back
// into "///".
void write_protocol(url_writer &w, const char *protocol)
{
    if (strcmp(protocol, "file") == 0)
        return;
    if (strcmp(protocol, "name") == 0)
        w.add("///");
    else
        w.add("%s://", protocol);
}

// Guards the set behind mem_blocks(); hold it for every use of that set.
mutex g_mem_lock = PTHREAD_MUTEX_INITIALIZER;

// The set is built on the first call, so it does not depend on the order in which static objects
// are initialised. Its key is address and size together: naming the same block twice keeps one
// entry, and a single url_mem_forget drops it.
std::set<std::pair<uintptr_t, size_t>> &mem_blocks()
{
    static std::set<std::pair<uintptr_t, size_t>> blocks;
    return blocks;
}

int hex_digit(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = tolower(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

}  // namespace

int url_parse(url_info *u, char *buf, const char *text)
{
    PL_CHECK("pal", u != nullptr && buf != nullptr, "u!=NULL && buf!=NULL", -1);
    memset(u, 0, sizeof *u);
    memset(buf, 0, URL_BUF_SIZE);
    u->buffer = buf;
    return url_parser_imp(u, text);
}

// Sets every field except buffer, so a record can be parsed into again without zeroing it; the
// texts of the earlier result are then overwritten.
int url_parser_imp(url_info *u, const char *text)
{
    PL_CHECK("pal", u != nullptr && u->buffer != nullptr, "u!=NULL && u->buffer!=NULL", -1);
    PL_CHECK("pal", text != nullptr, "url!=NULL", -1);

    // Cleaning edits in place, so it is done on this copy and the caller's text stays as it was.
    char work[URL_BUF_SIZE];
    size_t len = strnlen(text, URL_BUF_SIZE);
    if (len >= URL_BUF_SIZE) {
        LOG2(LOG2_ERR, "pal", "url of %zu bytes is longer than %zu, read as empty\n", strlen(text), URL_BUF_SIZE - 1);
        len = 0;
    }
    memcpy(work, text, len);
    work[len] = 0;
    url_clean(work);

    part_writer w{u->buffer, 0};
    // Tested before the search for "://", so a name URL is recognised even when "://" occurs
    // further on.
    if (strncmp(work, "///", 3) == 0) {
        u->protocol = w.put("name");
        parse_authority(u, w, work + 3);
        return 0;
    }
    const char *sep = strstr(work, "://");
    if (!sep) {
        parse_plain(u, w, work);
        return 0;
    }
    u->protocol = w.put(work, (size_t)(sep - work));
    parse_authority(u, w, sep + 3);
    return 0;
}

int url_get_protocol(const char *text, char *out)
{
    parsed_url p(text);
    return p.ok ? copy_part(p.u.protocol, out) : -1;
}

char *url_get_protocol_fmt(const char *text, char *out)
{
    parsed_url p(text);
    str_sprintf_s(out, URL_PART_SIZE, "%s://...", p.ok ? p.u.protocol : "file");
    return out;
}

int url_get_type(const char *text)
{
    parsed_url p(text);
    if (!p.ok)
        return 0;
    // The parser gives a text without "://" or a leading "///" the protocol "file", so plain paths
    // come out as URL_TYPE_FILE.
    for (const url_kind &k : k_kinds)
        if (strcasecmp(p.u.protocol, k.protocol) == 0)
            return k.kind;
    return 0;
}

int url_get_host(const char *text, char *out)
{
    parsed_url p(text);
    return p.ok ? copy_part(p.u.host, out) : -1;
}

int url_get_path(const char *text, char *out)
{
    parsed_url p(text);
    return p.ok ? copy_part(p.u.path, out) : -1;
}

char *url_get_file_name(const char *text, char *out, size_t size)
{
    parsed_url p(text);
    if (p.ok && *p.u.path)
        str_safecopy(out, size, path_name(p.u.path));
    else if (size > 0)
        out[0] = 0;
    return out;
}

uint16_t url_port(const url_info *u)
{
    // 0 means absent, so an explicit ":0" falls through to the protocol's default as well.
    if (u->port)
        return u->port;
    if (strcasecmp(u->protocol, "http") == 0)
        return 80;
    if (strcasecmp(u->protocol, "https") == 0)
        return 443;
    return 0;
}

int url_is_stream(const url_info *u)
{
    return in_list(u->protocol, k_stream_protocols, std::size(k_stream_protocols));
}

int url_is_tls(const url_info *u) { return in_list(u->protocol, k_tls_protocols, std::size(k_tls_protocols)); }

namespace {

// An IPv6 host is written in brackets, so that the text parses back.
void add_host(url_writer &w, const char *host)
{
    if (strchr(host, ':'))
        w.add("[%s]", host);
    else
        w.add("%s", host);
}

}  // namespace

// Writes the password as it is, unlike url_safe_fmt and url_safe_hide_fmt, so the result does not
// belong in a log.
char *url_to_str(const url_info *u, char *out)
{
    out[0] = 0;
    url_writer w{out, URL_BUF_SIZE};
    if (strcmp(u->protocol, "file") == 0) {
        w.add("%s://%s", u->protocol, u->path);
        return w.done();
    }
    w.add("%s://", u->protocol);
    if (*u->user) {
        w.add("%s", u->user);
        if (*u->passwd)
            w.add(":%s@", u->passwd);
        else
            w.add("@");
    }
    add_host(w, u->host);
    if (u->port)
        w.add(":%d", u->port);
    if (*u->path)
        w.add("%s", u->path);
    if (*u->query)
        w.add("?%s", u->query);
    if (*u->hash)
        w.add("#%s", u->hash);
    return w.done();
}

void url_dump(const url_info *u)
{
    if (*u->protocol)
        printf("protocol=%s\n", u->protocol);
    if (*u->user)
        printf("user=%s\n", u->user);
    if (*u->host)
        printf("host=%s\n", u->host);
    if (u->port)
        printf("port=%d\n", u->port);
    if (*u->path)
        printf("path=%s\n", u->path);
    if (*u->query)
        printf("query=%s\n", u->query);
    if (*u->hash)
        printf("hash=%s\n", u->hash);
}

char *url_safe_hide_fmt(const char *text, char *out)
{
    PL_ASSERT("pal", out != nullptr, "out!=NULL");
    out[0] = 0;
    // A null text gives an empty result here, whereas url_safe_fmt answers it with "url parser
    // error".
    if (!text)
        return out;
    parsed_url p(text);
    if (!p.ok) {
        str_safecopy(out, URL_BUF_SIZE, "url parser error");
        return out;
    }
    const url_info &u = p.u;
    url_writer w{out, URL_BUF_SIZE};
    write_protocol(w, u.protocol);
    if (*u.user)
        w.add(*u.passwd ? "user:pwd@" : "user@");
    if (*u.host)
        w.add("host");
    if (u.port)
        w.add(":port");
    if (*u.path)
        w.add("%s", u.path);
    if (*u.query)
        w.add("?%s", u.query);
    if (*u.hash)
        w.add("#hash");
    return w.done();
}

char *url_safe_fmt(const char *text, char *out)
{
    PL_ASSERT("pal", out != nullptr, "out!=NULL");
    out[0] = 0;
    parsed_url p(text);
    if (!p.ok) {
        str_safecopy(out, URL_BUF_SIZE, "url parser error");
        return out;
    }
    const url_info &u = p.u;
    url_writer w{out, URL_BUF_SIZE};
    write_protocol(w, u.protocol);
    if (*u.user)
        w.add("%s@", u.user);
    add_host(w, u.host);
    if (u.port)
        w.add(":%d", u.port);
    w.add("%s", u.path);
    if (*u.query) {
        // Masked apart from the fragment, which would otherwise end the
        // last query value.
        char query[URL_BUF_SIZE];
        str_sprintf_s(query, sizeof query, "?%s", u.query);
        // If either replacement fails the whole output is emptied, so a partly masked query is
        // never returned.
        if (url_set_query_esc(query, "alg", "_", STR_KV_SET_EXIST) < 0 ||
            url_set_query_esc(query, "key", "_", STR_KV_SET_EXIST) < 0) {
            out[0] = 0;
            return out;
        }
        w.add("%s", query);
    }
    if (*u.hash)
        w.add("#%s", u.hash);
    return w.done();
}

char *url_clean(char *text)
{
    if (!text)
        return text;
    str_unquote(text);
    for (char *c = text; *c; c++)
        if (*c == '\\')
            *c = '/';
    return text;
}

int url_is_absolute(const char *text)
{
    owned_text c = clean_copy(text);
    if (!c)
        return 0;
    const char *t = c.get();
    // t[0] is tested before t[1], which in an empty text would lie beyond the NUL.
    return strstr(t, "://") || t[0] == '/' || (t[0] && t[1] == ':');
}

int url_is_plain_path(const char *text)
{
    owned_text c = clean_copy(text);
    // "///name/x" holds no "://" and therefore counts as a plain path; a null text gives 0.
    return c && !strstr(c.get(), "://");
}

int url_name_split(const char *text, char *name, size_t name_size, char *rest, size_t rest_size, int keep)
{
    PL_CHECK("pal", name && rest && name_size && rest_size, "name!=NULL && rest!=NULL", -1);
    // Both are emptied before text is read, so every later failure leaves them empty, and neither
    // may share storage with text.
    name[0] = rest[0] = 0;
    owned_text c = clean_copy(text);
    if (!c)
        return -1;
    const char *t = c.get();
    const char *n = t;
    size_t nlen = 0;
    const char *r = t;
    // "///disk/a/b" gives name "disk" and rest "/a/b" with keep set, or "a/b" without. When no
    // slash follows the name, as in "///disk", rest is empty with keep set and "/" without.
    if (strncmp(t, "///", 3) == 0) {
        n = t + 3;
        const char *slash = strchr(n, '/');
        if (slash) {
            nlen = (size_t)(slash - n);
            r = keep ? slash : slash + 1;
        } else {
            nlen = strlen(n);
            r = keep ? k_empty : "/";
        }
    }
    size_t rlen = strlen(r);
    // The sizes include the NUL, so a length equal to the size is already too long.
    if (nlen >= name_size || rlen >= rest_size) {
        LOG2(LOG2_ERR, "pal", "name of %zu or rest of %zu bytes does not fit %zu and %zu\n", nlen, rlen, name_size,
             rest_size);
        return -1;
    }
    memcpy(name, n, nlen);
    name[nlen] = 0;
    memcpy(rest, r, rlen + 1);
    return 0;
}

char *url_quote_dq(char *text) { return str_quote_dq(text, text, URL_BUF_SIZE); }

char *url_quote_sq(char *text) { return str_quote_sq(text, text, URL_BUF_SIZE); }

// The digit test fails on an empty text, so text[1] is read only when it exists.
int path_is_volume(const char *text) { return text && isdigit((unsigned char)text[0]) && text[1] == ':'; }

char *url_mem_fmt(char *out, const void *addr, size_t size)
{
    PL_ASSERT("pal", out != nullptr, "out!=NULL");
    str_sprintf_s(out, URL_BUF_SIZE, "mem://%p_%zu", addr, size);
    // This entry is what makes url_mem_parse accept the text later. Call url_mem_forget when the
    // block goes away, or its name still resolves to the old address.
    mutex_guard lock(&g_mem_lock);
    mem_blocks().emplace((uintptr_t)addr, size);
    return out;
}

int url_mem_parse(const char *text, void **addr, size_t *size)
{
    if (!text || strncmp(text, k_mem_prefix, sizeof k_mem_prefix - 1) != 0)
        return -1;
    const char *c = text + sizeof k_mem_prefix - 1;
    uintptr_t a = 0;
    size_t n = 0;
    bool ok = c[0] == '0' && (c[1] == 'x' || c[1] == 'X') && hex_digit((unsigned char)c[2]) >= 0;
    if (ok) {
        for (c += 2; ok && hex_digit((unsigned char)*c) >= 0; c++) {
            // The top four bits have to be free before the shift, or a digit would be lost and
            // another address looked up.
            ok = a <= (UINTPTR_MAX >> 4);
            a = (a << 4) | (uintptr_t)hex_digit((unsigned char)*c);
        }
    }
    ok = ok && *c++ == '_' && isdigit((unsigned char)*c);
    for (; ok && isdigit((unsigned char)*c); c++) {
        unsigned d = (unsigned)(*c - '0');
        // Tests that n * 10 + d stays within SIZE_MAX without computing a product that could wrap.
        ok = n <= (SIZE_MAX - d) / 10;
        n = n * 10 + d;
    }
    if (!ok) {
        LOG2(LOG2_ERR, "pal", "memory url is not mem://%%p_%%zu\n");
        return -1;
    }
    bool known;
    {
        // The lock covers the lookup alone, so logging happens outside it. The answer holds for
        // that moment only; a url_mem_forget just afterwards does not change it.
        mutex_guard lock(&g_mem_lock);
        known = mem_blocks().count({a, n}) != 0;
    }
    if (!known) {
        LOG2(LOG2_ERR, "pal", "mem://%p_%zu names no block of this process\n", (void *)a, n);
        return -1;
    }
    *addr = (void *)a;
    *size = n;
    return 0;
}

// Address and size both have to equal those given to url_mem_fmt; a pair that is not in the set
// changes nothing.
void url_mem_forget(const void *addr, size_t size)
{
    mutex_guard lock(&g_mem_lock);
    mem_blocks().erase({(uintptr_t)addr, size});
}
