// Coloured console lines and terminal input. Colour codes: 0 plain, 2 reverse white, 3 green,
// 5 cyan, 7 bold yellow, 8 bold red, 9 bold reverse red, others white.
#pragma once

#include <termios.h>

#include <cstdio>

// The code's escape sequence ("" for 0).
const char *os_color_seq(int code);
// Writes text (framed by the colour and "\033[0m" unless code is 0); 0.
int os_color_fputs(FILE *stream, int code, const char *text);
int os_color_printf(FILE *stream, int code, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

// fgets from the C library's standard input.
char *os_stdin_gets(char *buf, int size);
// Waits, without echo, until a key is waiting on descriptor 0 (left unread);
// gives the result of restoring the terminal settings (0, or -1).
int os_wait_key(void);

// Terminal attributes to give back when the process ends on a signal: code
// that changes a terminal's attributes records the ones it found (set)
// until it has put them back (clear); the stop and crash roads of the
// signal handler restore them. One record, process-wide; restore is safe in
// a signal handler and gives 0 when nothing is recorded, else tcsetattr's
// result.
void os_term_saved_set(int fd, const termios *saved);
void os_term_saved_clear(void);
int os_term_restore(void);
