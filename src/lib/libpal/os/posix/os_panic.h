// The process-level safety net: stop signals (SIGINT, SIGQUIT, SIGTERM) reach
// the program's stop procedure; crash signals (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT) log what they can and end the process with status 254.
#pragma once

#define OS_EXIT_CRASH 254
#define OS_EXIT_STOP 253

using os_panic_hook_fn = void (*)(void);
using os_stop_proc_fn = void (*)(int signo);

// Installs sig_panic_handler for the eight signals; 0.
int os_panic_init(void);
void sig_panic_handler(int signo);
void os_panic_set_hook(os_panic_hook_fn hook);
// "release no stack info".
const char *os_stack_info(void);
