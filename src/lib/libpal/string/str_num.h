// Number parsing and number text.
//
// The validating parsers (str_atoi .. str_ato8x) trim the text and read it
// whole: an empty text, a character that does not belong and a value that
// does not fit are each logged (tag "pal") and read as 0, so callers cannot
// tell an error from a true 0 except by the log. The unsigned forms take no
// null text (hard check).
//
// str_parse_all_number_imp reads any numeric literal (decimal, octal, hex,
// binary, fractions, exponents, L and U suffixes) into a value2; every error
// gives an unsigned 64-bit 0. A leading '-' gives an integer without 'U' the
// first signed type that holds the negative value (8, else 12); below the
// signed 64-bit minimum it is an overflow error. A 'U' integer wraps as in C.
// Doubles are read in the C locale.
//
// str_itoa and str_lli_sep_cstr return one static buffer each, overwritten by
// the next call and not safe across threads. Nothing else keeps state.
#pragma once

#include <locale.h>

#include <cstddef>
#include <cstdint>

#include "libpal/value/value2.h"

int32_t str_atoi(const char *s);
int64_t str_atoll(const char *s);
uint64_t str_ato64u(const char *s);
uint32_t str_ato32u(const char *s);
uint16_t str_ato16u(const char *s);
uint8_t str_ato8u(const char *s);
// Hex digits of either case, no "0x" prefix.
uint64_t str_ato64x(const char *s);
uint32_t str_ato32x(const char *s);
uint16_t str_ato16x(const char *s);
uint8_t str_ato8x(const char *s);

// base 0 chooses by prefix ("0x" 16, "0b" 2, "0" 8, else 10); messages only
// with log set. Returns out. The type is 8, 10, 12, 14 (integers, the first
// that holds the value, moved by suffixes) or 26 (double).
value2 *str_parse_all_number_imp(value2 *out, const char *text, int base, int log);
// Base 10 (16 for the hex form), no log.
uint64_t str_parse_u64(const char *text);
int64_t str_parse_i64(const char *text);
double str_parse_double(const char *text);
uint64_t str_parse_hex_u64(const char *text);

// The C locale ('.' as decimal point) for reading and writing numbers
// whatever the process locale is.
locale_t str_c_locale(void);

// The calling thread formats and reads numbers in the C locale for a scope.
struct c_numeric_scope {
    locale_t old;
    c_numeric_scope() : old(uselocale(str_c_locale())) {}
    ~c_numeric_scope() { uselocale(old); }
    c_numeric_scope(const c_numeric_scope &) = delete;
    c_numeric_scope &operator=(const c_numeric_scope &) = delete;
};

// "%d" in a static 128-byte buffer.
const char *str_itoa(int v);
// Decimal with ',' between groups of three; 27 bytes always suffice. A text
// that does not fit leaves buf empty. Returns buf.
char *str_lli_sep(int64_t v, char *buf, size_t size);
const char *str_lli_sep_cstr(int64_t v);
// Decimal, grouped when group is set; keeps only the last size-1 characters
// of a longer text. The count copied; 0 with buf untouched when size < 2.
int str_u64_dec(uint64_t v, char *buf, size_t size, int group);
// Base64 of the text's bytes into the emptied out; out stays empty when the
// whole text does not fit. Returns out.
char *str_base64_text(const char *text, char *out, size_t size);
