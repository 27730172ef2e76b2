// Running commands: a command line through the C library's system (raw wait
// status or exit code), and the capture runner, which starts a command with
// pipes on its standard output and standard error, reads both to their end and
// waits for its exit code.
//
// Captured texts are platform allocations the caller frees with os_free (none
// when the command wrote nothing). No locks, no state.
#pragma once

#include <spawn.h>

#include <cstddef>

// Size of the error buffer of os_system_output and of the os_system_fmt
// command buffer.
constexpr size_t OS_SYSTEM_ERR_SIZE = 4096;
constexpr size_t OS_SYSTEM_CMD_SIZE = 8192;

// Spawn attributes of a fresh command: SIGPIPE back at its default (the
// process ignores it for its sockets) and no signal blocked. 0, or the
// error number of posix_spawnattr_init; destroyed by the caller.
int os_spawnattr_fresh(posix_spawnattr_t *attr);

// The C library's system result (raw wait status), or -1 (logged).
int os_system(const char *cmd);
int os_system1(const char *cmd);
// Formats the command (strictly, 8192 bytes), runs it with os_system1 and
// returns its decoded exit code, or the negative os_system1 result (-1 also
// when the command does not fit).
int os_system_fmt(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// system() and the decoded exit code; the time limit is not applied.
int os_system_timeout(const char *cmd, int timeout_ms);

// Argument-vector form: the command is split into words and the first word is
// run through the path search, no shell. The exit code (the signal number for
// a killed child, the errno of a failed exec such as 2 for a missing program),
// or -1 when it cannot be started or reaped within 1000 ms.
int os_system_capture(const char *cmd, int unused, char **out, char **err);
// The same through "/bin/sh -c".
int os_system_capture_sh(const char *cmd, int unused, char **out, char **err);
int os_system_output_alloc(const char *cmd, int unused, char **out, char **err);
// os_system_capture into buffers: the output is copied strictly into out
// (*size bytes; *size becomes the copied length + 1), the error text into err
// (OS_SYSTEM_ERR_SIZE bytes, blanks trimmed at both ends). The exit code.
int os_system_output(const char *cmd, int unused, char *out, size_t *size, char *err);
// os_system_capture, logging the command, its code and its texts at dbg.
int os_system_dbg(const char *cmd);
