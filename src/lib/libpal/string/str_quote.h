// Quoting words for configuration files and for a POSIX shell, and taking
// quotes off again.
//
// The quoting functions write into the caller's output with the strict
// bounded functions: on overflow the output is left empty (and the overflow
// logged). The output may be the text's own buffer. No state, no locks.
#pragma once

#include <cstddef>

// Writes quote + text + quote into out when text holds a character of set and
// does not already begin with quote; an empty (or no) text gives two quotes;
// any other text is copied unchanged. Returns out.
char *str_quote(const char *text, const char *set, int quote, char *out, size_t size);
// Set: blank, tab, ';'.
char *str_quote_dq(const char *text, char *out, size_t size);
char *str_quote_sq(const char *text, char *out, size_t size);
// Set: blank, tab, '$', '%', ';'.
char *str_quote_dq_vars(const char *text, char *out, size_t size);
char *str_quote_sq_vars(const char *text, char *out, size_t size);
// Set: blank, '#', ';'; double quote.
char *str_quote_dq_hash(const char *text, char *out, size_t size);

// In place: blanks around the text and enclosing pairs of double or single
// quotes removed, repeatedly, until nothing changes. Returns text.
char *str_unquote(char *text);

// Writes text quoted for a POSIX shell: runs without single quotes in single
// quotes, a lone single quote as \', several in double quotes. Returns the
// end of text, or none when out is too small (out then holds the pieces that
// fit). out must not overlap text.
const char *str_shell_quote(const char *text, char *out, size_t size);
