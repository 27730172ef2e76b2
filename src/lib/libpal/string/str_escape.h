// Reading C-style escapes in texts written by people, and the small in-place
// tools for the quoted words of such texts.
//
// The reader takes octal (\101), hex (\x41, \u, \U), the letter escapes and
// \' \" \\ \?; an unknown escape gives the character after the backslash
// with an err line. The _alloc results are freed with os_free. No state, no
// locks.
#pragma once

#include <cstddef>

// One character or escape at *cursor, moving the cursor past it; -1 at the
// NUL (the cursor stays). Octal gives up to 511; a hex escape gives all its
// digits (0 when none follow), kept within 31 bits. A backslash that ends
// the text is reported and gives -1 on the next read.
int str_unescape_get_chr(const char **cursor);
// One escape the way echo reads it, the cursor just after the backslash: up
// to three octal digits (the third left when the value would pass 255), or
// a letter of "abfnrtv\\"; any other character gives a backslash and is left
// unread.
int str_unescape_oct_chr(const char **cursor);

// Every character and escape of text, each as one byte (the low byte of its
// value), then a NUL; *out_len (when given) = bytes + 1. No text: empty, 1.
// When the result does not fit: "blen=%d error: too small", empty, 1.
// Returns buf.
char *str_unescape_cstr_buf(const char *text, char *buf, size_t size, size_t *out_len);
// The same into a new text; none when text is none or memory is short.
char *str_unescape_cstr_alloc(const char *text, size_t *out_len);
// The same over text itself; returns text.
char *str_unescape_cstr_inplace(char *text, size_t *out_len);
// str_unescape_cstr_alloc, then a pair of double quotes around the whole
// result removed; none as there.
char *str_unescape_quoted(const char *text);

// In place: a text that begins with '"' is cut right after the next '"',
// any other at its first blank. The new NUL, or none when there is nothing
// to cut at.
char *str_cut_first_word(char *text);
// In place: every from between a quote and the next one becomes to.
// Returns text.
char *str_replace_in_quotes(char *text, int quote, int from, int to);
