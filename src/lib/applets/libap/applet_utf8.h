// UTF-8 of the applets' own (no locale): decoding and encoding, simple
// classes, the terminal columns of a code point from built-in tables of
// zero-width and double-width characters, and conversion of a text into a
// printable one cut or filled to a number of columns.
//
// Code points are 32-bit signed; -1 marks an invalid sequence. Printable
// texts are new pool blocks (freed with ap_free or with the pool). No state.
#pragma once

#include <cstdint>

// Filled by the printable conversions when asked for.
struct printable_counts {
    uint32_t bytes;
    uint32_t chars;    // fill blanks included
    uint32_t columns;  // fill included
};

constexpr uint32_t UTF8_NO_LIMIT = 0xFFFFFFFF;

// The bytes of cp (1 to 6) and their count; nothing for a negative cp.
int utf8_encode(char *buf, int32_t cp);
int utf8_encode_one(char *buf, int32_t cp);
// The position after the character and its code point; -1 for a first byte
// that is a continuation byte, for a broken continuation (the position then
// stays at the breaking byte) and for a longer form of a code point below 128.
const char *utf8_decode(int32_t *cp, const char *text);
// Characters before the NUL (at most limit; vector, when given, receives
// them and a 0 when there is room), or -1 at an invalid sequence.
int utf8_to_wide(int32_t *vector, const char *text, int limit);
// At most limit bytes of whole characters of the 0-ended code points, then
// a NUL when there is room; the bytes written without the NUL.
int wide_to_utf8(char *buf, const int32_t *cps, int limit);
// utf8_to_wide's count, or the byte length of a text that is not UTF-8.
int utf8_char_count(const char *text);

// ASCII classes below 128, else 0.
int wide_is_space(int32_t cp);
int wide_is_alnum(int32_t cp);
int wide_is_punct(int32_t cp);

// Terminal columns: 0, 1 or 2; -1 for controls and what a terminal cannot
// show.
int char_width(int32_t cp);

// A copy where every invalid or unprintable character is U+FFFD, cut before
// the first character that would pass max_cols columns and, with fill,
// filled with blanks to exactly max_cols columns.
char *text_to_printable(printable_counts *counts, const char *text, uint32_t max_cols, int fill);
char *text_printable(printable_counts *counts, const char *text);
char *text_printable_max(printable_counts *counts, const char *text, uint32_t max_cols);
char *text_printable_fixed(const char *text, uint32_t columns);
// columns less the text's width up to its first invalid or unprintable
// character; 0 once the width is reached.
int text_pad_width(int columns, const char *text);
// The columns of the text's printable form.
int text_display_width(const char *text);
