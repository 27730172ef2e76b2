/*
 * Turns the registered callback's candidates into text on the edited line and a listing below it.
 * lined_complete clears the count and hint of the record in the edit state, lets the callback fill
 * it, writes the common part over the typed word, then lists the candidates and redraws the line
 * under the listing. Listings pass through lined_paging_check, whose static row count runs on
 * across calls until a pause or lined_paging_set restarts it.
 */
#include "lined/lined_comp.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "libpal/string/str_safe.h"
#include "lined/lined_draw.h"
#include "lined/lined_state.h"
#include "lined/lined_term.h"

uint32_t lined_prompt_color;

namespace {

lined_completion_fn completion_callback;
int paging_lines;  // rows printed since the last pause; -1 when paging is off

constexpr char k_paging_prompt[] = "*** Press <Space> or <Enter> to continue . . .";
constexpr int k_paging_prompt_len = sizeof k_paging_prompt - 1;

// Overwrites the word being completed with the candidates' common part (in
// the first candidate's case), and a blank when only one candidate came.
void complete_common(lined_edit_state *st)
{
    // With the line "show ta" and the candidates table and tab1, the common part is tab; the
    // longest end of the line that starts the first candidate is ta (k = 2), so tab is written
    // from position 5 and the line becomes "show tab".
    const lined_completions &lc = st->comps;
    const char *first = lc.word[0];
    int common = (int)strlen(first);
    for (int i = 1; i < lc.count; i++)
        while (common > 0 && strncasecmp(first, lc.word[i], common) != 0)
            common--;
    if (common == 0)
        return;

    int len = st->len;
    int k = len < (int)strlen(first) ? len : (int)strlen(first);
    while (k > 0 && strncasecmp(st->buf + len - k, first, k) != 0)
        k--;
    // A common part shorter than what is already typed would cut the text.
    if (common < k)
        return;
    int start = len - k;
    // Room for the common part, the blank and the NUL that the redraw writes at the new end;
    // otherwise the line stays as it is.
    if (start + common + 1 >= st->size)
        return;
    memcpy(st->buf + start, first, common);
    int end = start + common;
    if (lc.count == 1)
        st->buf[end++] = ' ';
    lined_refresh(st->prompt, st->buf, &st->pos, &st->len, end, end, 1);
}

void list_words(const lined_completions &lc, int longest)
{
    int rows, cols;
    lined_screen_get(&rows, &cols);
    // n words to a row take (n - 1) * (longest + 4) + longest cells and must stay within cols - 1.
    // With 80 columns and a longest word of 10 that is 69 / 14 + 1 = 5 words, 66 cells. A word
    // wider than the screen still gives 1, because the division truncates to 0.
    int per_row = (cols - 1 - longest) / (longest + 4) + 1;
    for (int i = 0; i < lc.count; i++) {
        lined_color_set(lc.word_color[i]);
        fputs(lc.word[i], stdout);
        lined_color_set(0);
        bool row_end = (i + 1) % per_row == 0;
        printf("%*s", longest - (int)strlen(lc.word[i]) + (row_end ? 0 : 4), "");
        if (row_end) {
            putchar('\n');
            if (lined_paging_check(longest))
                return;
        }
    }
    if (lc.count % per_row != 0)
        putchar('\n');
}

void list_with_help(const lined_completions &lc, int longest)
{
    for (int i = 0; i < lc.count; i++) {
        lined_color_set(lc.word_color[i]);
        fputs(lc.word[i], stdout);
        lined_color_set(0);
        printf("%*s", longest - (int)strlen(lc.word[i]) + 4, "");
        lined_color_set(lc.help_color[i]);
        fputs(lc.help[i], stdout);
        lined_color_set(0);
        putchar('\n');
        // The row is longest + 4 cells, the help text and the newline.
        if (lined_paging_check((int)strlen(lc.help[i]) + longest + 5))
            return;
    }
}

// Lists hint and candidates below the line; true when anything was printed.
bool list_candidates(const lined_completions &lc)
{
    if (lc.hint[0] == 0 && lc.count == 0)
        return false;
    fputs(" \b\n", stdout);
    if (lc.hint[0] != 0) {
        fputs("Please input: ", stdout);
        lined_color_set(lc.hint_color);
        fputs(lc.hint, stdout);
        lined_color_set(0);
        putchar('\n');
    }
    if (lc.count == 0)
        return true;
    int longest = 0;
    bool any_help = false;
    for (int i = 0; i < lc.count; i++) {
        int n = (int)strlen(lc.word[i]);
        if (n > longest)
            longest = n;
        any_help |= lc.help[i][0] != 0;
    }
    if (any_help)
        list_with_help(lc, longest);
    else
        list_words(lc, longest);
    return true;
}

}  // namespace

