/*
 * Reads one line from standard input, with editing keys, history and completion when the terminal
 * allows it and as plain bytes otherwise. lined_readline_imp makes that choice; lined_edit then
 * loops, reading a key, passing it to handle_key and flushing, until the line is accepted or given
 * up. Edits change the text in the caller's buffer first and then call lined_refresh, which gets
 * the old cursor and length by address and the new ones by value. The clipboard, the delimiter set
 * and the end-of-input flag are globals shared by successive calls.
 */
#include "lined/lined.h"

#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "libpal/string/str_safe.h"
#include "lined/lined_draw.h"
#include "lined/lined_state.h"
#include "lined/lined_term.h"

// The last text cut, NUL-terminated. It outlives the line, so text cut from one line can be pasted
// into a later one.
char lined_clip[LINED_TEXT_SIZE];

namespace {

constexpr int k_delims_size = 64;
char delims[k_delims_size] = " !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
// Tells a nullptr caused by the end of input from one caused by a cancel; lined_eof returns it.
int last_none_was_end;

// go_on reads another key, accept returns the buffer, none makes lined_edit return nullptr.
enum class edit_end { go_on, accept, none };

// NUL needs its own test because strlen leaves the terminator out of the search. Counting it as a
// delimiter makes the end of the text also end a word.
bool is_delim(char c) { return c == 0 || memchr(delims, c, strlen(delims)) != nullptr; }

bool term_can_edit(void)
{
    if (!isatty(0))
        return false;
    // A terminal without TERM is taken as able to edit; only the names listed below are refused,
    // in any case.
    const char *term = getenv("TERM");
    if (term == nullptr)
        return true;
    for (const char *plain : {"dumb", "cons25", "emacs"})
        if (strcasecmp(term, plain) == 0)
            return false;
    return true;
}

// Standard input is read unbuffered, so that what follows the line stays in
// the descriptor for the commands that read it. At most size - 1 bytes are
// kept (NUL bytes included); the rest of a longer line is dropped.
char *read_plain(char *buf, int size)
{
    // A static initializer, so setvbuf runs on the first call only.
    static const bool unbuffered = setvbuf(stdin, nullptr, _IONBF, 0) == 0;
    (void)unbuffered;
    int n = 0, c = EOF;
    bool any = false;
    while ((c = getchar()) != EOF) {
        any = true;
        if (c == '\n')
            break;
        // With size 4 the line "abcdef" is kept as "abc"; the loop still reads up to the newline,
        // so the next call starts on the next line.
        if (n < size - 1)
            buf[n++] = (char)c;
    }
    // An empty line has read its newline and returns "", while only the end of input with nothing
    // before it returns nullptr. A last line without a newline is still returned.
    if (!any) {
        last_none_was_end = 1;
        return nullptr;
    }
    // Drops the carriage return of a CRLF line: "ab\r\n" gives "ab".
    while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r'))
        n--;
    buf[n] = 0;
    return buf;
}

// Redraws: cursor moves with mode 0, text changes with mode 1.
void move_to(lined_edit_state *st, int pos) { lined_refresh(st->prompt, st->buf, &st->pos, &st->len, pos, st->len, 0); }

void redraw(lined_edit_state *st, int pos, int len)
{
    // pos and len are the new values. st->pos and st->len still hold the old ones here, so callers
    // change only st->buf beforehand.
    lined_refresh(st->prompt, st->buf, &st->pos, &st->len, pos, len, 1);
}

// Removes buf[start, end) and puts the cursor at start.
void remove_span(lined_edit_state *st, int start, int end)
{
    // Callers rely on this for keys with nothing to remove, such as Delete at the end of the line.
    if (end <= start)
        return;
    // The + 1 carries the terminator along. Removing [1, 3) from "abcdef" moves 4 bytes and leaves
    // "adef", length 4.
    memmove(st->buf + start, st->buf + end, st->len - end + 1);
    redraw(st, start, st->len - (end - start));
}

void cut_span(lined_edit_state *st, int start, int end)
{
    // The copy has to come before the removal overwrites the span. An empty span leaves the
    // clipboard as it was.
    lined_text_copy(lined_clip, st->buf, start, end);
    remove_span(st, start, end);
}

void insert_char(lined_edit_state *st, char c)
{
    // One byte is kept for the terminator: a size of 10 holds 9 characters, and further typing is
    // ignored.
    if (st->len >= st->size - 1)
        return;
    int at = st->pos;
    memmove(st->buf + at + 1, st->buf + at, st->len - at + 1);
    st->buf[at] = c;
    lined_refresh(st->prompt, st->buf, &st->pos, &st->len, at + 1, st->len + 1, at + 1);
    st->saved_flag = 0;
}

void paste(lined_edit_state *st)
{
    int n = (int)strlen(lined_clip);
    // Pasting is all or nothing. With size 10 and length 6, 3 bytes fit and 4 are refused.
    if (n == 0 || n + st->len >= st->size)
        return;
    memmove(st->buf + st->pos + n, st->buf + st->pos, st->len - st->pos + 1);
    memcpy(st->buf + st->pos, lined_clip, n);
    redraw(st, st->pos + n, st->len + n);
}

int skip_delims(const lined_edit_state *st, int p)
{
    // Together with skip_word this finds the end of the next word: in "ab, cd" from 2 it gives 4,
    // and skip_word then gives 6.
    while (p < st->len && is_delim(st->buf[p]))
        p++;
    return p;
}

int skip_word(const lined_edit_state *st, int p)
{
    while (p < st->len && !is_delim(st->buf[p]))
        p++;
    return p;
}

int word_back(const lined_edit_state *st)
{
    if (st->pos <= 1)
        return 0;
    // Starting one left of the cursor lets a cursor at the start of a word reach the word before
    // it. In "foo bar", 7 goes to 4 and 4 goes to 0.
    int p = st->pos - 1;
    while (p >= 1 && is_delim(st->buf[p]))
        p--;
    while (p >= 1 && !is_delim(st->buf[p]))
        p--;
    return p >= 1 ? p + 1 : 0;
}

// Applies f to each byte of the word at or after the cursor (only the first
// byte with first_only); the cursor goes after the word.
void convert_word(lined_edit_state *st, int (*f)(int), bool first_only)
{
    int p = skip_delims(st, st->pos);
    int end = skip_word(st, p);
    // The cast matters: toupper and tolower are undefined for negative char values. With
    // first_only the other letters keep their case, so "hELLO" becomes "HELLO".
    for (int i = p; i < end && (!first_only || i == p); i++)
        st->buf[i] = (char)f((unsigned char)st->buf[i]);
    redraw(st, end, st->len);
}

void delete_blanks_around(lined_edit_state *st)
{
    int start = st->pos;
    while (start > 0 && st->buf[start - 1] == ' ')
        start--;
    remove_span(st, start, st->pos);
    // Read again because the first removal moved the cursor. In "a   b" at 2, one blank goes on
    // the left and the cursor lands on 1, then two go on the right, leaving "ab".
    int end = st->pos;
    while (end < st->len && st->buf[end] == ' ')
        end++;
    remove_span(st, st->pos, end);
}

void transpose(lined_edit_state *st)
{
    char *b = st->buf;
    int p = st->pos;
    if (p == 0)
        return;
    // Inside a word the characters on both sides of the cursor swap and it steps on: "abcd" at 2
    // becomes "acbd" at 3. At the end of a word the two before it swap and it stays: "abc" at 3
    // becomes "acb".
    if (!is_delim(b[p]) && !is_delim(b[p - 1])) {
        std::swap(b[p - 1], b[p]);
        redraw(st, p < st->len ? p + 1 : p, st->len);
    } else if (p >= 2 && !is_delim(b[p - 1]) && !is_delim(b[p - 2])) {
        std::swap(b[p - 2], b[p - 1]);
        redraw(st, p, st->len);
    }
}

// Alt-Backspace (to_blank false) and ^W (to_blank true).
void cut_left(lined_edit_state *st, bool to_blank)
{
    const char *b = st->buf;
    int s = st->pos;
    // A delimiter just before the cursor is passed over, so the word before it is cut as well.
    // From the end of "ls /usr/lib", Alt-Backspace stops at the slash and leaves "ls /usr/", while
    // ^W stops at the blank and leaves "ls ".
    if (s >= 2 && is_delim(b[s - 1]))
        s--;
    while (s > 0 && is_delim(b[s]))
        s--;
    while (s > 0 && !(to_blank ? b[s] == ' ' : is_delim(b[s])))
        s--;
    cut_span(st, s > 0 ? s + 1 : 0, st->pos);
}

void debug_keys(lined_edit_state *st)
{
    fputs(" \b\nEnter keyboard debug mode, <Ctrl-C> to exit debug\n", stdout);
    for (;;) {
        // Cut to a byte, the value cannot show the end of input, so lined_input_end is asked
        // separately.
        int c = lined_getch() & 0xff;
        if (lined_input_end() || c == lined_key_ctrl('C'))
            break;
        printf("%3d 0x%02x (%c)\n", c, c, c >= 0x20 && c <= 0x7e ? c : ' ');
    }
    lined_state_redraw_full(st);
}

// Enter and ^G: the cursor to the end and a new line.
void finish_line(lined_edit_state *st)
{
    move_to(st, st->len);
    fputs(" \b\n", stdout);
}

edit_end handle_key(lined_edit_state *st, lined_key key, int from_escape)
{
    // A printable code that came from an escape sequence is not text and goes on to the switch.
    if (!from_escape && key >= 0x20 && key <= 0x7e) {
        insert_char(st, (char)key);
        return edit_end::go_on;
    }
    switch (key) {
    case lined_key_ctrl('A'):
    case LINED_KEY_HOME:
        move_to(st, 0);
        break;
    case lined_key_ctrl('E'):
    case LINED_KEY_END:
        move_to(st, st->len);
        break;
    case lined_key_ctrl('B'):
    case LINED_KEY_LEFT:
        if (st->pos > 0)
            move_to(st, st->pos - 1);
        break;
    case lined_key_ctrl('F'):
    case LINED_KEY_RIGHT:
        if (st->pos < st->len)
            move_to(st, st->pos + 1);
        break;
    case lined_key_alt('f'):
    case lined_key_alt('F'):
    case LINED_KEY_ALT_RIGHT:
    case LINED_KEY_CTRL_RIGHT:
        move_to(st, skip_word(st, skip_delims(st, st->pos)));
        break;
    case lined_key_alt('b'):
    case lined_key_alt('B'):
    case LINED_KEY_ALT_LEFT:
    case LINED_KEY_CTRL_LEFT:
        move_to(st, word_back(st));
        break;
    case LINED_KEY_UP:
        // In a line that fills several rows, Up first moves inside it; history is used only when
        // there was no row to move to. Down works the same way, while the Ctrl and Alt forms never
        // leave the line.
        if (!lined_line_move(st->prompt, &st->pos, st->len, -1, 0))
            lined_history_prev(st);
        break;
    case LINED_KEY_DOWN:
        if (!lined_line_move(st->prompt, &st->pos, st->len, 1, 0))
            lined_history_next(st);
        break;
    case LINED_KEY_ALT_UP:
    case LINED_KEY_CTRL_UP:
        lined_line_move(st->prompt, &st->pos, st->len, -1, 1);
        break;
    case LINED_KEY_ALT_DOWN:
    case LINED_KEY_CTRL_DOWN:
        lined_line_move(st->prompt, &st->pos, st->len, 1, 1);
        break;
    case lined_key_ctrl('L'):
        lined_screen_clear();
        lined_state_redraw_full(st);
        break;
    case LINED_KEY_BACKSPACE:
        if (st->pos > 0)
            remove_span(st, st->pos - 1, st->pos);
        break;
    case lined_key_ctrl('D'):
        // ^D gives up only on an empty line; otherwise it deletes under the cursor like Delete.
        if (st->len == 0) {
            fputs(" \b\n", stdout);
            return edit_end::none;
        }
        remove_span(st, st->pos, st->pos < st->len ? st->pos + 1 : st->pos);
        break;
    case LINED_KEY_DELETE:
        remove_span(st, st->pos, st->pos < st->len ? st->pos + 1 : st->pos);
        break;
    case lined_key_alt('u'):
    case lined_key_alt('U'):
        convert_word(st, toupper, false);
        break;
    case lined_key_alt('l'):
    case lined_key_alt('L'):
        convert_word(st, tolower, false);
        break;
    case lined_key_alt('c'):
    case lined_key_alt('C'):
        convert_word(st, toupper, true);
        break;
    case lined_key_alt('\\'):
        delete_blanks_around(st);
        break;
    case lined_key_ctrl('T'):
        transpose(st);
        break;
    case lined_key_ctrl('K'):
    case LINED_KEY_ALT_END:
    case LINED_KEY_CTRL_END:
        cut_span(st, st->pos, st->len);
        break;
    case lined_key_ctrl('U'):
    case LINED_KEY_ALT_HOME:
    case LINED_KEY_CTRL_HOME:
        cut_span(st, 0, st->pos);
        break;
    case lined_key_ctrl('X'):
        cut_span(st, 0, st->len);
        break;
    case LINED_KEY_ALT_BACKSPACE:
    case 0x1f:
        cut_left(st, false);
        break;
    case lined_key_alt('d'):
    case lined_key_alt('D'):
    case LINED_KEY_ALT_DEL:
    case LINED_KEY_CTRL_DEL:
        cut_span(st, st->pos, skip_word(st, skip_delims(st, st->pos)));
        break;
    case lined_key_ctrl('W'):
        cut_left(st, true);
        break;
    case lined_key_ctrl('Y'):
    case lined_key_ctrl('V'):
    case LINED_KEY_INSERT:
        paste(st);
        break;
    case lined_key_ctrl('I'):
        lined_complete(st, 0);
        break;
    case lined_key_alt('='):
    case lined_key_alt('?'):
        lined_complete(st, 1);
        break;
    case lined_key_ctrl('P'):
        lined_history_prev(st);
        break;
    case lined_key_ctrl('N'):
        lined_history_next(st);
        break;
    case lined_key_alt('<'):
    case LINED_KEY_PGUP:
        lined_history_first(st);
        break;
    case lined_key_alt('>'):
    case LINED_KEY_PGDN:
        lined_history_last(st);
        break;
    case lined_key_ctrl('R'):
    case lined_key_ctrl('S'):
        lined_history_search(st, 0);
        break;
    case LINED_KEY_F4:
        lined_history_search(st, 1);
        break;
    case LINED_KEY_F2:
        lined_history_list(st);
        break;
    case LINED_KEY_F3:
        lined_history_confirm_clear(st);
        break;
    case LINED_KEY_F1:
        if (st->search)
            lined_history_search_help();
        else
            lined_help_show();
        lined_state_redraw_full(st);
        break;
    case 0x1e:
        debug_keys(st);
        break;
    case lined_key_ctrl('M'):
    case lined_key_ctrl('J'):
        finish_line(st);
        // One trailing blank is dropped, not all of them: "ls  " becomes "ls ". Nothing is drawn
        // after this, so the length can be changed directly.
        if (st->len > 0 && st->buf[st->len - 1] == ' ')
            st->len--;
        st->buf[st->len] = 0;
        // Text typed in a search is not a command line and stays out of the history.
        if (!st->search)
            lined_history_record(st->buf);
        return edit_end::accept;
    case lined_key_ctrl('G'):
        finish_line(st);
        st->pos = st->len = 0;
        // Lets a caller that gets nullptr recognise a cancelled line.
        errno = EAGAIN;
        return edit_end::none;
    case lined_key_ctrl('C'):
        finish_line(st);  // the caller's prompt comes on a row of its own
        fflush(stdout);
        exit(1);
    case lined_key_alt('r'):
    case lined_key_alt('R'):
        redraw(st, 0, 0);
        break;
    case lined_key_ctrl('Z'):
        fflush(stdout);
        // The process stops inside raise. Once it is continued, other programs may have written to
        // the screen, so the line is drawn in full.
        raise(SIGSTOP);
        lined_state_redraw_full(st);
        break;
    default:
        break;
    }
    return edit_end::go_on;
}

// The window changed: clear from the text start down and draw anew with the
// new width.
void redraw_resized(lined_edit_state *st)
{
    // Saved first, because moving to the text start changes st->pos.
    int pos = st->pos;
    move_to(st, 0);
    fputs("\033[J", stdout);
    redraw(st, pos, st->len);
    lined_winch_flag = 0;
}

}  // namespace

