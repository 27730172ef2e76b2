// The commands over the private environment (env, unset) and source, which
// runs the lines of files through line execution on the caller's context.
//
// source reads whole lines: a line longer than a command line is logged and
// skipped, never run in pieces. Nested source runs are counted in the shell
// state and refused beyond LIBSH_SOURCE_DEPTH_MAX. One thread, no locks.
#pragma once

#include <cstddef>
#include <cstdio>

#include "libsh/libsh_ctx.h"

constexpr int LIBSH_SOURCE_DEPTH_MAX = 32;

int libsh_cmd_env(libsh_ctx *ctx, int argc, char **argv);
int libsh_cmd_unset(libsh_ctx *ctx, int argc, char **argv);
int libsh_cmd_source(libsh_ctx *ctx, int argc, char **argv);

// Runs every line of the file at path: 0 at its end or after a line that set
// the exit flag; -1 after a message when it cannot be opened or read, or is
// nested too deep.
int libsh_source_file(libsh_ctx *ctx, const char *path);
void libsh_source_usage(libsh_ctx *ctx);

// The next line of f without its line end into buf (LIBSH_LINE_SIZE bytes):
// its length; -1 at the end of the file. A line that does not fit is read to
// its end and dropped: *too_long is set and buf holds its first bytes. A NUL
// byte ends the line's text (the rest of the line is dropped).
int libsh_source_read_line(FILE *f, char *buf, bool *too_long);
