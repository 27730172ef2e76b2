// Matching and replacing with the C library's POSIX extended regular
// expressions. Every call compiles its pattern afresh and frees it before it
// returns, so nothing is shared between calls or threads.
//
// A pattern that does not compile is logged at err and counts as no match
// (regmatch) or gives none (cns_reg). cns_reg's result is a new text freed
// with os_free.
#pragma once

// 1 when pattern matches somewhere in text, else 0. Matching is
// newline-sensitive: '.' and bracket expressions do not match a line break,
// '^' and '$' also match just after and before one.
int regmatch(const char *text, const char *pattern);
int regmatch_icase(const char *text, const char *pattern);
int regmatch_imp(const char *pattern, const char *text, int icase);

// text with every match of pattern replaced by repl, searching on after each
// inserted replacement ('^' matches at every new search start). After an
// empty match one character is copied unchanged, so every pattern ends.
char *cns_reg(const char *text, const char *pattern, const char *repl);