void lined_text_copy(char *dst, const char *text, int start, int end)
{
    if (end - start <= 0)
        return;
    // dst must have LINED_TEXT_SIZE bytes; a longer span is cut to fit with its terminator.
    int n = end - start < LINED_TEXT_SIZE - 1 ? end - start : LINED_TEXT_SIZE - 1;
    memcpy(dst, text + start, n);
    dst[n] = 0;
}

void lined_delims_set(const char *text)
{
    // A null text keeps the current set. The array has room for 63 characters and the terminator.
    if (text != nullptr)
        str_safecopy2(delims, sizeof delims, text);
}

void lined_state_set_text(lined_edit_state *st, const char *text)
{
    str_safecopy2(st->buf, st->size, text);
    // Measured on the copy, not on text, so the length is right even when the text was shortened
    // to fit the buffer.
    int n = (int)strlen(st->buf);
    redraw(st, n, n);
}

void lined_state_redraw_full(lined_edit_state *st)
{
    int pos = st->pos, len = st->len;
    lined_refresh_full(st->prompt, st->buf, &st->pos, &st->len, pos, len);
}

char *lined_edit(char *buf, int size, const char *prompt, int has_input, int search)
{
    lined_edit_state st;
    st.buf = buf;
    st.size = size;
    st.prompt = prompt != nullptr ? prompt : "";
    st.search = search;
    // One past the newest entry, so the first step back reaches the latest line.
    st.hist_pos = lined_history_count();
    st.saved_flag = 0;
    st.saved[0] = 0;
    int len = 0;
    if (has_input)
        len = (int)strnlen(buf, size - 1);
    buf[len] = 0;
    lined_line_start();
    // The first drawing also gives st.pos and st.len their values; no key may be handled before
    // it.
    lined_refresh_full(st.prompt, buf, &st.pos, &st.len, len, len);

    struct sigaction winch = {}, previous;
    winch.sa_handler = lined_sigwinch_handler;
    // With SA_RESTART a resize does not break off the pending read, so the line is redrawn when
    // the next key arrives, before that key is acted on.
    winch.sa_flags = SA_RESTART;
    sigemptyset(&winch.sa_mask);
    sigaction(SIGWINCH, &winch, &previous);
    lined_winch_flag = 0;

    edit_end end = edit_end::go_on;
    while (end == edit_end::go_on) {
        int from_escape;
        lined_key key = lined_key_read(&from_escape);
        // Whatever was returned at the end of input is not a key. end is still go_on here, so the
        // result is nullptr.
        if (lined_input_end())
            break;
        if (lined_winch_flag)
            redraw_resized(&st);
        end = handle_key(&st, key, from_escape);
        fflush(stdout);
        // A key's handler may read further input itself, as debug_keys does, and meet the end
        // there.
        if (lined_input_end())
            break;
    }
    sigaction(SIGWINCH, &previous, nullptr);
    return end == edit_end::accept ? buf : nullptr;
}

char *lined_readline_imp(const char *prompt, char *buf, int size, int has_input)
{
    // Both flags are cleared before the arguments are checked, so lined_eof speaks of the latest
    // call even when that call is refused. A usable buffer holds at least one character and the
    // terminator.
    last_none_was_end = 0;
    lined_input_end_clear();
    if (buf == nullptr || size < 2)
        return nullptr;
    if (!term_can_edit())
        return read_plain(buf, size);
    char *line = lined_edit(buf, size, prompt, has_input, 0);
    if (line == nullptr && lined_input_end())
        last_none_was_end = 1;
    return line;
}

char *lined_readline(const char *prompt, char *buf, int size) { return lined_readline_imp(prompt, buf, size, 0); }

char *lined_readline_edit(const char *prompt, char *buf, int size)
{
    // buf must already hold a string; it is shown for editing with the cursor at its end. The
    // plain reader ignores and overwrites it.
    return lined_readline_imp(prompt, buf, size, 1);
}

int lined_eof(void) { return last_none_was_end; }
