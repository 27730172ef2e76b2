// The line editor's history: a ring of the last 256 accepted lines (4095
// bytes each), the moves through it, listing, pattern search and clearing.
//
// The ring lives in static storage for the life of the process and is shared
// by every edit; nothing writes it to a file unless the embedding program
// calls lined_history_save. Line number k (counted from 0 over all lines ever
// recorded) lives in entry k mod 256. Single-threaded.
//
// Patterns: words separated by blanks, "quoted phrases", and -word or
// -"phrase" for text a line must not contain; matching is by substring,
// without regard to case.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr int LINED_HISTORY_MAX = 256;
constexpr int LINED_HISTORY_PATTERNS = 16;

// Lines ever recorded (the ring holds the last 256 of them).
uint32_t lined_history_count(void);
// Records an accepted line unless it is empty, the word "history" or the same
// as the most recent line.
void lined_history_record(const char *line);
// Copies line `position` (mod 256) into buf (at most size - 1 bytes) and
// redraws prompt and text with the cursor at the end.
void lined_history_fetch(const char *prompt, char *buf, int size, int *pos, int *len, uint32_t position);
// Lists the lines oldest first, numbered ("%4d  %s\n") or plain ("%s\n"),
// those matching the patterns when a pattern text is given (it is cut up in
// place). With wanted > 0 nothing is printed and the result is the entry
// index + 1 of the wanted-th matching line, or 0. Otherwise the number of
// lines listed in numbered mode, 0 in plain mode.
int lined_history_dump(FILE *stream, int numbered, char *patterns, int wanted, int paging);
void lined_history_show(void);
void lined_history_clear(void);
// 1 when every plain pattern occurs in the line and no excluded one does
// (patterns are lower-case; an excluded one begins with '-').
int lined_history_match(const char *line, char *const *patterns, int count);
// 0, or -1 when the path is none or cannot be opened (or written).
int lined_history_load(const char *path);
int lined_history_save(const char *path);

struct lined_edit_state;
// The history keys of the edit loop; all are ignored in a search edit.
void lined_history_prev(lined_edit_state *st);
void lined_history_next(lined_edit_state *st);
void lined_history_first(lined_edit_state *st);
void lined_history_last(lined_edit_state *st);
// ^R / ^S, and F4 (with_line) starting from the current line.
void lined_history_search(lined_edit_state *st, int with_line);
// F2 and F3.
void lined_history_list(lined_edit_state *st);
void lined_history_confirm_clear(lined_edit_state *st);
// The help screen of a search edit.
void lined_history_search_help(void);
