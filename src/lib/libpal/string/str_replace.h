// Replacing substrings and characters.
//
// str_replace_n and its wrappers build a new text: into the caller's output
// (which must not overlap the text) or, without one, into a new allocation
// that the caller frees with os_free. Occurrences are found left to right,
// each search starting after the previous occurrence, so replacements never
// overlap and a replacement is never searched again. The character forms
// work in place and return their text. No state, no locks.
#pragma once

#include <cstddef>
#include <cstdint>

// The text with its first count occurrences of piece (count 0: all) replaced
// by repl, in out (size bytes) or, when out is none, in a new text. An empty
// piece gives a copy. None when out cannot hold the result and its NUL, or
// when memory is short.
char *str_replace_n(const char *text, const char *piece, const char *repl, size_t count, char *out, size_t size);
// Every occurrence, into out.
char *str_replace_buf(const char *text, const char *piece, const char *repl, char *out, size_t size);
// Every occurrence, into a new text.
char *str_replace(const char *text, const char *piece, const char *repl);

// Every c becomes nc.
char *str_replace_chr(char *text, int c, int nc);
// The first count c become nc (count 0: all).
char *str_replace_chr_n(char *text, size_t count, int c, int nc);
// The same on a 0-terminated text of 32-bit characters.
uint32_t *str_replace_wchr(uint32_t *text, uint32_t c, uint32_t nc);
// The last character of a non-empty text becomes c.
char *str_set_last_chr(char *text, int c);
