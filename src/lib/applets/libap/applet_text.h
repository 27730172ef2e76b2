// Text routines of the applets: numbers as decimal text, hexadecimal,
// skipping blanks and words, bounded copies, backslash escapes (octal,
// \x hexadecimal and the letters abefnrtv and backslash), the one-operand
// rule, and file names made safe to print on a terminal.
//
// uint_to_text and int_to_text share one static buffer that each call
// overwrites. printable_text2 returns its own text when it is plain ASCII,
// else a converted copy that lives in the ring of recent texts (valid until
// four more have entered it). One thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct printable_counts;

// At most size - 1 digits (the leading ones), no NUL; the position after
// them.
char *uint_to_text_buf(uint32_t value, char *buf, size_t size);
char *int_to_text_buf(int32_t value, char *buf, size_t size);
const char *uint_to_text(uint32_t value);
const char *int_to_text(int32_t value);
// Two lower-case digits per byte, no NUL; the position after them.
char *hex_from_bytes(char *out, const void *bytes, size_t count);
// Hex digit pairs, each optionally followed by ':' (a lone digit before ':'
// or the end is one byte), at most max bytes. The position after the last
// byte; none with EINVAL at a bad character; errno ERANGE when text is left.
char *hex_to_bytes(char *out, const char *text, size_t max);
char *text_skip_blanks(const char *text);
char *text_skip_word(const char *text);
const char *path_skip_dev(const char *text);
// After argv[0], and after a following "--".
char **skip_double_dash(char **argv);
// The one operand after skip_double_dash; none or several: the usage.
char *argv_single(char **argv);
// At most size - 1 bytes and a NUL (nothing for size 0); dst.
char *text_copy_bounded(char *dst, const char *src, size_t size);
char *strncpy16(char *dst, const char *src);
// Copies src down onto dst (dst at or below src in one buffer).
void text_move_down(char *dst, const char *src);
// *pos is just after a backslash: the byte the sequence stands for, with
// *pos moved past it; a backslash and *pos unmoved for no sequence.
char text_unescape_one(const char **pos);
// The position of the NUL written.
char *text_copy_unescape(char *dst, const char *src);
const char *printable_text2(printable_counts *counts, const char *text);
const char *printable_text(const char *text);
