/*
 * Sets up and tears down the shell's shared state, flushes its output, and implements the help,
 * exit, echo, pwd and cd commands. libsh_init fills g_libsh with the prompt, the private
 * environment, the aliases and the variable registries; libsh_exit releases them and allows a
 * later set-up. Commands write through the function pointers of their context rather than straight
 * to standard output. Write failures are gathered in g_libsh, where the first one is kept for
 * libsh_output_errno.
 */
#include "libsh/libsh.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "liblog/log_conf.h"
#include "libpal/comm/posix/verror2.h"
#include "libpal/env/log2_entry.h"
#include "libpal/env/malloc.h"
#include "libpal/env/pl_check.h"
#include "libpal/os/os_chdir.h"
#include "libpal/string/str_buf.h"
#include "libpal/string/str_escape.h"
#include "libpal/string/str_safe.h"
#include "libpal/tframe/app.h"
#include "libpal/vfile/kxopen.h"
#include "libsh/alias.h"
#include "libsh/envv.h"
#include "libsh/libsh_call.h"
#include "libsh/libsh_comp.h"
#include "libsh/libsh_show.h"
#include "lined/lined.h"

libsh_state g_libsh;

namespace {

constexpr size_t k_path_size = 4096;

// A registry that cannot be made ends the process (crit).
template <typename T>
T *registry_or_die(T *m)
{
    if (!m)
        LOG2(LOG2_CRIT, "mish", "malloc failed\n");
    return m;
}

// Tables end with a row whose name is null; a null table counts as empty.
int count_rows(const libsh_cmd *table)
{
    int n = 0;
    while (table && table[n].name)
        n++;
    return n;
}

void print_rows(libsh_ctx *ctx, const libsh_cmd *table)
{
    for (const libsh_cmd *row = table; row && row->name; row++)
        ctx->printf_fn(ctx->channel, "%-10s\t%s\n", row->name, row->desc);
}

// The text of one echo argument with its escapes read; *newline is cleared
// by "\c".
void echo_unescape(str_buf *out, const char *arg, bool *newline)
{
    const char *p = arg;
    while (*p) {
        // A backslash that ends the argument has nothing to escape and is kept as text.
        if (p[0] != '\\' || !p[1]) {
            str_buf_addc(out, *p++);
            continue;
        }
        p++;
        // Only the final newline is dropped and the scan goes on, so "a\cb" prints "ab" without a
        // line end.
        if (*p == 'c') {
            *newline = false;
            p++;
            continue;
        }
        int c = str_unescape_oct_chr(&p);
        // The text is later written as a zero-terminated string, so a zero byte would cut off the
        // rest and is left out.
        if (c)
            str_buf_addc(out, c);
    }
}

// 1 for an argument made only of echo's option letters after its '-'.
bool echo_is_opt(const char *arg)
{
    // strspn counts the leading option letters, and the argument qualifies when they reach its
    // end: "-ne" does, while "-nx" and a lone "-" are printed as text.
    return arg[0] == '-' && arg[1] && arg[1 + strspn(arg + 1, "neEh")] == 0;
}

}  // namespace

// The flag is set before the work starts, so a second call, or libsh_init_lazy during the set-up,
// returns at once. A null setup leaves the prompt as it is, whereas a setup without a prompt
// selects ">".
int libsh_init(const libsh_setup *setup)
{
    LOG2(LOG2_VERB, "mish", "==>\n");
    if (g_libsh.initialised)
        return 0;
    g_libsh.initialised = 1;
    if (setup) {
        if (setup->prompt)
            str_safecopy(g_libsh.prompt, sizeof g_libsh.prompt, setup->prompt);
        else
            str_safecopy(g_libsh.prompt, sizeof g_libsh.prompt, ">");
    }
    init_envv(environ);
    lined_completion_register(libsh_completion_cb);
    lined_prompt_color_set(0x83);
    alias_init();
    g_libsh.builtin_count = count_rows(g_libsh_builtin_cmds);
    g_libsh.dvars = registry_or_die(dvar_mgr_init());
    // This needs the dvar registry made on the line before, so the two must stay in this order.
    log_level_var_add(g_libsh.dvars);
    g_libsh.rvars = registry_or_die(rvar_mgr_init());
    g_libsh.fvars = registry_or_die(fvar_mgr_init());
    libsh_show_vars_init();
    call_init();
    return 0;
}

