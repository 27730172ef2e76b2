// Fields, tokens and key=value texts such as "a=1&b=2" or the lines of an
// os-release file: the n-th field or token, the value of a key (or the key
// of a value), setting or deleting a key in such a text, substrings, and the
// boolean words.
//
// Lookups cut tokens at any character of a separator set into an 8192-byte
// work buffer (a longer token ends the search with -1), skip empty tokens,
// split a token at its first equals character and trim key and value. A
// value too long for the caller's buffer is reported by the strict copy and
// leaves it empty; the lookup still returns 0.
//
// Returned new texts are freed with os_free. No state, no locks.
#pragma once

#include <cstddef>

// Set modes of str_kv_set.
constexpr int STR_KV_SET_ALWAYS = 1;     // replace or add
constexpr int STR_KV_SET_NOT_EXIST = 2;  // add only when absent
constexpr int STR_KV_SET_EXIST = 3;      // replace only when present
constexpr int STR_KV_DEL_EXIST = 4;      // delete when present

// From byte start, at most length bytes, cut to size - 1; empty when start
// is at or past the end. length 0 or no text: hard checks. Returns buf.
char *str_substr_buf(const char *text, size_t start, size_t length, char *buf, size_t size);
// The same part as a new text; none when start is at or past the end.
char *str_substr(const char *text, size_t start, size_t length);
// text cut to size - 1, then at the last sep in what is left. size below 2:
// hard check. Returns buf.
char *str_get_sep_max_substr_buf(const char *text, int sep, char *buf, size_t size);
// Field n (from 0), every character of seps ending a field (empty fields
// count); none when there are fewer fields or it does not fit with its NUL.
char *str_get_field_buf(const char *text, const char *seps, int n, char *buf, size_t size);
// Field 0 into key and field 1 into val (so "a=b=c" at '=' gives the value
// "b"); -1 when either is missing or does not fit.
int str_get_key_and_val(const char *text, const char *seps, char *key, size_t ksize, char *val, size_t vsize);
// Token n (from 0) by strtok_r; the text is cut up.
char *str_tok_at(char *text, const char *seps, int n);
// Token n of a copy, as a new text; none when absent.
char *str_tok_at_dup(const char *text, const char *seps, int n);
// 1 for a true word, 0 for a false word (either case), -1 otherwise.
int str_to_bool(const char *text);
// 0 when a trimmed, non-empty token of list equals word, else -1.
int str_list_has(const char *list, const char *seps, const char *word);

// The value of the first token whose key is key, into out. A non-empty
// token without eq ends the search: -1. 0, or -1 when absent.
int str_kv_get(const char *text, const char *seps, int eq, const char *key, char *out, size_t size);
int str_kv_get_eq(const char *text, const char *seps, const char *key, char *out, size_t size);
// Lines ("\r\n") of key=value.
int str_kv_get_line(const char *text, const char *key, char *out, size_t size);
// As str_kv_get, then a pair of '' "" or [] around the value removed.
int str_kv_get_unquote(const char *text, const char *seps, int eq, const char *key, char *out, size_t size);
// Lines ("\n") of key=value, unquoted.
int str_kv_get_line_unquote(const char *text, const char *key, char *out, size_t size);
// The key's value among lines ("\n", '='), then the text between its first
// '[' and the last ']' behind it; -1 when a bracket is missing or it does not
// fit.
int str_kv_get_bracket(const char *text, const char *key, char *out, size_t size);
// The key of the first token whose value is value (tokens without eq are
// skipped); 0 or -1.
int str_kv_find_key(const char *text, const char *seps, int eq, const char *value, char *out, size_t size);
// The value of key among "&" tokens, percent-decoded into out; 0 or -1.
int str_query_get(const char *query, const char *key, char *out, size_t size);
// Appends "&" when out is not empty, then key=value with the value
// percent-escaped as a query argument (keys are never escaped); on overflow
// out keeps its text. Returns out.
char *str_query_add(char *out, size_t size, const char *key, const char *value);
// Rewrites the sep-separated text in place under one of STR_KV_*: 0, or -1
// when the result does not fit (the text unchanged) or memory is short.
int str_kv_set(char *text, size_t size, const char *sep, int mode, const char *key, const char *value);
// "set_always", "set_not_exist", "set_exist", "del_exist"; "" for another.
const char *str_kv_mode_name(int mode);

// For each line: when token a of it equals key, token b of that line,
// trimmed, as a new text; none when no line matches.
char *str_lines_find_tok(const char *text, const char *seps, const char *key, int a, int b);
// Token n, trimmed, of the first line that holds sub and has such a token.
char *str_lines_find_sub_tok(const char *text, const char *sub, const char *seps, int n);
