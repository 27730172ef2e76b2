// Writing escaped texts: the JSON string form, the "tab" form that keeps a
// value on one line (line breaks, tabs, NUL and backslash as backslash
// escapes; the other bytes as they are), and CSV fields (the JSON form,
// double-quoted when it holds a comma).
//
// Each _imp counts when given no output: the size needed, NUL included.
// With an output and size 0 it writes unbounded (the caller sized it by
// counting); with a size it writes with the strict concatenation, and the
// first piece that does not fit logs the overflow and leaves the output
// empty. The writing call returns the same size as the counting call, or 0
// after an overflow. The _alloc results are freed with os_free; none when
// memory is short. No state, no locks.
#pragma once

#include <cstddef>

size_t str_escape_json_imp(const char *text, size_t len, char *out, size_t size);
// None or empty text: out emptied. No out: hard check "dst!=NULL". Returns out.
char *str_escape_json(const char *text, char *out, size_t size);
// None or empty text: a new empty text.
char *str_escape_json_alloc(const char *text);

size_t str_escape_tab_imp(const char *text, size_t len, char *out, size_t size);
char *str_escape_tab_buf(const char *text, char *out, size_t size);
char *str_escape_tab_alloc(const char *text);
// The tab form of a multi-string up to and including its two final NULs
// (inner NULs as \0, the end as \0\0), the double NUL searched within limit
// bytes. Empty, or no double NUL ("[%s] error: not zz end"): "\\0\\0".
// Returns out.
char *str_escape_tab_zz_buf(const char *zz, size_t limit, char *out, size_t size);

// nsize is the JSON size needed (str_escape_json_imp's count); out holds
// nsize + 2 bytes. The JSON form unbounded into out, then wrapped in double
// quotes when it holds ',' and does not begin with '"'. Returns out.
char *str_escape_csv_imp(const char *text, size_t len, char *out, size_t nsize);
// None or empty: out emptied. Size below the JSON size + 2: soft check
// "dsize >= (nsize + 2)", out unchanged. No out: hard check "dst!=NULL".
char *str_escape_csv(const char *text, char *out, size_t size);
char *str_escape_csv_alloc(const char *text);
