// Keeping the prompt and the edited text on the screen: the redraw that takes
// the screen from one cursor and text length to another with relative moves,
// the moves between the rows of a wrapped line, and the key help screen.
//
// Text position i lies in cell prompt length + i, on row cell / columns,
// counted from the row where the prompt starts. The screen size is cached and
// read again by every redraw that changes the text.
#pragma once

// Brings screen and state from *pos, *len to new_pos, new_len. Mode 0 only
// moves the cursor, 1 redraws prompt and text, k >= 2 redraws the text from
// position k - 1 (where the terminal cursor stands) to its end. Writes the
// NUL at new_len for modes other than 0.
void lined_refresh(const char *prompt, char *buf, int *pos, int *len, int new_pos, int new_len, int mode);
// lined_refresh in mode 1 from an empty state: prompt and text drawn anew on
// the current row.
void lined_refresh_full(const char *prompt, char *buf, int *pos, int *len, int new_pos, int new_len);
// Moves the cursor one screen row up (dir -1) or down (+1) within the text;
// without force nothing moves while the cursor is at the end. 1 when it moved.
int lined_line_move(const char *prompt, int *pos, int len, int dir, int force);

// Prints " \b\n" and then the rows one per line, pausing as the paging check
// asks and stopping when the user declines.
void lined_help_rows(const char *const *rows, int count);
// The key help screen (77 rows).
void lined_help_show(void);
