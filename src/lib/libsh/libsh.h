// The shell library: its set-up and teardown, the program's registrations
// (command table, exit hook, pipeline hooks), the registries behind the
// variables, and the built-in commands help, exit, echo and pwd (and the cd
// operation). This is the header a program includes; it brings the context,
// line execution and the loop. The other built-ins live beside it:
// libsh_env (env, unset, source), libsh_show (show, set, quit), libsh_call
// (call) and libsh_system (the pipelines, system2, system3).
//
// The parts that a teardown frees (aliases, private environment, registries)
// come back on first use after it, so a command that tears the shell down
// leaves a usable shell behind. The prompt, both command tables, the hooks
// and the command string survive teardowns. All of it is process-wide and
// unguarded: the shell runs on one thread.
#pragma once

#include "libsh/libsh_ctx.h"
#include "libsh/libsh_loop.h"
#include "libpal/value/dvar.h"
#include "libpal/value/fvar.h"
#include "libpal/value/rvar.h"

struct os_name_pipe_srv;

constexpr int LIBSH_PROMPT_SIZE = 32;

// Set-up record of libsh_init.
struct libsh_setup {
    const char *prompt;  // none: ">"
};

typedef void (*libsh_exit_hook_fn)(void);
typedef void (*libsh_system_hook_fn)(void);

// The library's state, shared by its modules.
struct libsh_state {
    int initialised;
    dvar_mgr *dvars;  // behind set
    rvar_mgr *rvars;  // behind show
    fvar_mgr *fvars;  // behind call
    int builtin_count;
    const libsh_cmd *app_cmds;  // the program's rows, by reference
    int app_count;
    libsh_exit_hook_fn exit_hook;
    int exit_hook_ran;
    libsh_system_hook_fn system_pre;   // before every in-process pipeline
    libsh_system_hook_fn system_post;  // after it
    int system_running;                // an in-process pipeline owns the standard streams
    int source_depth;                  // nested source runs
    char prompt[LIBSH_PROMPT_SIZE];
    const char *cmd_string;  // the -e string, or none
    const char *cmd_next;    // where its next field starts; none once used up
    os_name_pipe_srv *pipe;  // the server of libsh_pipe_loop, or none
    int output_errno;        // the first lost output of the run, 0: none
};

extern libsh_state g_libsh;

// 0. Without a record the prompt stays as it is.
int libsh_init(const libsh_setup *setup);
// 0.
int libsh_exit(void);
// libsh_init without a record when the library is not initialised.
void libsh_init_lazy(void);

// Each 0; kept across teardowns.
int libsh_set_app_cmds(const libsh_cmd *table);
int libsh_set_exit_hook(libsh_exit_hook_fn hook);
int libsh_set_system_hooks(libsh_system_hook_fn pre, libsh_system_hook_fn post);
// Runs the exit hook once (later calls do nothing).
void libsh_run_exit_hook(void);
// Flushes the C library's and the virtual standard output and error; output
// that could not be written (the stream's error flag included) goes to
// libsh_output_failed and the flag is cleared.
void libsh_flush_std(void);
// Output to standard output was lost (err: the error number). The first
// time in the run it is reported on standard error ("NAME: write error:
// TEXT") and in the log; later failures are not reported again.
void libsh_output_failed(int err);
// The error number of the run's first lost output, 0 when none was lost.
int libsh_output_errno(void);

int libsh_dvar_add(dvar_def *row);
int libsh_rvar_add(rvar_def *row);
int libsh_fvar_add(fvar_def *row);
// The JSON text of the settable variables (freed with os_free).
char *libsh_dvar_dump(void);
// err holds DVAR_ERR_SIZE bytes.
int libsh_dvar_set(const char *name, const char *value, char *err);

// The description of the row of that name, or "get cmd help failed".
const char *libsh_cmd_help_text(const char *name);
// Options "h" on the context's parser: true when -h was given. Other options
// are reported by the parser and ignored; the parser's index then points at
// the first argument.
bool libsh_opt_help(libsh_ctx *ctx, int argc, char **argv);
// libsh_opt_help, and on -h the usage: the synopsis, the description of the
// row of name and the -h line.
bool libsh_usage_asked(libsh_ctx *ctx, int argc, char **argv, const char *synopsis, const char *name);

int libsh_cmd_help(libsh_ctx *ctx, int argc, char **argv);
int libsh_cmd_exit(libsh_ctx *ctx, int argc, char **argv);
int libsh_cmd_echo(libsh_ctx *ctx, int argc, char **argv);
int libsh_cmd_pwd(libsh_ctx *ctx, int argc, char **argv);
// In no command table.
int libsh_cmd_cd(libsh_ctx *ctx, int argc, char **argv);
// 0, or -1 after a message; OLDPWD in the private environment gets the old
// directory.
int libsh_chdir(libsh_ctx *ctx, const char *dir);
