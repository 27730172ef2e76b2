// The sed engine shared by the applet and the text interface: the run state,
// the parsed commands and the steps between them.
//
// A sed_state is one script and one run: sed_state_new, sed_add_cmd_block /
// sed_add_cmd (the empty line last), sed_process_files once per pass,
// sed_state_free. Everything of a run lives in the state's pool "sed_lbuf",
// freed with it; compiled expressions sit on the state's list and are
// released once, however many commands share one. The engine writes only
// through sed_write and sed_putc, which hand pieces for kx_stdout to the
// state's callback when it has one. Fatal errors (ap_error_msg_and_die2)
// fill the request's errp when there is one, else report like any applet,
// and leave through the applet runner; the state stays as it stood, for
// sed_state_free. One thread; states share nothing.
#pragma once

#include <regex.h>

#include <cstddef>
#include <cstdint>

#include "applets/editors/sed.h"

struct kxfile;
struct lbuf;

// Line end kinds besides the bytes '\n' and '\0'.
constexpr char SED_EOL_NONE = 1;       // the input's last line had no newline
constexpr char SED_EOL_FINAL_NUL = 2;  // a NUL that ends the input
// A last-written char that is neither newline nor NUL.
constexpr char SED_LAST_TEXT = 'x';

constexpr int SED_GROUPS = 10;

struct sed_regex {
    sed_regex *next;  // the state's list
    regex_t re;
    const char *literal;  // the pattern when it can only match itself, else none
    size_t literal_len;
};

// A growable text in the run's pool, NUL-ended; data none until first used.
struct sed_space {
    char *data;
    size_t len;
    size_t cap;
};

// One output of w commands and w flags, shared by every command naming it.
struct sed_wfile {
    sed_wfile *next;
    char *name;
    kxfile *stream;
    char last_char;  // the last line end written to it
};

struct sed_cmd {
    sed_cmd *next;
    sed_regex *first_regex;
    sed_regex *last_regex;
    sed_regex *subst_regex;  // none: the last expression used
    int first_line;          // 0 none, -1 the last line, N; -2 once its range began
    int first_line_saved;
    int last_line;  // 0 none, -1 the last line, N; -2-N for "+N" until its range begins
    int last_line_saved;
    sed_wfile *w_file;
    char *string;  // a i c: text; r w: file name; : b t T: label; y: pairs; s: replacement
    uint32_t subst_nth;  // 0: every match
    uint8_t subst_groups;  // s: regmatch entries the replacement uses (the match and groups up to its highest \N)
    unsigned invert : 1;
    unsigned in_range : 1;
    unsigned sub_p : 1;
    unsigned jump_known : 1;  // b t T: jump holds the resolved target
    char cmd;
    sed_cmd *jump;         // the command after the label (none: the end)
    unsigned char *y_map;  // y: byte -> byte
};

struct sed_reader {
    size_t pos;
    size_t len;
    const char *text;
};

struct sed_append {
    sed_append *next;
    char *text;
};

struct sed_state {
    int quiet_count;
    int regex_flags;
    kxfile *out;
    char *out_name;
    sed_space hold;  // data none: no hold space yet
    uint8_t exit_code;
    int cur_file;
    int last_file;
    const char *const *file_list;  // msg_standard_input (by identity) is kx_stdin
    kxfile *cur_in;
    regmatch_t regmatch[SED_GROUPS];
    sed_regex *prev_regex;
    sed_cmd *cmd_head;
    sed_cmd **cmd_tail;
    sed_append *append_head;
    sed_append **append_tail;
    sed_wfile *wfiles;
    char *pending_line;
    sed_space pipe;  // the output of a substitution
    lbuf *pool;
    sed_reader *reader;
    sed_out_fn out_cb;
    void *out_arg;
    struct errp *errp;
    sed_api *api;

    sed_regex *regexes;  // every compiled expression
    sed_space line;      // the pattern space
    sed_space ahead;     // the look-ahead line
    char out_last_char;  // the last char written to out
    bool quit;           // q: nothing more is read
    bool input_failed;   // an input of this pass could not be opened or read
};

// State, pool and fatal errors.
sed_state *sed_state_new(sed_api *req);
void sed_state_free(sed_state *st);
void *sed_alloc(sed_state *st, size_t n);  // zeroed; dies when out of memory
char *sed_strndup(sed_state *st, const char *text, size_t n);
// Room for need bytes and a NUL; contents kept.
void sed_space_reserve(sed_state *st, sed_space *sp, size_t need);
void sed_space_set(sed_state *st, sed_space *sp, const char *text, size_t len);
void sed_space_add(sed_state *st, sed_space *sp, const char *text, size_t len);
[[noreturn]] void ap_error_msg_and_die2(sed_state *st, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void ap_simple_error_msg_and_die2(sed_state *st, const char *msg);
// A failure of the applet library (bad expression, file that cannot be
// opened): reported like any applet message, and also recorded in the
// request, then the die.
[[noreturn]] void sed_lib_die(sed_state *st, bool with_errno, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Reading and writing.
// One line into sp (its newline or NUL kept; len counts it): from f, or from
// the state's reader when f is none. False when no byte was left.
bool sed_read_line(sed_state *st, kxfile *f, sed_space *sp);
// A line of an r or -f file without its newline, in the pool; none at the end.
char *sed_read_text_line(sed_state *st, kxfile *f);
// piece is NUL-ended at len.
void sed_write(sed_state *st, const char *piece, size_t len, kxfile *f);
void sed_putc(sed_state *st, int c, kxfile *f);
// A line to f: a newline first when *last (the last char written to f) is
// neither newline nor NUL, the text, then the line end of kind.
void sed_puts(sed_state *st, const char *text, size_t len, kxfile *f, char *last, char kind);
// "write error", with status 4.
[[noreturn]] void sed_write_failed(sed_state *st);

// Parsing.
void sed_add_cmd_block(sed_state *st, const char *text);
void sed_add_cmd(sed_state *st, const char *line);
sed_wfile *sed_wfile_get(sed_state *st, const char *name);

// Running.
// The cycle over file_list[cur_file..last_file]; one pass.
void sed_process_files(sed_state *st);
// Every command's line range back to its parsed value, for the next pass.
void sed_reset_ranges(sed_state *st);
// Flushes the w files and out, raising "write error" on a failure.
void sed_flush_outputs(sed_state *st);