void lined_completion_register(lined_completion_fn callback) { completion_callback = callback; }

void lined_completion_add_color(lined_completions *lc, const char *word, uint32_t word_color, const char *help,
                                uint32_t help_color)
{
    if (lc == nullptr || word == nullptr || lc->count >= LINED_COMP_MAX)
        return;
    int i = lc->count;
    str_safecopy2(lc->word[i], LINED_COMP_WORD_SIZE, word);
    lc->word_color[i] = word_color;
    if (help != nullptr) {
        str_safecopy2(lc->help[i], LINED_COMP_HELP_SIZE, help);
        lc->help_color[i] = help_color;
    } else {
        // The record is reused with only count and hints cleared, so an old help text must be
        // wiped here.
        lc->help[i][0] = 0;
        lc->help_color[i] = 0;
    }
    lc->count = i + 1;
}

void lined_completion_add(lined_completions *lc, const char *word, const char *help)
{
    lined_completion_add_color(lc, word, 0, help, 0);
}

void lined_hints_set_color(lined_completions *lc, const char *hint, uint32_t color)
{
    if (lc == nullptr || hint == nullptr)
        return;
    str_safecopy2(lc->hint, LINED_COMP_HINT_SIZE, hint);
    lc->hint_color = color;
}

void lined_hints_set(lined_completions *lc, const char *hint) { lined_hints_set_color(lc, hint, 0); }

void lined_prompt_color_set(uint32_t color) { lined_prompt_color = color; }

int lined_paging_set(int flag)
{
    int was_on = paging_lines != -1;
    paging_lines = flag ? 0 : -1;
    return was_on;
}

int lined_paging_check(int n)
{
    if (paging_lines == -1 || !isatty(0) || !isatty(1))
        return 0;
    int rows, cols;
    lined_screen_get(&rows, &cols);
    // Rounded up: 81 bytes on 80 columns count as 2 rows. On 24 rows the pause comes at 23, which
    // leaves the last row for the prompt.
    paging_lines += (n + cols - 1) / cols;
    if (paging_lines < rows - 1)
        return 0;
    fputs(k_paging_prompt, stdout);
    int c = lined_getch();
    if (c == 0)
        c = lined_getch();
    // Back over the prompt, blanks on top of it, and back again, so the next row starts where the
    // prompt did.
    char erase[k_paging_prompt_len];
    memset(erase, '\b', sizeof erase);
    fwrite(erase, 1, sizeof erase, stdout);
    printf("%*s", k_paging_prompt_len, "");
    fwrite(erase, 1, sizeof erase, stdout);
    paging_lines = 0;
    return c == ' ' || c == '\n' || c == '\r' ? 0 : 1;
}

void lined_complete(lined_edit_state *st, int list_only)
{
    if (st->search || completion_callback == nullptr || st->pos != st->len)
        return;
    lined_completions &lc = st->comps;
    // The cursor is at the end, so this NUL closes the whole line for the callback.
    st->buf[st->pos] = 0;
    lc.count = 0;
    lc.hint[0] = 0;
    lc.hint_color = 0;
    completion_callback(st->buf, &lc);
    if (!list_only && lc.count > 0) {
        complete_common(st);
        // A single candidate is not listed on this path; the line was already redrawn if it
        // changed.
        if (lc.count == 1)
            return;
    }
    if (list_candidates(lc))
        lined_refresh_full(st->prompt, st->buf, &st->pos, &st->len, st->len, st->len);
}
