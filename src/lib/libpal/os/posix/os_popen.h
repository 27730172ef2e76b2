// Started commands: a child with a pipe on its standard output (mode "r") or
// standard input (mode "w") and one on its standard error, read or written by
// the caller and then reaped; and the capture runner built on it.
//
// The child keeps only its three standard descriptors: every descriptor from 3
// upward is closed before the exec. A started command belongs to one caller;
// os_pclose frees it. Returned texts are freed with os_free.
#pragma once

#include <cstddef>

struct os_popen_ctx {
    char *cmd;    // copy of the command text
    int pid;
    int fd;       // "r": read end on the child's stdout; "w": write end on its stdin
    int err_fd;   // read end on the child's stderr
    int done;     // 1 once the child has been reaped
    int code;     // decoded exit code once done
};

// Capture runner modes.
constexpr int OS_POPEN_SHELL = 1;
constexpr int OS_POPEN_ARGV = 2;

// Starts cmd through "/bin/sh -c" (shell 1) or split into words and run
// through execvp (shell 0). mode is exactly "r" or "w", else errno EINVAL.
// None when it cannot be started: then no child runs and no descriptor is
// left open. A failed exec ends the child with its errno as exit status.
os_popen_ctx *os_popen_imp(int shell, const char *cmd, const char *mode);
os_popen_ctx *os_popen(const char *cmd, const char *mode);
os_popen_ctx *os_popen_argv(const char *cmd, const char *mode);

// The text read from the data / error descriptor to its end; none when
// nothing was read.
char *os_popen_read_out(os_popen_ctx *ctx);
char *os_popen_read_err(os_popen_ctx *ctx);
// Reads both pipes of an "r" command to their end at the same time, so that a
// child filling one never blocks while the other is read. Each text goes to
// its pointer, or is freed when the pointer is none. 0, or -1 on a read error.
int os_popen_read_both(os_popen_ctx *ctx, char **out, char **err);
// The same with the byte counts of both texts (which may hold NUL bytes).
int os_popen_read_both_len(os_popen_ctx *ctx, char **out, size_t *out_len, char **err, size_t *err_len);

// One non-blocking reap: the exit code once reaped, 0 while running, -1 on a
// wait error.
int os_perrno_get(os_popen_ctx *ctx);
// Reaps with a limit of about timeout_ms: the exit code, or -1 on an error or
// time-out (the child is not killed).
int os_perrno_wait(os_popen_ctx *ctx, int timeout_ms);
// Closes both descriptors, waits up to 1000 ms, frees the record; 0.
int os_pclose(os_popen_ctx *ctx);

// Reads fd in blocks of 4096 bytes until end of file or an error; the text,
// or none when empty.
char *os_fd_read_all(int fd);

// Starts cmd with mode "r" (OS_POPEN_SHELL, otherwise argument vector),
// collects both texts, reaps it within 1000 ms: the exit code, or -1.
int os_popen_run(const char *cmd, int mode, char **out, char **err);
// The same with the byte counts of both texts (either count may be none).
int os_popen_run_len(const char *cmd, int mode, char **out, size_t *out_len, char **err, size_t *err_len);
