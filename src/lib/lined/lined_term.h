// The line editor's terminal layer: single bytes from descriptor 0 in raw
// mode, escape sequences decoded into key codes, the screen size, relative
// cursor moves, colours and clearing the screen.
//
// Everything is written to the C library's standard output, which is flushed
// before every byte is read. State is static and single-threaded; the
// SIGWINCH handler only stores into lined_winch_flag.
#pragma once

#include <csignal>
#include <cstdint>

// A key press: a plain byte (signed, so 0x80..0xFF are negative) or an
// escape sequence folded into one word as the constructors below build it.
typedef int32_t lined_key;

constexpr lined_key LINED_ESC = 0x1b;

constexpr lined_key lined_key_ctrl(char c) { return c & 0x1f; }
// ESC c (c neither '[' nor 'O').
constexpr lined_key lined_key_alt(int c) { return ((LINED_ESC + 1) << 8) + c; }
// ESC '[' c.
constexpr lined_key lined_key_csi(int c) { return (LINED_ESC << 8) + c; }
// ESC 'O' c.
constexpr lined_key lined_key_ss3(int c) { return ('O' << 16) + (LINED_ESC << 8) + c; }
// ESC '[' '[' c.
constexpr lined_key lined_key_csi2(int c) { return ('[' << 16) + (LINED_ESC << 8) + c; }
// ESC '[' d '~'.
constexpr lined_key lined_key_tilde(int d) { return (d << 16) + (LINED_ESC << 8) + '~'; }
// ESC '[' d ';' m c.
constexpr lined_key lined_key_mod(int m, int d, int c) { return (m << 24) + (d << 16) + (LINED_ESC << 8) + c; }

constexpr lined_key LINED_KEY_BACKSPACE = 0x08;
constexpr lined_key LINED_KEY_UP = lined_key_csi('A');
constexpr lined_key LINED_KEY_DOWN = lined_key_csi('B');
constexpr lined_key LINED_KEY_RIGHT = lined_key_csi('C');
constexpr lined_key LINED_KEY_LEFT = lined_key_csi('D');
constexpr lined_key LINED_KEY_HOME = lined_key_tilde('1');
constexpr lined_key LINED_KEY_INSERT = lined_key_tilde('2');
constexpr lined_key LINED_KEY_DELETE = lined_key_tilde('3');
constexpr lined_key LINED_KEY_END = lined_key_tilde('4');
constexpr lined_key LINED_KEY_PGUP = lined_key_tilde('5');
constexpr lined_key LINED_KEY_PGDN = lined_key_tilde('6');
constexpr lined_key LINED_KEY_F1 = lined_key_ss3('P');
constexpr lined_key LINED_KEY_F2 = lined_key_ss3('Q');
constexpr lined_key LINED_KEY_F3 = lined_key_ss3('R');
constexpr lined_key LINED_KEY_F4 = lined_key_ss3('S');
constexpr lined_key LINED_KEY_ALT_UP = lined_key_mod('3', '1', 'A');
constexpr lined_key LINED_KEY_ALT_DOWN = lined_key_mod('3', '1', 'B');
constexpr lined_key LINED_KEY_ALT_RIGHT = lined_key_mod('3', '1', 'C');
constexpr lined_key LINED_KEY_ALT_LEFT = lined_key_mod('3', '1', 'D');
constexpr lined_key LINED_KEY_ALT_HOME = lined_key_mod('3', '1', 'H');
constexpr lined_key LINED_KEY_ALT_END = lined_key_mod('3', '1', 'F');
constexpr lined_key LINED_KEY_ALT_DEL = lined_key_mod('3', '3', '~');
constexpr lined_key LINED_KEY_CTRL_UP = lined_key_mod('5', '1', 'A');
constexpr lined_key LINED_KEY_CTRL_DOWN = lined_key_mod('5', '1', 'B');
constexpr lined_key LINED_KEY_CTRL_RIGHT = lined_key_mod('5', '1', 'C');
constexpr lined_key LINED_KEY_CTRL_LEFT = lined_key_mod('5', '1', 'D');
constexpr lined_key LINED_KEY_CTRL_HOME = lined_key_mod('5', '1', 'H');
constexpr lined_key LINED_KEY_CTRL_END = lined_key_mod('5', '1', 'F');
constexpr lined_key LINED_KEY_CTRL_DEL = lined_key_mod('5', '3', '~');
constexpr lined_key LINED_KEY_ALT_BACKSPACE = lined_key_alt(0x7f);

// Set by the SIGWINCH handler, cleared by the edit loop once it redrew.
extern volatile sig_atomic_t lined_winch_flag;

// The next input byte, or 0 when the read was interrupted, failed or met the
// end of the input; the last two also set the end-of-input flag below.
int lined_getch(void);
// 1 once a read met the end of the input or failed; lined_input_end_clear
// starts over.
int lined_input_end(void);
void lined_input_end_clear(void);

// Decodes the rest of an escape sequence; first is the byte after ESC, or 0
// to read it.
lined_key lined_getkey(int first);
// Folds the aliases (0x7F, ESC [ H, ESC [ F, ESC O x, ESC [ [ x) into the
// codes the bindings use.
lined_key lined_key_map(lined_key key);
// Reads one whole key press and normalises it; *from_escape is set when it
// began with ESC. A pending window change wakes it at once with key 0.
lined_key lined_key_read(int *from_escape);

// Rows and columns of descriptor 1's terminal; a value below 2 (also when the
// request fails) becomes 24 rows or 160 columns.
void lined_screen_get(int *rows, int *cols);
void lined_cursor_move(int rows, int cols);
// Zero-based position from the terminal's report: 0, or -1 when it did not
// answer in the expected form.
int lined_cursor_get(int *row, int *col);
void lined_cursor_set(int row, int col);
// Takes the cursor to the first column of a row with nothing after it, a new
// row when it is not in the first column, so that output without a line end
// stays on the screen. It asks the terminal nothing: a row's width of blanks
// and a carriage return end on the same row from the first column (the wrap
// stays pending at the margin) and on the next row from any other. Nothing
// when standard output is not a terminal.
void lined_line_start(void);
// A set flag hides the cursor, 0 shows it.
void lined_cursor_show(int flag);
// Colour word: foreground index in bits 0-6 (bit 7 bright), background index
// in bits 8-14 (bit 15 bright), bit 16 underline; 0 resets the attributes.
// Writes nothing when standard output is not a terminal.
void lined_color_set(uint32_t color);
// Runs "clear" through the system shell.
void lined_screen_clear(void);
void lined_str_tolower(char *text);
void lined_sigwinch_handler(int sig);
