/*
 * Keeps entered lines in a static ring and serves them to the editor for walking, listing,
 * searching, loading and saving. A position is a running number whose slot is the position modulo
 * LINED_HISTORY_MAX; hist_pos is such a number and equals history_count once a walk is back at the
 * typed line. Before a walk changes the line, the typed text goes to saved, from where stepping
 * past the newest entry restores it. Listing, search and saving share lined_history_dump, which
 * goes from oldest to newest.
 */
#include "lined/lined_hist.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "lined/lined.h"
#include "lined/lined_comp.h"
#include "libpal/string/str_safe.h"
#include "lined/lined_draw.h"
#include "lined/lined_state.h"
#include "lined/lined_term.h"

namespace {

char history[LINED_HISTORY_MAX][LINED_TEXT_SIZE];  // an empty entry is free
// Lines stored since the last clear, not the number held: it runs on past LINED_HISTORY_MAX, and
// the newest entry is at (history_count - 1) % LINED_HISTORY_MAX.
uint32_t history_count;

constexpr const char *k_search_help[] = {
    "Patterns are separated by ' ', patter match is case insensitive:",
    "  (Hint: use Ctrl-Y/Ctrl-V/Insert to paste last paterns)",
    "    select:   choose line including 'select'",
    "    -select:  choose line excluding 'select'",
    "    \"select from\":  choose line including \"select from\"",
    "    -\"select from\": choose line excluding \"select from\"",
    "Example:",
    "    \"select from\" where -\"order by\" -limit:  ",
    "         choose line including \"select from\" and 'where'",
    "         and excluding \"order by\" or 'limit'",
};

char *skip_blanks(char *p)
{
    while (*p == ' ')
        p++;
    return p;
}

// Cuts the pattern text into at most 16 lower-cased patterns, in place.
int parse_patterns(char *text, char **patterns)
{
    int count = 0;
    char *p = skip_blanks(text);
    if (*p == 0) {
        patterns[count++] = p;  // a blank text: one empty pattern, matching all
        return count;
    }
    while (*p != 0 && count < LINED_HISTORY_PATTERNS) {
        char *pattern;
        // The text "select from" -"order by" -limit, quotes included, gives the patterns select
        // from, -order by and -limit. A quote without its partner ends the parsing, and the
        // patterns found so far stand.
        if (*p == '"' || (p[0] == '-' && p[1] == '"')) {
            char *open = *p == '"' ? p : p + 1;
            char *close = strchr(open + 1, '"');
            if (close == nullptr)
                break;
            if (*p == '-') {
                open[0] = '-';  // the '-' moves next to the phrase
                pattern = open;
            } else {
                pattern = open + 1;
            }
            *close = 0;
            p = close + 1;
        } else {
            pattern = p;
            while (*p != 0 && *p != ' ')
                p++;
            if (*p != 0)
                *p++ = 0;
        }
        lined_str_tolower(pattern);
        patterns[count++] = pattern;
        p = skip_blanks(p);
    }
    return count;
}

// The id typed at "Input history id: ": a whole decimal number, else 0.
long parse_id(const char *text)
{
    // strtol sets errno on overflow but does not clear it, so an old value would reject a good
    // number.
    errno = 0;
    char *end;
    long n = strtol(text, &end, 10);
    while (*end == ' ')
        end++;
    if (end == text || *end != 0 || errno != 0 || n < 0 || n > INT_MAX)
        return 0;
    return n;
}

void save_input(lined_edit_state *st)
{
    // Only the first step of a walk saves; later ones would overwrite the typed text with a
    // fetched entry.
    if (st->saved_flag)
        return;
    lined_text_copy(st->saved, st->buf, 0, st->len);
    st->saved_flag = 1;
}

void fetch(lined_edit_state *st, uint32_t position)
{
    lined_history_fetch(st->prompt, st->buf, st->size, &st->pos, &st->len, position);
}

// Asks for the patterns (starting from the current line with with_line),
// lists the matches and copies the chosen one into the buffer; false when
// none was chosen.
bool search_pick(lined_edit_state *st, int with_line)
{
    char patterns[LINED_TEXT_SIZE] = "";
    if (with_line)
        str_safecopy2(patterns, sizeof patterns, st->buf);
    if (lined_edit(patterns, sizeof patterns, "Input Patterns <F1> help: ", with_line, 1) == nullptr)
        return false;
    str_safecopy2(lined_clip, sizeof lined_clip, patterns);
    // The listing cuts its pattern text up, so each listing gets a copy.
    char work[LINED_TEXT_SIZE];
    strcpy(work, patterns);
    // Numbers the matches from 1. If the user stops the listing at a pause, only the rows shown
    // are counted, so an id beyond them is refused below.
    int matches = lined_history_dump(stdout, 1, work, 0, 1);
    if (matches == 0)
        return false;
    char id[8] = "";
    if (matches == 1)
        strcpy(id, "1");
    if (lined_edit(id, sizeof id, "Input history id: ", matches == 1, 1) == nullptr || id[0] == 0)
        return false;
    long wanted = parse_id(id);
    if (wanted == 0 || wanted > matches) {
        printf("Invalid history id: %s\n", id);
        return false;
    }
    strcpy(work, patterns);
    // The same patterns over an unchanged ring give the same numbering as the listing; nothing is
    // printed this time.
    int entry = lined_history_dump(stdout, 1, work, (int)wanted, 0);
    if (entry == 0)
        return false;
    str_safecopy2(st->buf, st->size, history[entry - 1]);
    return true;
}

}  // namespace

