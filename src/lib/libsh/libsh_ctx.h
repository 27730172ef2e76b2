// The shell context every command handler receives, the output writers the
// loop installs in it, the command row, and line execution: a line is cut at
// ';' outside quotes, comments are skipped, the first word of each piece is
// replaced once by its alias, NAME=VALUE pieces go to the private
// environment, the rest is split into words and dispatched, the shell's own
// table winning over the program's.
//
// Output of every handler goes through the context's callbacks to its
// channel: each text is copied once with "\n" turned into "\r\n", blanks at
// its very end are cut, and it is written in one channel write. The console
// channel flushes after each write.
//
// A context lives for one loop (on the loop's stack); handlers keep nothing
// of it. Every buffer of a line is local to its call, so a handler may run
// lines again on the same context (nested runs share it). One thread.
#pragma once

#include "libnet/libnet.h"
#include "libpal/string/str_vector.h"
#include "libpal/utils/getopt.h"

constexpr int LIBSH_STDIO_MODE = 0;
constexpr int LIBSH_NET_MODE = 1;
constexpr int LIBSH_PIPE_MODE = 3;

constexpr int LIBSH_LINE_SIZE = 4096;  // a command line: 4095 bytes of text
constexpr int LIBSH_ERR_NO_CMD = -12;  // the command does not exist

struct libsh_ctx {
    int mode;       // LIBSH_*_MODE
    int exit_flag;  // set by exit and quit: the loop ends after the line
    net_channel *channel;  // where all handler output goes
    // Output: "\n" becomes "\r\n" and blanks at the very end are cut;
    // write_end sends the NUL that ends every command's output.
    int (*printf_fn)(net_channel *nc, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    int (*write_fn)(net_channel *nc, const char *text);
    int (*write_end_fn)(net_channel *nc);
    getopt_state opt;  // reset before every handler call
    char last_line[LIBSH_LINE_SIZE];  // run again by a blank line
};

// The output writers a loop installs as the context's callbacks.
int libsh_printf(net_channel *nc, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int libsh_write(net_channel *nc, const char *text);
// The channel write's result, or -1 when the text could not be converted.
int libsh_write_imp(net_channel *nc, const char *text);
// Writes the one NUL byte that ends a command's output.
int libsh_write_end(net_channel *nc);

struct libsh_complete_args;

// A command: (context, word count, words ending with none; words[0] is the
// name) -> 0 or a positive status; a negative result stops the line.
typedef int (*libsh_cmd_fn)(libsh_ctx *ctx, int argc, char **argv);
typedef void (*libsh_complete_fn)(libsh_complete_args *args);

// One row of a command table; a table ends with an all-none row.
struct libsh_cmd {
    const char *name;
    libsh_cmd_fn handler;
    libsh_complete_fn completion;  // none: no argument completion
    const char *desc;              // one line for help and the usage texts
};

// The shell's own rows, ending with an all-none row.
extern const libsh_cmd g_libsh_builtin_cmds[];

// The result of the last piece run (0 for a comment or a blank line with
// nothing to repeat), the first negative result, or -1 when the line is too
// long or its quotes do not pair. ctx may be none (nothing is printed then).
int libsh_exec_line(libsh_ctx *ctx, const char *line);
// One piece: the handler's result; 0 for an assignment; -1 when the words
// cannot be allocated; -12 for a command that does not exist.
int exec_command2(libsh_ctx *ctx, const char *piece);
// One command from its words: the handler's result, or -12.
int libsh_exec_args(libsh_ctx *ctx, int argc, char **argv);
// One command in a fresh console context, as direct command mode runs it:
// no alias, assignment or end-of-output mark; the handler's result or -12.
int libsh_exec_argv(int argc, char **argv);

// Pieces of a split text (str_split_esape into vec), freed with the list.
struct libsh_piece_list {
    str_vector vec;
    libsh_piece_list() { str_vector_init(&vec, 0); }
    ~libsh_piece_list() { str_vector_exit(&vec); }
    libsh_piece_list(const libsh_piece_list &) = delete;
    libsh_piece_list &operator=(const libsh_piece_list &) = delete;
};

// The words of text split as command lines are (blanks and tabs separate,
// quotes group), in one block freed with os_free; none when memory is short.
char **libsh_split_words(const char *text, int *argc);

// The row of that name (the shell's own table first), or none.
const libsh_cmd *libsh_cmd_find(const char *name);
libsh_cmd_fn libsh_cmd_func(const char *name);
