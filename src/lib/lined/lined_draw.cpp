/*
 * Draws the prompt and the edited text with relative cursor moves, and prints the key help.
 * refresh_imp serves every redraw: it works out the cells of the old and new cursor and text end
 * from the prompt length, prints, blanks what is left of a longer old text, and walks back to the
 * new cursor. This holds only while *pos and *len describe what is on the screen, so callers pass
 * the new values separately and let the redraw store them. The help functions print row by row and
 * stop as soon as the paging check says so.
 */
#include "lined/lined_draw.h"

#include <cstdio>
#include <cstring>

#include "lined/lined_comp.h"
#include "lined/lined_term.h"

namespace {

int screen_rows;
// Divisor in row_of and col_of, so the size must be fetched before either is called.
int screen_cols;  // 0 until the first redraw

struct help_key {
    const char *key;
    const char *text;
    int width = 24;
};

struct help_section {
    const char *title;
    const help_key *keys;
    size_t count;
};

constexpr const char *k_term_remark = "(Ctrl/Alt keys depend on the terminal)";

constexpr help_key k_misc_keys[] = {
    {"F1", "Show edit shortcuts help."},
    {"Ctrl-^", "Enter keyboard debugging mode."},
};

constexpr help_key k_move_keys[] = {
    {"Ctrl-B, Left", "Move back a character."},
    {"Ctrl-F, Right", "Move forward a character."},
    {"Up, ESC+Up", "Move cursor to up line. (For multiple lines)"},
    {"  Ctrl-Up, Alt-Up", k_term_remark},
    {"Down, ESC+Down", "Move cursor to down line. (For multiple lines)"},
    {"  Ctrl-Down,Alt-Down", k_term_remark},
    {"Alt-B, ESC+Left,", "Move back a word."},
    {"  Ctrl-Left, Alt-Left", k_term_remark},
    {"Alt-F, ESC+Right,", "Move forward a word."},
    {"  Ctrl-Right, Alt-Right", k_term_remark},
    {"Ctrl-A, Home", "Move cursor to start of line."},
    {"Ctrl-E, End", "Move cursor to end of line."},
    {"Ctrl-L", "Clear screen and redisplay line."},
};

constexpr help_key k_edit_keys[] = {
    {"Ctrl-H, Backspace", "Delete character before cursor."},
    {"Ctrl-D, DEL", "Delete character under cursor."},
    {"Alt-U", "Uppercase current or following word."},
    {"Alt-L", "Lowercase current or following word."},
    {"Alt-C", "Capitalize current or following word."},
    {"Alt-\\", "Delete whitespace around cursor.", 23},
    {"Ctrl-T", "Transpose character."},
};

constexpr help_key k_cut_keys[] = {
    {"Ctrl-K, ESC+End,", "Cut from cursor to end of line."},
    {"  Ctrl-End, Alt-End", k_term_remark},
    {"Ctrl-U, ESC+Home,", "Cut from start of line to cursor."},
    {"  Ctrl-Home, Alt-Home", k_term_remark},
    {"Ctrl-X", "Cut whole line."},
    {"Alt-Backspace,", "Cut word to left of cursor."},
    {"  Esc+Backspace,", ""},
    {"  Clt-Backspace", k_term_remark},
    {"Alt-D, ESC+Del,", "Cut word following cursor."},
    {"  Alt-Del, Ctrl-Del", k_term_remark},
    {"Ctrl-W", "Cut to left till whitespace (not word)."},
    {"Ctrl-Y, Ctrl-V, Insert", "Paste last cut text."},
};

constexpr help_key k_complete_keys[] = {
    {"TAB, Ctrl-I", "Autocomplete."},
    {"Alt-=, Alt-?", "List possible completions."},
};

constexpr help_key k_history_keys[] = {
    {"Ctrl-P, Up", "Fetch previous line in history."},
    {"Ctrl-N, Down", "Fetch next line in history."},
    {"Alt-<,  PgUp", "Move to first line in history."},
    {"Alt->,  PgDn", "Move to end of input history."},
    {"Ctrl-R, Ctrl-S", "Search history."},
    {"F4", "Search history with current input."},
    {"F1", "Show search help when in search mode."},
    {"F2", "Show history."},
    {"F3", "Clear history (need confirm)."},
};

constexpr help_key k_control_keys[] = {
    {"Enter,  Ctrl-J, Ctrl-M", "EOL and accept line."},
    {"Ctrl-C, Ctrl-G", "EOF and abort line."},
    {"Ctrl-D", "EOF if line is empty."},
    {"Alt-R", "Revert line."},
    {"Ctrl-Z", "Suspend Job. (Linux Only, fg will resume edit)"},
};

// N is deduced from the table, so a section's count follows when keys are added or removed.
template <size_t N>
constexpr help_section section(const char *title, const help_key (&keys)[N])
{
    return {title, keys, N};
}

constexpr help_section k_help_sections[] = {
    section(" Misc Commands", k_misc_keys),         section(" Move Commands", k_move_keys),
    section(" Edit Commands", k_edit_keys),         section(" Cut&Paste Commands", k_cut_keys),
    section(" Complete Commands", k_complete_keys), section(" History Commands", k_history_keys),
    section(" Control Commands", k_control_keys),
};

constexpr const char *k_help_border =
    " +-------------------------+--------------------------------------------------+";

constexpr const char *k_help_notes[] = {
    " Note: If Alt-key doesn't work, an alternate way is to press ESC first then press key, see above ESC+Key.",
    " Note: In multiple lines:",
    "       Up/Down and Ctrl/Alt-Up, Ctrl/Alt-Down will move between lines.",
    "       Up key will fetch history when cursor in first line or end of last line(for quick history move)",
    "       Down key will fetch history when cursor in last line.",
    "       Ctrl/Alt-Up, Ctrl/Alt-Down will just move between lines.",
};

// Prints one help row; false when the user stopped the listing at a pause.
bool help_row(const char *row)
{
    printf("%s\n", row);
    // One more for the newline; a note wider than the screen counts as several rows.
    return lined_paging_check((int)strlen(row) + 1) == 0;
}

int row_of(int cell) { return cell / screen_cols; }
int col_of(int cell) { return cell % screen_cols; }

}  // namespace

