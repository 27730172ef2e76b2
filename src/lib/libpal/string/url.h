// URL texts: every resource name (a stream, a memory block, a volume, a
// network target, a mount with its options in the query) is parsed into a
// url_info, classified, taken apart, or written back out, also in two forms
// that keep credentials out of logs.
//
// A url_info's texts point into the caller's URL_BUF_SIZE buffer (or to a
// static empty text) and live as long as that buffer. The parser never
// fails on a text: a text longer than URL_BUF_SIZE - 1 parses as an empty
// plain path (logged by length only, never by content). Memory names
// ("mem://%p_%zu") read back only for blocks that url_mem_fmt named and
// url_mem_forget did not drop; that table is process-wide and guarded by
// its own mutex. Nothing else keeps state.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t URL_BUF_SIZE = 8192;
constexpr size_t URL_PART_SIZE = 4096;

// Kinds of url_get_type.
constexpr int URL_TYPE_FILE = 1;
constexpr int URL_TYPE_HTTP = 3;
constexpr int URL_TYPE_KXP = 4;
constexpr int URL_TYPE_FTP = 5;
constexpr int URL_TYPE_DEV = 8;
constexpr int URL_TYPE_NET = 9;
constexpr int URL_TYPE_NAME = 16;

struct url_info {
    const char *protocol;  // as written; "file" without "://", "name" for "///"
    const char *user;
    const char *passwd;
    const char *host;      // IPv6 without its brackets
    uint16_t port;         // 0 when absent
    const char *path;      // begins with '/' when there is an authority
    const char *query;     // after '?'
    const char *hash;      // after '#'
    char *buffer;          // URL_BUF_SIZE bytes holding the parts
};

// Zeroes u and buf (URL_BUF_SIZE bytes), then url_parser_imp. 0, or -1 for a
// missing argument.
int url_parse(url_info *u, char *buf, const char *text);
// Parses into u->buffer; 0, or -1 for a missing argument.
int url_parser_imp(url_info *u, const char *text);

// The extractors write into out (URL_PART_SIZE bytes): 0, or -1 with out
// untouched when the part is empty or the text does not parse.
int url_get_protocol(const char *text, char *out);
int url_get_host(const char *text, char *out);
int url_get_path(const char *text, char *out);
// "protocol://..." into out (URL_PART_SIZE), "file://..." when the text does
// not parse. Returns out.
char *url_get_protocol_fmt(const char *text, char *out);
// One of URL_TYPE_*, 0 for another protocol or a text that does not parse.
int url_get_type(const char *text);
// The last component of the path into out; empty without a path. Returns out.
char *url_get_file_name(const char *text, char *out, size_t size);

// The port; else 80 for http, 443 for https (any letter case); else 0.
uint16_t url_port(const url_info *u);
// Protocol one of tcp tcps http https kxp kxps (exact case): 1, else 0.
int url_is_stream(const url_info *u);
// Protocol one of tcps https kxps: 1, else 0.
int url_is_tls(const url_info *u);

// The URL written back into out (URL_BUF_SIZE); "file" gives the path only.
// Returns out.
char *url_to_str(const url_info *u, char *out);
// The non-empty fields to standard output, one line each; never the password.
void url_dump(const url_info *u);
// The shape of the URL with its parts named ("user:pwd@", "host", ":port",
// "#hash"), only path and query as written. out (URL_BUF_SIZE) must be given
// (hard check). Returns out.
char *url_safe_hide_fmt(const char *text, char *out);
// The URL without its password and with the values of the query keys "alg"
// and "key" written "_", into out (URL_BUF_SIZE). Returns out.
char *url_safe_fmt(const char *text, char *out);

// In place: quotes and blanks around the text stripped, every '\' made '/'.
// Returns text.
char *url_clean(char *text);
// The cleaned text holds "://", begins with '/' or has ':' second: 1, else 0.
int url_is_absolute(const char *text);
// The cleaned text holds no "://": 1, else 0.
int url_is_plain_path(const char *text);
// For "///name/rest": name into name, "/rest" (keep set) or "rest" into
// rest. Any other text: empty name, the cleaned text as rest. 0, or -1 when
// an output is too small (both emptied).
int url_name_split(const char *text, char *name, size_t name_size, char *rest, size_t rest_size, int keep);
// In place in a URL_BUF_SIZE text: quoted when it holds a blank, tab or ';'.
// Return text.
char *url_quote_dq(char *text);
char *url_quote_sq(char *text);
// A decimal digit followed by ':' (a volume path such as "0:/"): 1, else 0.
int path_is_volume(const char *text);

// "mem://%p_%zu" into out (URL_BUF_SIZE), and the block recorded as named.
// Returns out.
char *url_mem_fmt(char *out, const void *addr, size_t size);
// 0 with addr and size when text is "mem://%p_%zu" (anything may follow) of
// a block url_mem_fmt named; else -1.
int url_mem_parse(const char *text, void **addr, size_t *size);
// The block is no longer named: url_mem_parse refuses it from now on.
void url_mem_forget(const void *addr, size_t size);