// Without a matching libsh_init it does nothing. The registry pointers are cleared after release,
// so a later set-up starts fresh and a repeated call frees nothing twice.
int libsh_exit(void)
{
    LOG2(LOG2_DBG, "mish", "==>\n");
    if (!g_libsh.initialised)
        return 0;
    g_libsh.initialised = 0;
    alias_exit();
    free_envv();
    if (g_libsh.dvars)
        dvar_mgr_exit(g_libsh.dvars);
    if (g_libsh.rvars)
        rvar_mgr_exit(g_libsh.rvars);
    if (g_libsh.fvars)
        fvar_mgr_exit(g_libsh.fvars);
    g_libsh.dvars = nullptr;
    g_libsh.rvars = nullptr;
    g_libsh.fvars = nullptr;
    return 0;
}

void libsh_init_lazy(void)
{
    if (!g_libsh.initialised)
        libsh_init(nullptr);
}

// The table is kept by pointer, so it must outlive its use by the shell and end with a row without
// a name.
int libsh_set_app_cmds(const libsh_cmd *table)
{
    g_libsh.app_cmds = table;
    g_libsh.app_count = count_rows(table);
    return 0;
}

int libsh_set_exit_hook(libsh_exit_hook_fn hook)
{
    g_libsh.exit_hook = hook;
    return 0;
}

int libsh_set_system_hooks(libsh_system_hook_fn pre, libsh_system_hook_fn post)
{
    g_libsh.system_pre = pre;
    g_libsh.system_post = post;
    return 0;
}

// Runs the hook at most once in the process. The mark is set before the call, so a hook that leads
// back here does not start again. Output is flushed first because the hook shuts the platform
// down, and the virtual streams with it.
void libsh_run_exit_hook(void)
{
    if (!g_libsh.exit_hook || g_libsh.exit_hook_ran)
        return;
    g_libsh.exit_hook_ran = 1;
    libsh_flush_std();
    g_libsh.exit_hook();
}

// The virtual streams are flushed before the stdio ones. An error on either standard output is
// recorded and then cleared, so that the next flush does not find the same failure again; errors
// on the error streams are not recorded.
void libsh_flush_std(void)
{
    // The virtual streams are gone (none) once the platform is shut down.
    if (kx_stdout && (kxfile_flush(kx_stdout) < 0 || kxfile_error(kx_stdout))) {
        libsh_output_failed(kxfile_errno(kx_stdout));
        kxfile_clearerr(kx_stdout);
    }
    if (kx_stderr)
        kxfile_flush(kx_stderr);
    if (fflush(stdout) != 0 || ferror(stdout)) {
        libsh_output_failed(errno);
        clearerr(stdout);
    }
    fflush(stderr);
}

// Only the first failure is reported and kept; later calls return at once. A zero err becomes EIO,
// because a zero output_errno means that nothing has failed.
void libsh_output_failed(int err)
{
    if (g_libsh.output_errno)
        return;
    g_libsh.output_errno = err ? err : EIO;
    const char *name = g_app.app_name ? g_app.app_name : program_invocation_short_name;
    fprintf(stderr, "%s: write error: %s\n", name, os_error_str(g_libsh.output_errno));
    fflush(stderr);
    LOG2(LOG2_ERR, "mish", "write error: %s\n", os_error_str(g_libsh.output_errno));
}

int libsh_output_errno(void) { return g_libsh.output_errno; }

