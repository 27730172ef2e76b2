/*
 * Turns the line typed so far into suggestions for the line editor. libsh_completion_cb splits the
 * line, offers command names while the first word is not yet a known command, and otherwise passes
 * the words to the callback of the command found. Such callbacks can use libsh_complete_list,
 * which decides from the word count and the last byte which word is being typed.
 */
#include "libsh/libsh_comp.h"

#include <cstring>

#include "libpal/string/str_array.h"
#include "libpal/string/str_search.h"
#include "libsh/libsh.h"

namespace {

// i is the place in the table, not among the matches, so a name keeps its colour as the prefix
// grows: built-in rows 0 to 7 (show to echo) get 0x84, env at 8 gets 0x87.
uint32_t word_color(int i) { return i < 8 ? 0x84 : 0x87; }
uint32_t help_color(int i) { return i % 2 == 0 ? 7 : 8; }

// Splits line at blanks and tabs into at most four words of at most 255
// bytes (a longer one goes on as the next word); their count.
int split_words(const char *line, char (*words)[LIBSH_COMP_WORD_SIZE])
{
    int n = 0;
    const char *p = line;
    while (n < LIBSH_COMP_WORDS) {
        p += strspn(p, " \t");
        if (!*p)
            break;
        size_t len = strcspn(p, " \t");
        // A 300-byte word fills two slots, 255 bytes and then 45, because p advances only by what
        // was copied.
        if (len > LIBSH_COMP_WORD_SIZE - 1)
            len = LIBSH_COMP_WORD_SIZE - 1;
        memcpy(words[n], p, len);
        words[n][len] = '\0';
        n++;
        p += len;
    }
    return n;
}

}  // namespace

void libsh_complete_add(lined_completions *lc, const char *word) { lined_completion_add_color(lc, word, 0, nullptr, 0); }

void libsh_complete_add_cmds(const libsh_cmd *table, const char *line, lined_completions *lc)
{
    for (int i = 0; table && table[i].name; i++)
        if (str_ibegins(table[i].name, line))
            lined_completion_add_color(lc, table[i].name, word_color(i), table[i].desc, help_color(i));
}

void libsh_complete_add_words(lined_completions *lc, const char *prefix, const char *const *words,
                              const char *const *helps)
{
    if (!words || !words[0])
        return;
    int matches = 0, last = -1;
    for (int i = 0; words[i]; i++)
        if (str_ibegins(words[i], prefix)) {
            matches++;
            last = i;
        }
    if (matches == 1) {
        libsh_complete_add(lc, words[last]);
        return;
    }
    for (int i = 0; words[i]; i++) {
        if (!str_ibegins(words[i], prefix))
            continue;
        if (helps)
            lined_completion_add_color(lc, words[i], word_color(i), helps[i], help_color(i));
        else
            lined_completion_add_color(lc, words[i], LIBSH_COMP_COLOR_PLAIN, nullptr, 0);
    }
}

bool libsh_complete_blank(const libsh_complete_args *args) { return args->last == ' ' || args->last == '\t'; }

void libsh_complete_list(libsh_complete_args *args, int index, str_array *list)
{
    bool blank = libsh_complete_blank(args);
    const char *const *words = list ? list->items : nullptr;
    // With index 1, "call " (count 1) offers every name and "call tl" (count 2) those beginning
    // with "tl"; "call tlog " offers nothing.
    if (args->count == index && blank)
        libsh_complete_add_words(args->completions, "", words, nullptr);
    else if (args->count == index + 1 && !blank)
        libsh_complete_add_words(args->completions, args->words[index], words, nullptr);
    // words points into the list, so the list is freed last, and also when nothing was offered.
    str_array_free(list);
}

void libsh_completion_cb(const char *line, lined_completions *lc)
{
    char words[LIBSH_COMP_WORDS][LIBSH_COMP_WORD_SIZE] = {};
    int n = split_words(line, words);
    const libsh_cmd *row = n > 0 ? libsh_cmd_find(words[0]) : nullptr;
    if (!row && n < 2) {
        libsh_complete_add_cmds(g_libsh.app_cmds, line, lc);
        libsh_complete_add_cmds(g_libsh_builtin_cmds, line, lc);
    }
    size_t len = strlen(line);
    // The pointers lead into this call's word buffer, so a callback must not keep them.
    libsh_complete_args args{{words[0], words[1], words[2], words[3]}, n > 0 ? n : -1,
                             len ? line[len - 1] : '\0', lc};
    if (row && row->completion)
        row->completion(&args);
}
