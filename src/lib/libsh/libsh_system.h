// Pipelines: texts of stages separated by '|' (quoted '|' does not cut).
// libsh_system3 runs the stages in this process, one after the other, with
// the standard streams redirected into memory: the first stage reads the
// input text, each later one what the stage before wrote on standard output,
// and the caller gets the last stage's standard output and error. Built-in
// commands print through the context and are not captured. libsh_system2
// runs the text through the system shell, each stage that names a shell
// command as a child "kxsh" found through the search path.
//
// While libsh_system3 runs, the process's standard streams belong to it:
// pipelines do not nest (a nested run is refused), and exit inside a stage
// only sets the context's exit flag. The pipeline hooks run around every run
// that got past the split. Returned texts are owned by the caller (os_free)
// and may hold NUL bytes: their byte counts say how long they are.
#pragma once

#include <cstddef>

#include "libsh/libsh_ctx.h"

// The last stage's result, or -1 for unpaired quotes, a stage whose first
// word is no command (no texts then), a nested run or a lack of memory. The
// texts are none when their stream stayed empty. ctx none: a console context
// of its own (built-in commands print on standard output).
int libsh_system3(libsh_ctx *ctx, const char *text, const char *input, char **out, char **err,
                  size_t *out_len = nullptr, size_t *err_len = nullptr);
// The exit status of the pipeline run through "/bin/sh -c", or -1 when it
// does not split, its command text is longer than 4095 bytes, or it cannot
// be started or awaited.
int libsh_system2(const char *text, char **out, char **err, size_t *out_len = nullptr, size_t *err_len = nullptr);
// The command text libsh_system2 runs, into buf: 0, or -1 for unpaired
// quotes or a text that does not fit (buf is then empty).
int libsh_system2_cmd(const char *text, char *buf, size_t size);

int libsh_cmd_system2(libsh_ctx *ctx, int argc, char **argv);
int libsh_cmd_system3(libsh_ctx *ctx, int argc, char **argv);
void libsh_system2_usage(libsh_ctx *ctx);
void libsh_system3_usage(libsh_ctx *ctx);
