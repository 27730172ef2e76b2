// The process-level safety net: stop signals (SIGINT, SIGQUIT, SIGTERM) reach
// the program's stop procedure; crash signals (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT) log what they can and end the process with status 254, or,
// once a dump directory is set up, go back to the kernel to write a core file
// there. Both roads first give back terminal attributes recorded with
// os_term_saved_set. Also the OS step of the library's start: closed standard
// descriptors opened on /dev/null, resource limits, umask, random seeds, the
// handlers, and SIGPIPE ignored for the socket layer.
//
// The hook, the dump directory and the pattern-file path are process-wide
// words set once during start-up, before any signal is expected; no locks.
#pragma once

#define OS_EXIT_CRASH 254
#define OS_EXIT_STOP 253

using os_panic_hook_fn = void (*)(void);
using os_stop_proc_fn = void (*)(int signo);

// Opens each of descriptors 0, 1 and 2 that is closed on /dev/null, so that
// no file opened later takes one of them; 0, or -1 when /dev/null could not
// be opened. The library's start runs it before anything else.
int os_std_fds_init(void);
// Limits, umask 022, seeds of rand and the platform generator, handlers; 0.
int os_lib_init(void);
// 0; nothing to undo.
int os_lib_exit(void);
// Raises the open-file, file-size and file-lock limits, sets umask 022; 0.
int os_limits_init(void);
// Raises one RLIMIT_* to unlimited, else the soft limit to the hard one; 0 or -1.
int os_ulimit(int resource);
// Ignores SIGPIPE, so writes to a closed pipe or socket fail with EPIPE; 1, or
// 0 when the disposition could not be set.
int os_socket_init_env(void);

// Installs sig_panic_handler for the eight signals; 0.
int os_panic_init(void);
void sig_panic_handler(int signo);
void os_panic_set_hook(os_panic_hook_fn hook);
// "release no stack info".
const char *os_stack_info(void);

// As root, sets up core files in dir when dir is given and not empty (name
// only appears in the log); 0, or -1 when not root.
int os_painc_set_dump_dir(const char *dir, const char *name);
// Unlimited core size, the pattern "<dir>/%e-%p-%t-%c.core" written to the
// kernel's pattern file, crashes then keep their core; 0, or -1 when the core
// limit cannot be raised.
int os_panic_init_core_dump(const char *dir);
// The file os_panic_init_core_dump writes its pattern to (copied); none
// restores "/proc/sys/kernel/core_pattern".
void os_panic_set_core_pattern_file(const char *path);
