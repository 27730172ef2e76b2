// In-place text tools: they work in the caller's buffer and never make a text
// longer (except the ones that append one character, and str_prepend within
// the given size). Each returns its text argument unless stated otherwise.
// Only str_prepend and str_rejoin allocate (a temporary, freed before return).
// No state, no locks.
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

// Trailing blank, tab, vertical tab and form feed removed (line ends stay).
char *str_rtrim(char *text);
// Trailing characters of set removed.
char *str_rtrim_set(char *text, const char *set);
char *str_rtrim_chr(char *text, int c);

// ASCII letters only.
char *str_lower(char *text);
char *str_upper(char *text);

// Every character of set removed.
char *str_del_chars(char *text, const char *set);
char *str_del_chr(char *text, int c);
// str_del_chr once for each character of list.
char *str_del_each_chr(char *text, const char *list);
// The last occurrence of c removed.
char *str_rdelchar(char *text, int c);
// Every run of c becomes one c.
char *str_squeeze_chr(char *text, int c);
// First and last character removed; 2 or fewer characters leave an empty text.
char *str_strip_ends(char *text);
// str_strip_ends when text is longer than one character, begins with first
// and ends with last.
char *str_strip_pair(char *text, int first, int last);
// suffix cut off when text ends with it.
char *str_del_suffix(char *text, const char *suffix);
// count characters removed at pos (fewer at the end); nothing when pos is at
// or past the end.
char *str_del_range(char *text, size_t pos, size_t count);
// out (at least strlen(text) + 1 bytes) receives text without that range;
// returns out.
char *str_copy_del_range(char *out, const char *text, size_t pos, size_t count);
// The first occurrence of piece removed: 1 when removed (also for an empty
// piece), 0 when absent.
int str_del_str(char *text, const char *piece);
char *str_reverse(char *text);
// Every character overwritten with zero bytes.
char *str_wipe(char *text);

// text becomes prefix + text within size bytes: 0, or 34 (ERANGE, logged)
// when that does not fit, 22 (EINVAL) for a none argument, 12 (ENOMEM); the
// text is then unchanged.
int str_prepend(char *text, size_t size, const char *prefix);
// text split at the characters of seps (empty fields kept) and joined again
// with the whole seps text between the parts, cut at its starting length;
// 0, or -1 when out of memory.
int str_rejoin(char *text, const char *seps);
