/*
 * Takes a command line from text to handler and carries the handler's output back to the channel.
 * libsh_exec_line cuts the line into pieces, exec_command2 resolves alias, assignment and words
 * for each, and libsh_exec_args finds the handler and calls it. The context ties these together:
 * it holds the line to repeat, the exit flag, the option parser and the output callbacks.
 * libsh_exec_argv enters at the last step with words that are already split.
 */
#include "libsh/libsh_ctx.h"

#include <cstdarg>
#include <cerrno>
#include <cstring>

#include "libpal/env/log2_entry.h"
#include "libpal/env/malloc.h"
#include "libpal/env/pl_check.h"
#include "libpal/string/str_cmdline.h"
#include "libpal/string/str_replace.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tools.h"
#include "libpal/string/str_vector.h"
#include "libsh/alias.h"
#include "libsh/envv.h"
#include "libsh/libsh.h"
#include "libsh/libsh_call.h"
#include "libsh/libsh_env.h"
#include "libsh/libsh_show.h"
#include "libsh/libsh_system.h"

const libsh_cmd g_libsh_builtin_cmds[] = {
    {"show", libsh_cmd_show, libsh_show_complete, "Show the status of the program"},
    {"set", libsh_cmd_set, libsh_set_complete, "Set public options"},
    {"call", libsh_cmd_call, libsh_call_complete, "call application commands"},
    {"pwd", libsh_cmd_pwd, nullptr, "Print working directory"},
    {"alias", libsh_cmd_alias, nullptr, "Define or display alias"},
    {"unalias", libsh_cmd_unalias, nullptr, "Delete the alias set by alias"},
    {"unset", libsh_cmd_unset, nullptr, "Cancel environment variable"},
    {"echo", libsh_cmd_echo, nullptr, "Echo the STRING(s) to output"},
    {"env", libsh_cmd_env, nullptr, "Display all variables"},
    {"source", libsh_cmd_source, nullptr, "Exec commands from file"},
    {"system2", libsh_cmd_system2, nullptr, "Execute a shell command"},
    {"system3", libsh_cmd_system3, nullptr, "Execute a quick shell command"},
    {"exit", libsh_cmd_exit, nullptr, "Exit the service program"},
    {"quit", libsh_cmd_quit, nullptr, "Quit the current session"},
    {"help", libsh_cmd_help, nullptr, "Display this text"},
    {"?", libsh_cmd_help, nullptr, "Synonym for `help'"},
    {nullptr, nullptr, nullptr, nullptr},
};

namespace {

constexpr size_t k_word_size = 256;

}  // namespace

char **libsh_split_words(const char *text, int *argc)
{
    // The first parse only measures, the second fills. One block holds the pointers and, behind
    // them, the text, so a single os_free releases both. slots includes the ending null pointer:
    // "echo hi" gives 3 slots and an argc of 2.
    int slots = 0;
    size_t bytes = 0;
    str_cmdline_parse(text, nullptr, nullptr, &slots, &bytes);
    size_t ptrs = (size_t)slots * sizeof(char *);
    auto **argv = static_cast<char **>(os_malloc(ptrs + bytes));
    if (!argv)
        return nullptr;
    str_cmdline_parse(text, argv, reinterpret_cast<char *>(argv) + ptrs, &slots, &bytes);
    *argc = slots - 1;
    return argv;
}

int libsh_exec_line(libsh_ctx *ctx, const char *line)
{
    PL_CHECK("mish", line != nullptr, "line!=NULL", -1);
    char buf[LIBSH_LINE_SIZE];
    if (str_safecopy(buf, sizeof buf, line) != 0) {
        // Forgetting the stored line keeps a following blank line from running an older command in
        // place of the rejected one.
        if (ctx)
            ctx->last_line[0] = 0;
        return -1;
    }
    str_trim(buf);
    if (!buf[0]) {
        if (!ctx || !ctx->last_line[0]) {
            // No piece runs here, so exec_command2 will not send the end mark; a reader waiting
            // for it gets it from this call.
            if (ctx)
                ctx->write_end_fn(ctx->channel);
            return 0;
        }
        str_safecopy(buf, sizeof buf, ctx->last_line);
    }
    libsh_piece_list pieces;
    if (str_split_esape(buf, ";", "\"'", &pieces.vec) < 0) {
        if (ctx)
            ctx->last_line[0] = 0;
        return -1;
    }
    // Stored before the pieces run, because libsh_exec_args clears it for an unknown command;
    // storing it afterwards would bring the bad line back.
    if (ctx)
        str_safecopy(ctx->last_line, sizeof ctx->last_line, buf);
    int rc = 0;
    for (uint32_t i = 0; i < pieces.vec.count; i++) {
        char *piece = str_trim(pieces.vec.items[i]);
        // A comment reaches only to the next separator: "# a; pwd" still runs pwd.
        if (piece[0] == '#') {
            rc = 0;
            continue;
        }
        rc = exec_command2(ctx, piece);
        // A positive status does not stop the line; its value is replaced by the result of the
        // next piece.
        if (rc < 0 || (ctx && ctx->exit_flag))
            break;
    }
    return rc;
}

