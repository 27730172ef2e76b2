// In-place text tools: they work in the caller's buffer, allocate nothing and
// never make a text longer (except the ones that append one character).
// Each returns its text argument unless stated otherwise.
#pragma once

#include <cstddef>

// Blank, tab, line feed, vertical tab, form feed, carriage return.
int str_is_space(int c);
// The single and the double quote.
int str_is_quote(int c);

// Removes, at both ends, characters for which test holds or that equal c.
// Bytes at or above 0x80 stop the trim.
char *str_trim_by(char *text, int (*test)(int), int c);
char *str_trim(char *text);
char *str_trim_quote(char *text);
char *str_trim_chr(char *text, int c);

// Appends c unless it is already the last character; in a full buffer the
// last character is replaced. 0, or -1 when size is below 2.
int str_add_chr_not_exist_tail(char *text, size_t size, int c);
