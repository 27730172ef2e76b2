// Child processes of the applets, and detaching into the background.
//
// proc_spawn starts a program by path search with the signals of a fresh
// command (SIGPIPE at its default, nothing blocked); every stream is flushed
// first. applet_detach without APPLET_DETACH_NOFORK ends the calling process
// (the shell) at once with status 0 and goes on in a child that is no longer
// the shell: there a die ends the process with status 1. Descriptors are
// those of the virtual descriptor table unless named otherwise.
#pragma once

#include <sys/types.h>

// The child's pid; -1 with the error of the exec (no child is left).
pid_t proc_spawn(char **argv);
// proc_spawn; failure: the program name with the error text, and the die.
pid_t spawn_die(char **argv);
int spawn_wait(char **argv);
// waitpid, repeated while interrupted.
pid_t waitpid_retry(pid_t pid, int *status, int options);
pid_t child_reap_nohang(int *status);
// The child's exit code, 384 + the signal that ended it, 0 for any other
// status; -1 for pid 0 or below or a failed wait.
int wait_pid_status(pid_t pid);

constexpr unsigned APPLET_DETACH_CHDIR = 0x1;      // to "/" first
constexpr unsigned APPLET_DETACH_NULL_IN = 0x2;    // descriptor 0 onto the null device (only logged)
constexpr unsigned APPLET_DETACH_NULL_OUT = 0x4;   // descriptors 1 and 2 too (only logged)
constexpr unsigned APPLET_DETACH_CLOSE = 0x8;      // close descriptors 3 and above
constexpr unsigned APPLET_DETACH_NOFORK = 0x10;    // only the descriptor work

void applet_detach(unsigned flags);
void applet_std_to_null(void);
