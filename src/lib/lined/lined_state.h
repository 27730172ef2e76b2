// The state of one edit, shared by the editor's modules (the edit loop, the
// history moves and search, the completion key). It lives in the frame of
// lined_edit; nested search edits have their own.
#pragma once

#include <cstdint>

#include "lined/lined_comp.h"

constexpr int LINED_TEXT_SIZE = 4096;

struct lined_edit_state {
    char *buf;
    int size;  // bytes of buf; the text holds at most size - 1
    int len;   // text length as drawn on the screen
    int pos;   // cursor, 0 to len
    const char *prompt;
    int search;  // a sub-edit of the history search
    uint32_t hist_pos;
    int saved_flag;
    char saved[LINED_TEXT_SIZE];
    lined_completions comps;
};

// The cut buffer, shared by every edit.
extern char lined_clip[LINED_TEXT_SIZE];

// Copies a text into buf (at most size - 1 bytes) and redraws it with the
// cursor at its end.
void lined_state_set_text(lined_edit_state *st, const char *text);
// Prompt and text drawn anew on the current row, the cursor kept.
void lined_state_redraw_full(lined_edit_state *st);
