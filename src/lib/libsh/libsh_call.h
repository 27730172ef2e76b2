// The call command: runs a named function of the shell's function registry
// with the context and the words from the function's name on. The shell
// registers five maintenance and test functions of its own; a program may
// add more through libsh_fvar_add.
//
// kill ends the process, null and thread_except crash it on purpose (the
// crash handler then ends it with its status), stack_over and thread_except
// start a short-lived detached thread each that only logs. The rows are
// static; everything else runs on the shell's thread.
#pragma once

#include "libsh/libsh_comp.h"
#include "libsh/libsh_ctx.h"

// Registers kill, null, thread_except, stack_over and tlog in this order; 0,
// or -1 when the registry refused a row (it logs why).
int call_init(void);

int libsh_cmd_call(libsh_ctx *ctx, int argc, char **argv);
void libsh_call_complete(libsh_complete_args *args);

// The functions: (shell context, count, words from the function's name on).
int fvar_kill_func(void *sh, int argc, char **argv);
int fvar_null_func(void *sh, int argc, char **argv);
int fvar_thread_panic_func(void *sh, int argc, char **argv);
int fvar_stack_over_func(void *sh, int argc, char **argv);
int fvar_tlog_func(void *sh, int argc, char **argv);