int exec_command2(libsh_ctx *ctx, const char *piece)
{
    PL_CHECK("mish", piece != nullptr, "piece!=NULL", -1);
    libsh_init_lazy();
    char word[k_word_size];
    str_get_first_word(piece, word, sizeof word);
    const char *cmd = piece;
    char replaced[LIBSH_LINE_SIZE];
    // The replacement is not looked up again, so an alias may begin with its own name without
    // looping. It also comes after the cut at ';', so a ';' in the alias text does not start
    // another command.
    const char *alias = alias_get(word);
    if (alias) {
        str_replace_first_word(piece, alias, replaced, sizeof replaced);
        cmd = replaced;
    }
    if (envv_parse_assign(cmd) == 0)
        return 0;
    int argc;
    char **argv = libsh_split_words(cmd, &argc);
    if (!argv)
        return -1;
    LOG2(LOG2_VERB, "mish", "cmd=[%s] func=[%s]\n", cmd, word);
    int rc = libsh_exec_args(ctx, argc, argv);
    if (ctx)
        ctx->write_end_fn(ctx->channel);
    // The words die here, after the handler has returned, so a handler that needs one for longer
    // must copy it.
    os_free(argv);
    return rc;
}

int libsh_exec_args(libsh_ctx *ctx, int argc, char **argv)
{
    PL_CHECK("mish", argc > 0 && argv != nullptr && argv[0] != nullptr, "argc>0 && argv[0]!=NULL", -1);
    libsh_cmd_fn fn = libsh_cmd_func(argv[0]);
    if (!fn) {
        if (ctx) {
            ctx->printf_fn(ctx->channel, "command not found: [%s]\n", argv[0]);
            ctx->printf_fn(ctx->channel, "Type `help` to learn how to use prompt\n");
            ctx->last_line[0] = 0;
        }
        return LIBSH_ERR_NO_CMD;
    }
    // A handler that runs another command on the same context loses its parser position here, so
    // it must finish reading its own options first.
    if (ctx)
        getopt_state_init(&ctx->opt);
    int rc = fn(ctx, argc, argv);
    // Pushes out what the handler wrote through the standard streams before exec_command2 sends
    // the end mark.
    libsh_flush_std();
    return rc;
}

int libsh_exec_argv(int argc, char **argv)
{
    libsh_init_lazy();
    net_channel nc{};
    libsh_ctx ctx{};
    libsh_console_ctx_init(&ctx, &nc);
    return libsh_exec_args(&ctx, argc, argv);
}

const libsh_cmd *libsh_cmd_find(const char *name)
{
    PL_CHECK("mish", name != nullptr, "name!=NULL", nullptr);
    const libsh_cmd *app = nullptr;
    for (const libsh_cmd *row = g_libsh.app_cmds; row && row->name; row++) {
        if (strcmp(row->name, name) == 0) {
            app = row;
            break;
        }
    }
    // The program's match is only a fallback: a program row named "echo" is found by the first
    // loop, but the built-in row is returned.
    for (const libsh_cmd *row = g_libsh_builtin_cmds; row->name; row++) {
        if (strcmp(row->name, name) == 0)
            return row;
    }
    return app;
}

libsh_cmd_fn libsh_cmd_func(const char *name)
{
    const libsh_cmd *row = libsh_cmd_find(name);
    // A row without a handler gives null as well, so libsh_exec_args reports it as a command not
    // found.
    return row ? row->handler : nullptr;
}

namespace {

// A failed write on the console channel lost output of standard output.
int channel_write(net_channel *nc, const void *data, int n)
{
    int rc = net_write(nc, data, n);
    // errno is passed on at once, before another call can change it. On other channel types the
    // caller learns of the failure from the result alone.
    if (rc < 0 && nc->type == NET_STDIO_TYPE)
        libsh_output_failed(errno);
    return rc;
}

}  // namespace

int libsh_printf(net_channel *nc, const char *fmt, ...)
{
    // Bounds the formatted text; longer output has to go through libsh_write, which has no fixed
    // buffer.
    char text[LIBSH_READ_SIZE];
    va_list ap;
    va_start(ap, fmt);
    os_vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    return libsh_write_imp(nc, text);
}

int libsh_write(net_channel *nc, const char *text) { return libsh_write_imp(nc, text); }

int libsh_write_imp(net_channel *nc, const char *text)
{
    PL_CHECK("mish", nc != nullptr && text != nullptr, "nc!=NULL && text!=NULL", -1);
    // The text grows, so it is converted in a copy and its length is taken afterwards: "a\nb" is 3
    // bytes, "a\r\nb" is 4.
    char *copy = str_replace(text, "\n", "\r\n");
    if (!copy) {
        LOG2(LOG2_DBG, "mish", "str_relace return failed\n");
        return -1;
    }
    str_rtrim(copy);
    int rc = channel_write(nc, copy, (int)strlen(copy));
    os_free(copy);
    return rc;
}

// Length 1 on an empty string sends its terminating NUL. libsh_write_imp could not do this, as it
// measures with strlen and would write 0 bytes.
int libsh_write_end(net_channel *nc) { return channel_write(nc, "", 1); }
