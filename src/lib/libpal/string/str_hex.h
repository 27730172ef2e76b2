// Hex text: bytes to lower-case hexadecimal and back (plain, with separators,
// as digit pairs), and byte patterns with '?' wildcards for byte searches.
// Decoding accepts digits of either case.
//
// Every decoder stops at the first character that is not a digit (a NUL
// included), so none reads past the end of its text or the given length, and
// none writes past the size it is given. The _alloc forms return blocks freed
// with os_free. Nothing here logs except the allocation hooks; no state, no
// locks.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

struct byte_buf;

// 0..15 for '0'..'9', 'A'..'F', 'a'..'f'; 255 for any other character.
uint8_t str_hex_value(int c);
// 1 with the digit's value in out, or 0 (out untouched).
int str_hex_digit(uint8_t *out, int c);
// 0..15, or -1.
int str_hex_table_value(int c);

// Lower-case digits of len bytes (len -1: the length of data as a text), high
// nibble first, and a NUL. Returns 2 * len; with no buf the size needed,
// 2 * len + 1; -1 when size is smaller than that or len is invalid.
ssize_t str_hex_encode(const void *data, ssize_t len, char *buf, size_t size);
char *str_hex_encode_alloc(const void *data, size_t len);
char *str_hex_encode_str(const char *text);
// 1; 0 with buf emptied when size < 2 * n + 1.
int mem_to_hex(const void *data, size_t n, char *buf, size_t size);

// Bytes decoded from the whole text (a NUL after them when nul is set), or
// -1 for an odd length, a size below what is needed or a bad digit (the bytes
// before it are written). With no buf: the size needed, n / 2 (+ 1 with nul).
ssize_t str_hex_decode(const char *hex, int nul, void *buf, size_t size);
// The byte count goes to out_len (optional). An empty text gives an empty
// block, not none.
void *str_hex_decode_alloc(const char *hex, size_t *out_len);
// Deletes every " \t\r\n" from hex in place first.
void *str_hex_decode_alloc_ws(char *hex, size_t *out_len);
// Decoded and NUL-terminated.
char *str_hex_decode_str(const char *hex);
// The decoded text must be non-empty and of even length. With keep it is
// returned as decoded; otherwise each pair must be two decimal digits and
// the two are swapped ("1234" gives "2143"). None for anything else.
char *str_hex_decode_digits(const char *hex, int keep);
// Decodes len characters pairwise into out; 0 at a bad digit or when out is
// full with pairs left; else 1 for an even len, 0 for an odd one (the last
// character ignored). The bytes written go to out_count (optional) either way.
int str_hex_decode_n(const char *hex, size_t len, void *out, size_t out_size, size_t *out_count);
// Digit pairs with any of " +-.:_" passed over between them; bytes, or -1
// (len <= 1, len / 3 >= out_size, a bad digit, a byte that does not fit).
ssize_t str_hex_decode_sep(const char *text, size_t len, void *out, size_t out_size);
// Digit pairs appended to out; when sep is not 0 each pair that the text goes
// on after must be followed by sep. 0 at the end of the text (also for no
// text or no out), 1 at a bad character or when out cannot grow.
int str_hex_sep_decode(const char *text, int sep, byte_buf *out);

// A pattern is a run of items: two adjacent hex digits (one byte, mask '_')
// or '?' (a wildcard byte: value 0, mask '?'). Returns the item count, or -1
// for any other character or a lone digit. With bytes / mask given, item i
// goes to bytes[i] and mask[i]: count first with none, then pass arrays of
// that many entries. No NUL is written after the mask.
ssize_t str_hex_pattern_parse(const char *pattern, uint8_t *bytes, char *mask);
// Counts, then allocates bytes (count) and mask (count + 1 zeroed, so it is
// also a NUL-terminated text) and parses. A count below 1 is returned as it
// is with nothing allocated; -1 also when out of memory.
ssize_t str_hex_pattern_parse_alloc(const char *pattern, uint8_t **bytes, size_t *count, char **mask);
