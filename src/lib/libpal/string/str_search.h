// Search and comparison on NUL-terminated texts: prefix and suffix tests,
// case-insensitive and whole-word search, set searches, list membership, a
// bounded token reader and small allocating joins.
//
// Ignoring case folds only the ASCII letters; every other byte must match
// exactly. Like strstr, the searches take const texts and return a pointer
// into them (or none). The str_dup_ results are new texts freed with os_free.
// No state, no locks.
#pragma once

#include <cstddef>

// 1 when text begins (ends) with the piece, else 0; an empty piece always fits.
int str_begins(const char *text, const char *prefix);
int str_ibegins(const char *text, const char *prefix);
int str_ends(const char *text, const char *suffix);
int str_iends(const char *text, const char *suffix);
// 1 when text is longer than one character, begins with first and ends with last.
int str_is_enclosed(const char *text, int first, int last);
// 1 when text is not empty and holds only c.
int str_is_all_chr(const char *text, int c);

// First occurrence of piece ignoring case; none when piece is longer than text.
char *str_istr(const char *text, const char *piece);
// Last occurrence of piece.
char *str_rstr(const char *text, const char *piece);

// One whole-word search step: the occurrence of word when it stands as a
// whole word, else none. *next is set just past the occurrence found (none
// when word does not occur), so the caller can search on from there.
char *str_find_word(const char *text, const char *word, char **next, int icase);
// First whole-word occurrence (letters and digits are word characters).
char *str_word_find(const char *text, const char *word);
char *str_word_ifind(const char *text, const char *word);

// Taking the members of set in their order, the first occurrence of the
// first member that occurs in text.
char *str_first_of(const char *text, const char *set);
// The last position of text holding any member of set.
char *str_last_of(const char *text, const char *set);
// The n-th occurrence of c, counting from 1.
char *str_nth_chr(const char *text, int c, int n);
int str_count_chr(const char *text, int c);
// Characters of text that belong to set.
int str_count_chars(const char *text, const char *set);

// 0 when word equals one of the items of list separated by sep, else -1.
int str_in_list(const char *word, const char *list, int sep);
// Index of the part of the multi-string zz equal to text, or -1.
int str_zz_index(const char *zz, const char *text);

// Copies the token before the first delimiter into out; the delimiter found
// in text (or its NUL), or none (logged) when out is too small.
char *str_ctok(const char *text, const char *delims, char *out, size_t size);

// text + second (a copy of text when second is none); none when text is none.
char *str_dup_cat(const char *text, const char *second);
// text + c; none when text is none or c is 0.
char *str_dup_addc(const char *text, int c);

// Logs every position where the texts differ; 0.
int str_cmp_show_dbg(const char *text, const char *other);
// text after a leading UTF-8 byte-order mark.
char *str_skip_bom(const char *text);
// The first white-space character of text, or its NUL.
char *str_find_space(const char *text);