uint32_t lined_history_count(void) { return history_count; }

// Empty lines must stay out, since an empty entry counts as free. A repeat is dropped only when it
// equals the newest entry; the count test keeps history_count - 1 from wrapping.
void lined_history_record(const char *line)
{
    if (line[0] == 0 || strcmp(line, "history") == 0)
        return;
    if (history_count != 0 &&
        strncmp(line, history[(history_count - 1) % LINED_HISTORY_MAX], LINED_TEXT_SIZE) == 0)
        return;
    str_safecopy2(history[history_count % LINED_HISTORY_MAX], LINED_TEXT_SIZE, line);
    history_count++;
}

void lined_history_fetch(const char *prompt, char *buf, int size, int *pos, int *len, uint32_t position)
{
    str_safecopy2(buf, size, history[position % LINED_HISTORY_MAX]);
    // *len still holds the old length here, which the redraw needs to blank the rest of a longer
    // line.
    int n = (int)strlen(buf);
    lined_refresh(prompt, buf, pos, len, n, n, 1);
}

// Starts at the oldest entry once the ring is full; before that at free slots, which are skipped
// until it wraps to slot 0. With wanted > 0 it prints nothing and returns the slot plus 1, so that
// 0 can mean no such match; otherwise it returns the number of rows printed when numbered, else 0.
// The patterns text is cut up in place.
int lined_history_dump(FILE *stream, int numbered, char *patterns, int wanted, int paging)
{
    char *pats[LINED_HISTORY_PATTERNS];
    int pat_count = patterns != nullptr ? parse_patterns(patterns, pats) : 0;
    int number = 0;
    for (uint32_t i = 0; i < LINED_HISTORY_MAX; i++) {
        uint32_t entry = (history_count + i) % LINED_HISTORY_MAX;
        const char *line = history[entry];
        if (line[0] == 0 || (patterns != nullptr && !lined_history_match(line, pats, pat_count)))
            continue;
        number++;
        if (wanted > 0) {
            if (number == wanted)
                return (int)entry + 1;
            continue;
        }
        int len = (int)strlen(line);
        if (numbered)
            fprintf(stream, "%4d  %s\n", number, line);
        else
            fprintf(stream, "%s\n", line);
        // 4 digits, 2 blanks and the newline make 7.
        if (paging && lined_paging_check(len + (numbered ? 7 : 1)))
            break;
    }
    return wanted > 0 || !numbered ? 0 : number;
}

void lined_history_show(void) { lined_history_dump(stdout, 1, nullptr, 0, isatty(0)); }

void lined_history_clear(void)
{
    memset(history, 0, sizeof history);
    history_count = 0;
}

