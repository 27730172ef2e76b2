// Processes: wait statuses decoded into exit codes, the process list under
// /proc, a process's executable and command line, SIGKILL, the power
// commands, and the user and group ids the program checks.
//
// os_pidof returns an array the caller frees with uarr_free. No locks, no
// state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libpal/basic/dyn_array.h"

// Size of the os_pid_exe buffer.
constexpr size_t OS_PID_EXE_SIZE = 4096;

// The exit code of a normal exit; the signal number of a killed or stopped
// child (logged at err); -1 for anything else (logged). name may be none.
int os_waitpid_status_2_eno(int pid, int status, const char *name);

int os_proc_getpid(void);
// 1 when "/proc/<pid>/" is a directory.
int os_pid_exists(uint32_t pid);
// Ids of the processes whose executable's base name is name (possibly an empty
// array); none when /proc cannot be read.
uarr *os_pidof(const char *name);
// 0 with the target of /proc/<pid>/exe in buf (OS_PID_EXE_SIZE bytes), or -1.
int os_pid_exe(uint32_t pid, char *buf);
// 0 with the arguments joined by blanks in buf, each holding a blank, tab or
// quote written in double quotes with '"' and '\' escaped; -1 when unreadable
// or when it does not fit.
int os_pid_cmdline(uint32_t pid, char *buf, size_t size);
// 1 when SIGKILL was sent.
int os_pid_kill(uint32_t pid);

// Runs the command for the type through os_system: 0 "halt", 1 "poweroff",
// 2 "reboot"; 1 for those types whatever the command did, 0 for others.
int os_shutdown(int type);
// The runner os_shutdown uses (none restores os_system).
void os_shutdown_runner(int (*run)(const char *cmd));

// 1 when the effective user is root.
int os_is_root(void);
// The uid of a user name, or -1; the gid of the group "admin", or -1.
int os_user_uid(const char *name);
int os_admin_gid(void);
