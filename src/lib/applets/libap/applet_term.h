// Terminal size and raw modes, and whole texts to the standard descriptors.
//
// term_size reads the window size of a terminal (an operating-system
// descriptor, or -1 for the first terminal among 1, 2 and 0, else
// "/dev/tty"), overridden by LINES and COLUMNS; sizes outside 2..30001 fall
// back to 80 columns and 24 lines. No state.
#pragma once

#include <termios.h>

// 0 when the size came from the terminal or the environment, else 1.
int term_size(int fd, unsigned *width, unsigned *height);
unsigned term_width(int fd);
int term_is_dumb(void);
int term_set_stdin(const struct termios *modes);

constexpr unsigned TERM_RAW_NOSIG = 0x1;     // no signals from keys either
constexpr unsigned TERM_RAW_NOXON_CR = 0x2;  // no IXON, ICRNL
constexpr unsigned TERM_RAW_NOONLCR = 0x4;   // no ONLCR
constexpr unsigned TERM_RAW_INPUT = 0x8;     // no BRKINT INLCR ICRNL IUCLC IXON IXANY IXOFF IMAXBEL

// Reads fd's modes into *old and makes *raw from them; tcgetattr's result.
int term_make_raw_get(int fd, struct termios *raw, struct termios *old, unsigned flags);
// And applies *raw at once; tcsetattr's result.
int term_make_raw(int fd, struct termios *old, unsigned flags);

// Descriptors of the virtual descriptor table.
void applet_putchar_err(char c);
void write_all_text_fd1(const char *text);
void write_all_text_fd2(const char *text);
