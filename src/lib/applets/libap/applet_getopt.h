// The applets' option parser: one call reads the whole command line against
// an option string and returns a mask with one bit per option found (bit i
// for the i-th letter; long options without a letter take the bits after
// the letters). The result is also kept in applet_opt_mask.
//
// Option string: [^][!][+|-]letters, a letter followed by ':' takes an
// argument ("::" an optional one, ":*" a list, ":+" a number 0..2147483647).
// After '^' a NUL and a constraint section follow: groups separated by ':'
// - "?N" at most, "-N" at least, "=N" exactly N operands (N one digit);
// - "x::" list, "x+" number, "x" x is required, "x-" x is refused;
// - "x" then letters: giving x also sets them; after '-' clears them, after
//   "--" conflicts with them, after '?' needs one of them; "xx" counts x.
// '!' makes a bad command line give 0xFFFFFFFF instead of the usage; '+'
// stops at the first operand.
//
// Receiving pointers, in order: one per letter that takes an argument (char
// **, applet_slist ** for a list, uint32_t * for a number), one per long-only
// option that takes one, one int * per counted option. Long options: a
// packed text of entries "name\0" + has-argument byte (0, 1 required, 2
// optional) + value byte (the letter it stands for, or a byte of its own),
// ended by an empty name.
//
// Options may follow operands (argv is reordered so that the options come
// first); "--" ends them. Afterwards the C library's optind indexes the first
// operand. POSIXLY_CORRECT is not read. A bad command line prints its reason
// and the usage and ends the applet; process-wide state, one thread.
#pragma once

#include <cstdarg>
#include <cstdint>

extern uint32_t applet_opt_mask;

uint32_t applet_getopt(char **argv, const char *optstr, ...);
uint32_t applet_getopt_long(char **argv, const char *optstr, const char *longopts, ...);
uint32_t applet_getopt_imp(char **argv, const char *optstr, const char *longopts, va_list ap);
