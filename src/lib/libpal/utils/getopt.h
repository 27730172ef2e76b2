// Re-entrant command-line option parser with the GNU conventions: argument
// permutation, option-string prefixes '+' (stop at the first non-option), '-'
// (return non-options as 1) and ':' (silent, ':' for a missing argument),
// long options with unique abbreviations, long options after a single '-' and
// -W followed by a long option's name.
//
// The whole scan state lives in a getopt_state that the caller owns; the
// shell keeps one per command context and resets it before every command.
// The argument vector is permuted in place. One thread per state at a time.
// Error messages go to the process's standard error with fprintf.
#pragma once

struct getopt_state {
    char *optarg;          // argument of the option just returned, or none
    int optind;            // next element to scan; 0 asks for a fresh start
    int opterr;            // non-zero: print messages
    int optopt;            // option character of the last error
    char *nextchar;        // rest of the element being scanned, or none
    char *posixly_correct; // POSIXLY_CORRECT as read at the start of a scan
    int first_nonopt;      // first non-option skipped so far
    int last_nonopt;       // just after the last non-option skipped so far
    int initialized;
    int ordering;          // GETOPT_REQUIRE_ORDER, _PERMUTE or _RETURN_IN_ORDER
};

constexpr int GETOPT_REQUIRE_ORDER = 0;
constexpr int GETOPT_PERMUTE = 1;
constexpr int GETOPT_RETURN_IN_ORDER = 2;

constexpr int GETOPT_NO_ARGUMENT = 0;
constexpr int GETOPT_REQUIRED_ARGUMENT = 1;
constexpr int GETOPT_OPTIONAL_ARGUMENT = 2;

// One long option; a row with no name ends a table.
struct getopt_option {
    const char *name;
    int has_arg;
    int *flag;  // when set, a match stores val here and returns 0
    int val;
};

// Clears st for a new scan: optind 1, opterr 1, optopt '?'. Returns '?'.
int getopt_state_init(getopt_state *st);

// The next option character; '?' for an error, ':' for a missing argument
// when optstring (after its prefix) begins with ':'; 1 for a non-option under
// the '-' prefix; -1 when the options are used up (optind then indexes the
// first non-option).
int getopt_r(getopt_state *st, int argc, char **argv, const char *optstring);
// As getopt_r with a long-option table; a matched row gives its val (or 0
// after storing val through flag) and its index in *longind (may be none).
int getopt_long_r(getopt_state *st, int argc, char **argv, const char *optstring,
                  const getopt_option *longopts, int *longind);
// As getopt_long_r; long options may also begin with a single '-'.
int getopt_long_only_r(getopt_state *st, int argc, char **argv, const char *optstring,
                       const getopt_option *longopts, int *longind);

// A state from the C library's allocator, reset; none when out of memory.
getopt_state *getopt_state_new(void);
void getopt_state_free(getopt_state *st);
