// Coloured console lines. Colour codes: 0 plain, 2 reverse white, 3 green,
// 5 cyan, 7 bold yellow, 8 bold red, 9 bold reverse red, others white.
#pragma once

#include <cstdio>

// The code's escape sequence ("" for 0).
const char *os_color_seq(int code);
// Writes text (framed by the colour and "\033[0m" unless code is 0); 0.
int os_color_fputs(FILE *stream, int code, const char *text);
int os_color_printf(FILE *stream, int code, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
