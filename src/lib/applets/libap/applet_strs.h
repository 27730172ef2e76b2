// Small text and vector functions of the applets: suffix and prefix tests,
// lookups in none-ended text vectors and in multi-strings (texts one after
// another, each ended by a NUL, the whole ended by an empty text), names and
// copies. Nothing allocates; positions point into the caller's texts.
#pragma once

#include <cstddef>

// The position of the last character when it is c; none for an empty text.
char *str_last_char_is(const char *text, int c);
// The position right after prefix when text starts with it, else none.
char *str_after_prefix(const char *text, const char *prefix);
// Where suffix starts when text ends with it, else none.
char *str_suffix_start(const char *text, const char *suffix);
// Index of the first entry equal to text, else -1.
int str_array_index(const char *const *vector, const char *text);
// Index of the first entry that starts with text; -1 for none or an empty
// text.
int str_array_prefix_index(const char *const *vector, const char *text);
int str_array_count(char *const *vector);
int multistr_index(const char *multi, const char *text);
// An equal entry, else the only entry that begins with text; -1 for none,
// several or an empty text.
int multistr_prefix_index(const char *multi, const char *text);
// The n-th entry; stops at the end (the empty text).
const char *multistr_nth(const char *multi, int n);
// After a letter or '_' the end of the run of letters, digits and '_'; else
// the text itself.
char *name_end(const char *text);
// dst + n after copying n bytes.
void *mem_copy_end(void *dst, const void *src, size_t n);
