// Where the program lives and what its process environment holds: the path
// and directory of the running executable, the configuration file beside it,
// environment variables as text, integers or sizes, the command line joined
// back into one text, and the process exit through the library shutdown.
//
// Every text goes into a caller's buffer; os_getenv returns the C library's
// own storage, valid until the variable changes. The environment is the C
// library's: no lock of ours guards it.
#pragma once

#include <cstddef>
#include <cstdint>

// The target of "/proc/self/exe" (at most size - 1 bytes), else
// os_exe_get_name. 0 or -1.
int os_exe_get_path(char *buf, size_t size);
// The program path from the process's first argument, made absolute against
// the working directory. buf holds at least 4096 bytes. 0 or -1.
int os_exe_get_name(char *buf, size_t size);
// The path of a program started as arg0: arg0 when it is absolute, else
// arg0 resolved against the working directory. 0 or -1.
int os_exe_resolve_arg0(const char *arg0, char *buf, size_t size);
// The program path up to and including its last '/' or '\' (whole without
// one). 0, or -1 after an err line.
int os_exe_get_dir(char *buf, size_t size);
// os_chdir into the program directory: 0 or -1.
int os_chdir_exe_dir(void);
// buf (4096 bytes) = "<dir>conf/<file>" when that folder exists, else
// "<dir>/<file>" with dir the program directory. Returns buf.
char *os_conf_path(char *buf, const char *file);

// The value, or none when unset.
const char *os_getenv(const char *name);
// 0 or -1 (setenv).
int os_setenv(const char *name, const char *value, int overwrite);
// Formats into 256 bytes strictly (a longer value sets the empty text) and
// sets it, overwriting: 0 or -1.
int os_setenv_fmt(const char *name, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int os_unsetenv(const char *name);
// The value read by the validating integer parser; 0 when unset.
int32_t os_getenv_int(const char *name);
// The value read as a size with unit suffix ("256k"); 0 when unset.
uint64_t os_getenv_size(const char *name);

// The arguments joined into one command line (4096 bytes of work room),
// copied strictly into buf. Returns buf.
char *os_argv_to_cmdline(int argc, const char *const *argv, char *buf, size_t size);

// Ends the process with code.
[[noreturn]] void os_exit(int code);
