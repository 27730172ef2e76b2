// Word completion of the line editor, the prompt colour and the paging of
// long listings.
//
// On Tab, Alt-= or Alt-? (cursor at the end of the line) the edit loop empties
// a lined_completions record, hands it with the line to the registered
// callback, completes the candidates' common part on the line and lists them
// with their colours, help texts and hint. The record belongs to the edit
// loop's frame; the callback only fills it through the add and hint calls.
//
// Callback, prompt colour and paging state are static; single-threaded.
#pragma once

#include <cstdint>

constexpr int LINED_COMP_MAX = 1024;
constexpr int LINED_COMP_WORD_SIZE = 64;
constexpr int LINED_COMP_HELP_SIZE = 256;
constexpr int LINED_COMP_HINT_SIZE = 128;

// Colours are colour words (see lined_color_set).
struct lined_completions {
    int32_t count;
    char word[LINED_COMP_MAX][LINED_COMP_WORD_SIZE];
    char help[LINED_COMP_MAX][LINED_COMP_HELP_SIZE];  // empty when none
    char hint[LINED_COMP_HINT_SIZE];
    uint32_t word_color[LINED_COMP_MAX];
    uint32_t help_color[LINED_COMP_MAX];
    uint32_t hint_color;
};

// Called with the line up to the cursor and the empty record to fill.
typedef void (*lined_completion_fn)(const char *line, lined_completions *lc);

void lined_completion_register(lined_completion_fn callback);
// Adds a candidate (word cut to 63 bytes, help to 255, help may be none);
// ignored for a none record or word and once 1024 candidates are held.
void lined_completion_add_color(lined_completions *lc, const char *word, uint32_t word_color, const char *help,
                                uint32_t help_color);
void lined_completion_add(lined_completions *lc, const char *word, const char *help);
// Sets the hint line (cut to 127 bytes) shown above a listing.
void lined_hints_set_color(lined_completions *lc, const char *hint, uint32_t color);
void lined_hints_set(lined_completions *lc, const char *hint);

// Colour of the prompt (0 until set).
extern uint32_t lined_prompt_color;
void lined_prompt_color_set(uint32_t color);

// Paging: a flag turns it on and restarts the row count, 0 turns it off.
// Returns 1 when paging was on before, else 0. It is on from the start.
int lined_paging_set(int flag);
// Counts the screen rows of a printed row of n bytes; once the screen is full
// it asks "*** Press <Space> or <Enter> to continue . . ." and returns 1 when
// the listing should stop, else 0. Never pauses unless descriptors 0 and 1
// are terminals.
int lined_paging_check(int n);

struct lined_edit_state;
// The completion key of the edit loop (Tab lists only when the candidates do
// not settle it; Alt-= and Alt-? always list).
void lined_complete(lined_edit_state *st, int list_only);
