// Command-line text: one line split into an argument vector with the shell's
// quoting rules and an argument vector joined back into one line, the first
// word of a command, the character tests that guard names, URL query keys and
// values and host names, and the standard-style tokenisers.
//
// Nothing here allocates: the caller owns every buffer, and the tokenisers cut
// the caller's text in place. No state, no locks.
#pragma once

#include <cstddef>

// Splits line into arguments. Called with neither argv nor args it only
// counts: *nargs gets the argument count plus one (the terminating none entry)
// and *nchars the bytes of all arguments, each NUL included. Called again with
// argv (*nargs pointers) and args (*nchars bytes) it fills both. The first
// argument always exists (empty for an empty line or a leading blank); quotes
// toggle quoting in it and backslashes are plain. Later arguments follow the
// backslash-and-quote rules of the shell. A none line is read as the empty
// line; either out pointer may be none.
void str_cmdline_parse(const char *line, char **argv, char *args, int *nargs, size_t *nchars);

// out becomes every argument followed by one blank, an argument holding a
// blank in double quotes. Strict: a piece that does not fit is logged and
// empties out, and the following arguments are still appended. 0, or -22 for
// a none or empty buffer.
int str_argv_join(int argc, const char *const *argv, char *out, size_t size);

// buf gets text up to its first blank (tabs do not count), cut to size - 1;
// without a blank the whole text, strictly. Returns buf.
char *str_get_first_word(const char *text, char *buf, size_t size);
// buf gets word followed by text from its first blank on, strictly: on
// overflow buf is left empty. Returns buf.
char *str_replace_first_word(const char *text, const char *word, char *buf, size_t size);

// 1 when every character is a decimal digit (the empty text too); 0 for none.
int str_is_digits(const char *text);
// 1 when ':' occurs at two different places, as in an IPv6 literal.
int str_has_two_colons(const char *text);
// 1 when text is none or holds none of ; / \ " ' ? : @ # and blank.
int str_check_name(const char *text);
// As str_check_name, and neither '&' nor '='.
int str_check_url_key(const char *text);
// 1 when text is none or holds no '&'.
int str_check_url_val(const char *text);

// Checks of str_check_key, tested in this order.
constexpr int STR_KEY_NOT_EMPTY = 1;
constexpr int STR_KEY_NAME = 2;      // the characters of str_check_name
constexpr int STR_KEY_URL_KEY = 4;   // "&="
constexpr int STR_KEY_URL_VAL = 8;   // "&"
constexpr int STR_KEY_BRACKETS = 16; // "[]"
// Size of the message buffer of str_check_key.
constexpr size_t STR_KEY_MSG_SIZE = 4096;

// 1 when text passes every check selected by flags; else 0 with the reason of
// the first failing check in msg (STR_KEY_MSG_SIZE bytes, may be none).
int str_check_key(const char *text, int flags, char *msg);

// The first c in text, or its terminating NUL; none for a none text.
char *str_chrnul(const char *text, int c);
// strspn and strcspn; 0 for a none text.
size_t str_spn(const char *text, const char *set);
size_t str_cspn(const char *text, const char *set);
// strtok_r: the next token cut at a delimiter of delim, or none; *save is
// none once a token ran to the end. A none save gives none.
char *str_tok_r(char *text, const char *delim, char **save);
// The piece of text (or, when none, of *save) before the first occurrence of
// sep, cut there; *save moves behind sep, none when sep does not occur. Empty
// pieces are returned too; an empty sep gives the whole text as one piece.
char *str_tok_str(char *text, const char *sep, char **save);
