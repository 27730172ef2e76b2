// The prompt loop. Lines come from the console, from the ';'-separated
// fields of a command string (the -e way), or from a channel (a TCP socket or
// a named pipe); each is logged, trimmed and run until a command sets the
// exit flag or the source ends. A loop's context gets the output writers of
// libsh_ctx.h as its callbacks.
//
// The prompt, the command string with its place and the named-pipe
// server are process-wide (libsh.h) and unguarded: one loop at a time.
#pragma once

#include "libsh/libsh_ctx.h"

constexpr int LIBSH_READ_SIZE = 8192;  // a line read: at most 8191 bytes

// The interactive loop on standard input and output; 0.
int libsh_loop(void);
// Runs the fields of cmds through the loop and ends the process, running the
// exit hook first unless exit has run it: status 0, or 1 when output of the
// run could not be written. cmds must stay valid meanwhile.
[[noreturn]] void libsh_loop_cmds(const char *cmds);
// A loop over a fresh context and channel; the loop's result, or -1 for a
// mode other than 0, 1 and 3.
int libsh_loop_mode(int mode, intptr_t handle);
// 0, or -1 for a bad mode. A console context of the interactive way pauses
// 300 ms and prints the hint line first.
int libsh_loop_ctx_init(libsh_ctx *ctx, net_channel *nc, int mode, intptr_t handle);
// As libsh_loop_ctx_init for a console context, without the pause and hint.
void libsh_console_ctx_init(libsh_ctx *ctx, net_channel *nc);
int libsh_loop_run(libsh_ctx *ctx);
int libsh_loop_imp(libsh_ctx *ctx);

// The console read: the length of the line; 0 when no line was given (a
// cancelled edit); -1 at the end of standard input or on a read failure.
int libsh_readline(const char *prompt, char *buf, int size);
// The length of field index of cmds (';' separates, quoted or not), 0 for an
// empty field, -1 when there is no such field or it does not fit size.
int libsh_get_cmd_field(const char *cmds, int index, char *buf, int size);
// The field that starts at *cursor, as libsh_get_cmd_field gives it; *cursor
// then moves to the next field (none after the last). -1 when *cursor is
// none. The loop walks the command string with it, once.
int libsh_next_cmd_field(const char **cursor, char *buf, int size);

// Serves command lines over the named-pipe pair of that name until the
// client leaves; the loop's result, or -1 when the pipe cannot be opened.
int libsh_pipe_loop(const char *name);
// Ends and frees the pipe server that libsh_pipe_loop opened; 0.
int libsh_pipe_close(void);
