// Command completion for the line editor: command names while the first word
// is typed, then the completion callback of the command's row.
#pragma once

#include "libsh/libsh_ctx.h"
#include "lined/lined_comp.h"

constexpr int LIBSH_COMP_WORDS = 4;
constexpr int LIBSH_COMP_WORD_SIZE = 256;

// What a row's completion callback gets: the first four words of the line,
// their count (-1 for an empty or blank line), the line's last byte and the
// editor's record to fill.
struct libsh_complete_args {
    const char *words[LIBSH_COMP_WORDS];
    int count;
    char last;
    lined_completions *completions;
};

constexpr uint32_t LIBSH_COMP_COLOR_PLAIN = 0x86;  // words without help

// The editor callback, registered by libsh_init.
void libsh_completion_cb(const char *line, lined_completions *lc);
// Rows of table whose name begins with line (any case), with their help texts.
void libsh_complete_add_cmds(const libsh_cmd *table, const char *line, lined_completions *lc);
// Words of the none-ended list beginning with prefix (any case); with helps,
// the help of the same index. One word left is offered alone, without help.
void libsh_complete_add_words(lined_completions *lc, const char *prefix, const char *const *words,
                              const char *const *helps);
void libsh_complete_add(lined_completions *lc, const char *word);

struct str_array;
// True when the line ends in a blank or a tab (a finished word).
bool libsh_complete_blank(const libsh_complete_args *args);
// Offers words of a list for the word at index (1 or 2) after the command:
// all of them when the line ends after the word before it, those beginning
// with it while it is typed, nothing otherwise. Frees the list.
void libsh_complete_list(libsh_complete_args *args, int index, str_array *list);
