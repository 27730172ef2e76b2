// How large the C library's compiler makes an extended regular expression,
// estimated before it is asked to: it copies what + and {m,n} repeat, so a
// short text such as "x++++++++++++++++++++++++++++++" or nested counted
// repeats would take gigabytes; it builds the closure of every node over
// the nodes it reaches without reading, so a long run of items that match
// the empty text ("(a?){5000}", "a*++++++++++++") takes time in the square
// of the run; and groups nested some ten thousand deep run its recursive
// parser off the stack. Callers refuse an expression whose estimate is
// above ERE_SIZE_LIMIT before they compile it; ere_regcomp does both. No
// state.
#pragma once

#include <regex.h>

#include <cstddef>

// Nodes; "x{32767}" (the largest count the syntax takes) still fits.
constexpr size_t ERE_SIZE_LIMIT = 40000;
// Deeper nesting of groups counts as too large.
constexpr int ERE_DEPTH_LIMIT = 256;

// An upper estimate of the nodes built for pattern, or of the closure work
// in nodes when that is larger (saturating at a large value); the C
// library's text for a too large expression is "Regular expression too big".
size_t ere_size_estimate(const char *pattern);

// The ']' that closes the bracket expression opening at p ("[:alpha:]",
// "[.x.]" and "[=x=]" inside it skipped whole); none when the text ends
// first.
const char *ere_bracket_end(const char *p);

// regcomp, except that an extended expression estimated too large gives
// REG_ESIZE without being compiled.
int ere_regcomp(regex_t *re, const char *pattern, int flags);