// The registry wrappers from here to libsh_dvar_set hand on the pointers in g_libsh, which are set
// by libsh_init and null again after libsh_exit.
int libsh_dvar_add(dvar_def *row) { return dvar_mgr_add(g_libsh.dvars, row); }

int libsh_rvar_add(rvar_def *row) { return rvar_mgr_add(g_libsh.rvars, row); }

int libsh_fvar_add(fvar_def *row) { return fvar_mgr_add(g_libsh.fvars, row); }

char *libsh_dvar_dump(void) { return dvar_dump_json(g_libsh.dvars); }

int libsh_dvar_set(const char *name, const char *value, char *err)
{
    return dvar_set(g_libsh.dvars, name, value, err);
}

const char *libsh_cmd_help_text(const char *name)
{
    const libsh_cmd *row = name ? libsh_cmd_find(name) : nullptr;
    return row ? row->desc : "get cmd help failed";
}

// For a known command, "help pwd" builds the line "pwd -h", splits it into words and runs the
// command's own handler, so each help text lives with its command. The handler's result is
// dropped. An unknown name falls through to the full list, application commands first.
int libsh_cmd_help(libsh_ctx *ctx, int argc, char **argv)
{
    PL_CHECK("mish", ctx != nullptr, "ctx!=NULL", -1);
    const libsh_cmd *row = argc > 1 ? libsh_cmd_find(argv[1]) : nullptr;
    if (row) {
        char line[LIBSH_LINE_SIZE];
        str_sprintf_s(line, sizeof line, "%s -h", row->name);
        int words_count;
        char **words = libsh_split_words(line, &words_count);
        if (!words)
            return 1;
        row->handler(ctx, words_count, words);
        os_free(words);
        return 0;
    }
    print_rows(ctx, g_libsh.app_cmds);
    print_rows(ctx, g_libsh_builtin_cmds);
    ctx->printf_fn(ctx->channel, "\nFor more information, type 'help command' for each command.\n");
    ctx->printf_fn(ctx->channel, "e.g. help pwd\n");
    return 0;
}

// The end of output is signalled before the hook can shut the platform down. The command does not
// end the process itself; it leaves that to whoever reads exit_flag.
int libsh_cmd_exit(libsh_ctx *ctx, int, char **)
{
    PL_CHECK("mish", ctx != nullptr, "ctx!=NULL", -1);
    ctx->write_end_fn(ctx->channel);
    // The hook shuts the platform down; a pipeline still has to give the
    // standard streams back, so there the loop's end runs it.
    if (!g_libsh.system_running)
        libsh_run_exit_hook();
    ctx->exit_flag = 1;
    return 0;
}

int libsh_cmd_echo(libsh_ctx *ctx, int argc, char **argv)
{
    PL_CHECK("mish", ctx != nullptr, "ctx!=NULL", -1);
    bool newline = true;
    bool escapes = false;
    int i = 1;
    for (; i < argc && echo_is_opt(argv[i]); i++) {
        // Letters are handled from left to right across all options, so the last of 'e' and 'E'
        // wins: "-e -E" and "-eE" both leave escapes off.
        for (const char *p = argv[i] + 1; *p; p++) {
            switch (*p) {
            case 'n':
                newline = false;
                break;
            case 'e':
                escapes = true;
                break;
            case 'E':
                escapes = false;
                break;
            default:
                ctx->printf_fn(ctx->channel, "echo [opt] [string|var]...\n%s\n\t-h Display this help\n",
                               libsh_cmd_help_text("echo"));
                return 1;
            }
        }
    }
    // The whole line is gathered first and handed to the channel in one write.
    str_buf *out = str_buf_new();
    if (!out)
        return -1;
    // first marks where the operands begin, so a blank is put between them but not before the
    // first.
    for (int first = i; i < argc; i++) {
        if (i > first)
            str_buf_addc(out, ' ');
        if (escapes)
            echo_unescape(out, argv[i], &newline);
        else
            str_buf_adds(out, argv[i]);
    }
    if (newline)
        str_buf_addc(out, '\n');
    char *text = str_buf_detach2(out);
    if (!text)
        return -1;
    ctx->write_fn(ctx->channel, text);
    os_free(text);
    return 0;
}

