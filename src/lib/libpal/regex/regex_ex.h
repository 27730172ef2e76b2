// Matching and replacing with the C library's POSIX extended regular
// expressions. Every call compiles its pattern afresh and frees it before it
// returns, so nothing is shared between calls or threads.
//
// A pattern that does not compile, or is too large to compile safely
// (ere_regcomp), is logged at err and counts as no match (regmatch) or
// gives none (cns_reg). cns_reg's result is a new text freed with os_free. A caller that matches one pattern many times compiles it
// once with regex_ex_compile; the compiled pattern is the caller's, freed
// with regex_ex_free, and used by one thread at a time.
#pragma once

struct regex_ex;

// 1 when pattern matches somewhere in text, else 0. Matching is
// newline-sensitive: '.' and bracket expressions do not match a line break,
// '^' and '$' also match just after and before one.
int regmatch(const char *text, const char *pattern);
int regmatch_icase(const char *text, const char *pattern);
int regmatch_imp(const char *pattern, const char *text, int icase);

// The pattern compiled as regmatch_imp compiles it; none (logged) when it
// does not compile or memory is short.
regex_ex *regex_ex_compile(const char *pattern, int icase);
// 1 when the compiled pattern matches somewhere in text, else 0.
int regex_ex_match(const regex_ex *re, const char *text);
void regex_ex_free(regex_ex *re);

// text with every match of pattern replaced by repl, searching on after each
// inserted replacement ('^' matches at every new search start). After an
// empty match one character is copied unchanged, so every pattern ends.
char *cns_reg(const char *text, const char *pattern, const char *repl);
