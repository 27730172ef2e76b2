// Percent-escaping for URLs: an encoder driven by seven character classes and
// a decoder that can stop at the query.
//
// Encoded bytes are written as '%' and two upper-case hex digits. Decoding
// never makes a text longer, so an output of the input's length + 1 always
// holds it. The _alloc result is freed with os_free. No state, no locks.
#pragma once

#include <cstddef>

// Class rows of str_escape_url_imp.
constexpr int URL_ESC_PATH = 0;       // URI paths: controls, DEL, 128..255, blank # % ?
constexpr int URL_ESC_ARGS = 1;       // query arguments: also & + ; =
constexpr int URL_ESC_COMPONENT = 2;  // all but letters, digits and - . _ ~
constexpr int URL_ESC_QUOTES = 3;     // blank " # % '
constexpr int URL_ESC_BLANK_QUOTES = 4;  // blank " '
constexpr int URL_ESC_CONTROLS = 5;   // controls, blank and % only (6 is the same)
constexpr int URL_ESC_ROWS = 7;

// Options of str_unescape_url_imp.
constexpr int URL_UNESC_STOP_QUERY = 1;  // end after a '?' (plain or escaped)
constexpr int URL_UNESC_ALL = 2;         // no stop
constexpr int URL_UNESC_SAFE = 4;        // as 1, and decode only bytes 0x26..0x7E

// With no out: the size needed for len bytes of text (each escaped byte
// takes 3, plus the NUL). With out: writes and NUL-terminates, returns the
// offset of the NUL. row is one of URL_ESC_* (another is a hard check).
size_t str_escape_url_imp(char *out, const char *text, size_t len, int row);
// Row 1 into out; -1 (soft check "rlen<=bsize", out emptied) when it does
// not fit.
int str_escape_url_args(const char *text, char *out, size_t size);
// Row 1 into a new text; none when memory is short.
char *str_escape_url_args_alloc(const char *text);

// Decodes len bytes from *in to *out; both cursors are left where decoding
// ended. The caller gives room for len bytes.
void str_unescape_url_imp(char **out, const char **in, size_t len, int opts);
// The text with its NUL decoded with URL_UNESC_STOP_QUERY (a NUL follows the
// '?' where it stops); -1 (soft check "len<=bsize") when size is below the
// text's length + 1.
int str_unescape_uri(const char *text, char *out, size_t size);
// The same with URL_UNESC_ALL.
int str_unescape_url_args(const char *text, char *out, size_t size);
