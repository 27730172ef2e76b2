// The show and set commands over the shell's show items and settable
// variables, the four show items of the shell, the quit command, and the
// completion of show and set.
//
// The rows are static and registered in the shell's registries at every
// set-up. Every text an item returns is new and freed by its caller with
// os_free. One thread, no locks.
#pragma once

#include "libsh/libsh_comp.h"
#include "libsh/libsh_ctx.h"

// Registers info, memory, llog and dvar in this order; 0, or -1 when the
// registry refused a row (it logs why).
int libsh_show_vars_init(void);

// The status lines of the program and its host.
char *libsh_show_info(void);
// The empty text.
char *libsh_show_memory(void);
// A copy of the last log lines, or none when there are none.
char *libsh_show_llog(void);
// NAME=VALUE lines of the settable variables, or none.
char *libsh_show_dvar(void);

int libsh_cmd_show(libsh_ctx *ctx, int argc, char **argv);
int libsh_cmd_set(libsh_ctx *ctx, int argc, char **argv);
int libsh_cmd_quit(libsh_ctx *ctx, int argc, char **argv);
// The row's description and one line per settable variable.
void libsh_set_help(libsh_ctx *ctx);

void libsh_show_complete(libsh_complete_args *args);
void libsh_set_complete(libsh_complete_args *args);