bool libsh_opt_help(libsh_ctx *ctx, int argc, char **argv)
{
    int opt;
    while ((opt = getopt_r(&ctx->opt, argc, argv, "h")) != -1)
        if (opt == 'h')
            return true;
    return false;
}

// A true result means that the usage has been printed and the command should return without doing
// its work.
bool libsh_usage_asked(libsh_ctx *ctx, int argc, char **argv, const char *synopsis, const char *name)
{
    if (!libsh_opt_help(ctx, argc, argv))
        return false;
    ctx->printf_fn(ctx->channel, "%s\n%s\n\t-h Display this help\n", synopsis, libsh_cmd_help_text(name));
    return true;
}

int libsh_cmd_pwd(libsh_ctx *ctx, int argc, char **argv)
{
    PL_CHECK("mish", ctx != nullptr, "ctx!=NULL", -1);
    if (libsh_usage_asked(ctx, argc, argv, "pwd", "pwd"))
        return 0;
    char dir[k_path_size];
    if (!os_getcwd(dir, sizeof dir)) {
        ctx->printf_fn(ctx->channel, "os_getcwd err: [%s]\n", os_last_error_str());
        return -1;
    }
    ctx->printf_fn(ctx->channel, "%s\n", dir);
    return 0;
}

int libsh_cmd_cd(libsh_ctx *ctx, int argc, char **argv)
{
    PL_CHECK("mish", ctx != nullptr, "ctx!=NULL", -1);
    if (libsh_usage_asked(ctx, argc, argv, "cd [directory]", "cd"))
        return 0;
    // Stays empty when HOME is not set, and libsh_chdir then gets an empty name.
    char home[k_path_size] = "";
    const char *h = envv_get("HOME");
    if (h)
        str_safecopy(home, sizeof home, h);
    // The option parser takes "--" as the end of the options; here it is the
    // argument that names the home directory.
    int first = ctx->opt.optind;
    // For "cd --" the parser stops with optind at 2; stepping back to 1 leaves one argument, "--",
    // which is replaced by the home directory below.
    if (first > 1 && strcmp(argv[first - 1], "--") == 0)
        first--;
    int nargs = argc - first;
    if (nargs <= 0) {
        libsh_chdir(ctx, home);
        return 0;
    }
    if (nargs > 1) {
        ctx->printf_fn(ctx->channel, "cd: too many arguments\n");
        return -1;
    }
    const char *dir = argv[first];
    if (strcmp(dir, "--") == 0) {
        dir = home;
    } else if (strcmp(dir, "-") == 0) {
        const char *old = envv_get("OLDPWD");
        // Without an OLDPWD entry, "cd -" passes on an empty name instead of a null one, which
        // libsh_chdir would reject.
        dir = old ? old : "";
    }
    return libsh_chdir(ctx, dir);
}

int libsh_chdir(libsh_ctx *ctx, const char *dir)
{
    PL_CHECK("mish", ctx != nullptr && dir != nullptr, "ctx!=NULL && dir!=NULL", -1);
    // The current directory has to be read before the change, as it cannot be found out
    // afterwards.
    char old[k_path_size];
    if (!os_getcwd(old, sizeof old)) {
        ctx->printf_fn(ctx->channel, "getcwd err: [%s]\n", os_last_error_str());
        return -1;
    }
    if (os_chdir(dir) != 0) {
        ctx->printf_fn(ctx->channel, "cd: %s err: [%s]\n", dir, os_last_error_str());
        return -1;
    }
    // Stored only after a successful change, so a failed cd keeps the target of "cd -". For "cd -"
    // dir points into the very entry replaced here, so it must not be read after this call.
    envv_set("OLDPWD", old);
    return 0;
}
