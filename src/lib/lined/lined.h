// The console line editor: reads one command line, on a VT100/ANSI terminal
// with a key-driven editor (cursor moves, word edits, cut and paste, history
// walk and search, completion, help on F1), otherwise as a plain line.
//
// The editor writes only to the C library's standard output, reads only
// descriptor 0 and does not log. Its state (cut buffer, delimiters, history,
// completion callback, prompt colour) is static and outlives each call;
// single-threaded. A SIGWINCH handler is installed only while a line is
// being edited; the previous action comes back when the edit ends.
//
// Keys: ^C ends the line and then the program, with status 1; ^Z stops the
// process with SIGSTOP and redraws the line when it continues. An edit that
// starts with the cursor past the first column starts on a new row.
#pragma once

#include "lined/lined_comp.h"
#include "lined/lined_hist.h"

// Reads a line into buf (size bytes, at least 2). The buffer, or none at the
// end of the input, on a failed read, for ^D on an empty line and for an
// aborted line (^G, errno EAGAIN). The edited form runs when descriptor 0 is
// a terminal and TERM is unset or none of dumb, cons25 and emacs (any case);
// otherwise a plain line is read without a prompt, its trailing CR and LF
// removed, and the rest of a line longer than size - 1 bytes dropped.
char *lined_readline(const char *prompt, char *buf, int size);
// The same, editing starts from the text already in buf.
char *lined_readline_edit(const char *prompt, char *buf, int size);
char *lined_readline_imp(const char *prompt, char *buf, int size, int has_input);
// After a none from the calls above: 1 when it came from the end of the
// input or a failed read (the caller should stop reading), 0 when the line
// was cancelled (^D on an empty line, ^G) or the arguments were bad.
int lined_eof(void);

// The edit loop itself; search marks a sub-edit of the history search
// (no history, completion or recording in it).
char *lined_edit(char *buf, int size, const char *prompt, int has_input, int search);

// Copies text[start, end) (at most 4095 bytes) and a NUL into dst (4096
// bytes); an empty or negative span leaves dst unchanged.
void lined_text_copy(char *dst, const char *text, int start, int end);
// Sets the word delimiters (at most 63 bytes); none leaves them unchanged.
// They start as the blank and the ASCII punctuation.
void lined_delims_set(const char *text);