namespace {

// fresh: the cursor stands at the start of a row that takes the prompt anew,
// whatever the old cursor position says.
void refresh_imp(const char *prompt, char *buf, int *pos, int *len, int new_pos, int new_len, int mode, bool fresh)
{
    if (mode != 0 || screen_cols == 0)
        lined_screen_get(&screen_rows, &screen_cols);
    int plen = (int)strlen(prompt);
    int p = *pos, n = *len, q = new_pos, m = new_len;
    // Only the cursor moves and buf is not touched, so it may be null. With 80 columns and a
    // prompt of 10, going from position 75 to 65 is cell 85 to cell 75: one row up and 70 columns
    // right.
    if (mode == 0) {
        lined_cursor_move(row_of(plen + q) - row_of(plen + p), col_of(plen + q) - col_of(plen + p));
        *pos = q;
        *len = m;
        return;
    }

    // buf needs room for m + 1 bytes; the output below stops at this NUL.
    buf[m] = 0;
    if (mode == 1) {
        if (!fresh)
            lined_cursor_move(-row_of(plen + p), 0);
        lined_color_set(lined_prompt_color);
        printf("\r%s", prompt);
        lined_color_set(0);
        fputs(buf, stdout);
    } else {
        // Mode 6 prints from position 5 and moves nothing first, so the terminal cursor must
        // already stand there.
        fputs(buf + mode - 1, stdout);
    }
    // A text that ends at the right margin leaves the cursor there; take it
    // to the next row so that relative moves count from a real cell.
    if (plen + m > 0 && col_of(plen + m) == 0)
        putchar('\n');
    // The old text was longer: blanks cover its tail, then the cursor goes back up to the row of
    // the new end. With 80 columns, a prompt of 10 and a length going from 75 to 65, 10 blanks run
    // from cell 75 to 85, so the cursor climbs one row.
    if (m < n) {
        printf("%*s", n - m, "");
        if (col_of(plen + n) == 0)
            putchar('\n');
        if (row_of(plen + m) < row_of(plen + n))
            lined_cursor_move(row_of(plen + m) - row_of(plen + n), 0);
    }
    // From column 0 of the new end's row, both distances to the new cursor are known.
    putchar('\r');
    lined_cursor_move(row_of(plen + q) - row_of(plen + m), col_of(plen + q));
    *pos = q;
    *len = m;
}

}  // namespace

void lined_refresh(const char *prompt, char *buf, int *pos, int *len, int new_pos, int new_len, int mode)
{
    refresh_imp(prompt, buf, pos, len, new_pos, new_len, mode, false);
}

// A zero length means that no old tail is blanked. The fresh flag is needed as well, since a
// prompt of a full row or more puts even position 0 below the first row and would send the cursor
// up.
void lined_refresh_full(const char *prompt, char *buf, int *pos, int *len, int new_pos, int new_len)
{
    *pos = 0;
    *len = 0;
    refresh_imp(prompt, buf, pos, len, new_pos, new_len, 1, true);
}

// Moves by one screen width of text positions, which keeps the column, and clamps at the ends of
// the text. With 80 columns and a prompt of 10, up from position 75 gives -5, so 0; down from 30
// in a text of 100 gives 110, so 99. Returns 0 when there is no further row in that direction.
int lined_line_move(const char *prompt, int *pos, int len, int dir, int force)
{
    if (!force && *pos == len)
        return 0;
    if (screen_cols == 0)
        lined_screen_get(&screen_rows, &screen_cols);
    int plen = (int)strlen(prompt);
    int cell = plen + *pos;
    int to;
    if (dir < 0) {
        if (row_of(cell) == 0)
            return 0;
        to = *pos - screen_cols;
        if (to < 0)
            to = 0;
    } else {
        if (row_of(cell) == row_of(plen + len))
            return 0;
        to = *pos + screen_cols;
        if (to > len)
            to = len - 1;
    }
    int n = len;
    lined_refresh(prompt, nullptr, pos, &n, to, len, 0);
    return 1;
}

void lined_help_rows(const char *const *rows, int count)
{
    fputs(" \b\n", stdout);
    for (int i = 0; i < count; i++)
        if (!help_row(rows[i]))
            return;
}

void lined_help_show(void)
{
    fputs(" \b\n", stdout);
    char row[128];
    for (const help_section &sec : k_help_sections) {
        if (!help_row(sec.title) || !help_row(k_help_border))
            return;
        for (size_t i = 0; i < sec.count; i++) {
            const help_key &k = sec.keys[i];
            // At most 3 + 24 + 3 + 48 + 1 = 79 cells with the tables above, well inside row.
            snprintf(row, sizeof row, " | %-*s|  %-48s|", k.width, k.key, k.text);
            if (!help_row(row))
                return;
        }
        if (!help_row(k_help_border))
            return;
    }
    for (const char *note : k_help_notes)
        if (!help_row(note))
            return;
}