// Every pattern must hold: one with a leading '-' must not occur, the others must. With select and
// -limit, "SELECT a" matches and "SELECT a LIMIT 1" does not. The patterns must be in lower case
// already, as only the line is lowered here.
int lined_history_match(const char *line, char *const *patterns, int count)
{
    char lower[LINED_TEXT_SIZE];
    str_safecopy2(lower, sizeof lower, line);
    lined_str_tolower(lower);
    for (int i = 0; i < count; i++) {
        const char *p = patterns[i];
        if (p[0] == '-') {
            if (strstr(lower, p + 1) != nullptr)
                return 0;
        } else if (strstr(lower, p) == nullptr) {
            return 0;
        }
    }
    return 1;
}

// Appends to what the ring holds, without the repeat check of lined_history_record. A line longer
// than the buffer arrives from fgets in pieces, and each becomes an entry of its own.
int lined_history_load(const char *path)
{
    if (path == nullptr)
        return -1;
    FILE *f = fopen(path, "re");
    if (f == nullptr)
        return -1;
    char line[LINED_TEXT_SIZE];
    while (fgets(line, sizeof line, f) != nullptr) {
        size_t n = strlen(line);
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
            line[--n] = 0;
        if (n == 0)
            continue;
        memcpy(history[history_count % LINED_HISTORY_MAX], line, n + 1);
        history_count++;
    }
    fclose(f);
    return 0;
}

int lined_history_save(const char *path)
{
    if (path == nullptr)
        return -1;
    FILE *f = fopen(path, "we");
    if (f == nullptr)
        return -1;
    lined_history_dump(f, 0, nullptr, 0, 0);
    int failed = ferror(f);
    // Buffered output may fail only when fclose writes it out, so its result counts too.
    if (fclose(f) != 0)
        failed = 1;
    return failed ? -1 : 0;
}

void lined_history_prev(lined_edit_state *st)
{
    if (st->search)
        return;
    save_input(st);
    // Entry history_count - LINED_HISTORY_MAX is the oldest still held; one step further back, the
    // slot already holds a newer line.
    if (st->hist_pos == 0 || history_count - (st->hist_pos - 1) > LINED_HISTORY_MAX)
        return;
    st->hist_pos--;
    fetch(st, st->hist_pos);
}

void lined_history_next(lined_edit_state *st)
{
    if (st->search)
        return;
    save_input(st);
    st->hist_pos++;
    // Past the newest entry comes the saved line; hist_pos is held at history_count, so further
    // steps do not run on.
    if (st->hist_pos >= history_count) {
        st->hist_pos = history_count;
        lined_state_set_text(st, st->saved);
    } else {
        fetch(st, st->hist_pos);
    }
}

void lined_history_first(lined_edit_state *st)
{
    if (st->search)
        return;
    save_input(st);
    if (history_count == 0)
        return;
    st->hist_pos = history_count >= LINED_HISTORY_MAX ? history_count - LINED_HISTORY_MAX : 0;
    fetch(st, st->hist_pos);
}

void lined_history_last(lined_edit_state *st)
{
    if (st->search)
        return;
    save_input(st);
    st->hist_pos = history_count;
    lined_state_set_text(st, st->saved);
}

void lined_history_search(lined_edit_state *st, int with_line)
{
    if (st->search)
        return;
    st->buf[st->len] = 0;
    // Saved whatever saved_flag says, so that a search without a choice brings back the line as it
    // was when the search began.
    str_safecopy2(st->saved, sizeof st->saved, st->buf);
    fputs(" \b\n", stdout);
    if (!search_pick(st, with_line))
        str_safecopy2(st->buf, st->size, st->saved);
    int n = (int)strlen(st->buf);
    lined_refresh_full(st->prompt, st->buf, &st->pos, &st->len, n, n);
}

void lined_history_list(lined_edit_state *st)
{
    if (st->search || history_count == 0)
        return;
    fputs(" \b\n", stdout);
    lined_history_show();
    lined_state_redraw_full(st);
}

void lined_history_confirm_clear(lined_edit_state *st)
{
    if (st->search)
        return;
    fputs(" \b\n!!! Confirm to clear history [y]: ", stdout);
    if (lined_getch() == 'y') {
        fputs(" \b\nHistory are cleared!", stdout);
        lined_history_clear();
        // The count is back at 0, so an older position would point past it.
        st->hist_pos = 0;
    }
    fputs(" \b\n", stdout);
    lined_state_redraw_full(st);
}

void lined_history_search_help(void)
{
    lined_help_rows(k_search_help, (int)(sizeof k_search_help / sizeof k_search_help[0]));
}
