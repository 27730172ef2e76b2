#include "libsh/libsh_show.h"

#include <bit>
#include <cstring>

#include "liblog/log2.h"
#include "liblog/log_conf.h"
#include "libpal/env/malloc.h"
#include "libpal/env/os_clock.h"
#include "libpal/env/pl_check.h"
#include "libpal/os/os_mac.h"
#include "libpal/os/posix/os_info.h"
#include "libpal/os/posix/os_system.h"
#include "libpal/string/str_buf.h"
#include "libpal/string/str_quote.h"
#include "libpal/string/str_size.h"
#include "libpal/tframe/app.h"
#include "libsh/libsh.h"

namespace {

constexpr size_t k_quote_size = 4096;
constexpr size_t k_duration_size = 64;

rvar_def g_show_rows[] = {
    {"info", "View program running global info", libsh_show_info},
    {"memory", "View program memory stats", libsh_show_memory},
    {"llog", "show last log", libsh_show_llog},
    {"dvar", "View program Dynamic variable", libsh_show_dvar},
};

const char *or_empty(const char *text) { return text ? text : ""; }

// "NAME=%s\n" with the duration text of secs in single quotes when needed.
void add_duration(str_buf *sb, const char *name, double secs)
{
    char d[k_duration_size], q[k_quote_size];
    str_buf_printf(sb, "%s=%s\n", name, str_quote_sq(str_duration_str(secs, d, sizeof d), q, sizeof q));
}

void add_quoted(str_buf *sb, const char *name, const char *text)
{
    char q[k_quote_size];
    str_buf_printf(sb, "%s=%s\n", name, str_quote_sq(or_empty(text), q, sizeof q));
}

}  // namespace

int libsh_show_vars_init(void)
{
    int rc = 0;
    for (rvar_def &row : g_show_rows)
        if (libsh_rvar_add(&row) != 0)
            rc = -1;
    return rc;
}

char *libsh_show_info(void)
{
    str_buf *sb = str_buf_new();
    if (!sb)
        return nullptr;
    str_buf_printf(sb, "ver=%s\n", or_empty(g_app.app_ver));
    add_quoted(sb, "ver_date", g_app.app_ver_date);
    add_duration(sb, "start_time", (double)(os_clock_ms() - g_app.start_clock) / 1000.0);
    str_buf_printf(sb, "is_root=%d\n", os_is_root() ? 1 : 0);
    str_buf_printf(sb, "log_level=%s\n", or_empty(log2_get_level_str(nullptr)));
    str_buf_printf(sb, "cpu_endian=%s\n", std::endian::native == std::endian::big ? "big" : "little");
    add_quoted(sb, "os_info", os_info_str());
    str_buf_printf(sb, "hw_info=%s\n", or_empty(os_mac_str()));
    add_duration(sb, "os_start_time", (double)os_clock_ms() / 1000.0);
    return str_buf_detach(sb);
}

char *libsh_show_memory(void) { return os_strdup_empty(); }

char *libsh_show_llog(void)
{
    const char *llog = log2_get_llog(nullptr);
    return llog && llog[0] ? os_strdup(llog) : nullptr;
}

char *libsh_show_dvar(void) { return dvar_dump_str(g_libsh.dvars); }

int libsh_cmd_show(libsh_ctx *ctx, int argc, char **argv)
{
    PL_CHECK("mish", ctx != nullptr, "ctx!=NULL", -1);
    if (argc != 2) {
        char *list = rvar_list(g_libsh.rvars);
        ctx->printf_fn(ctx->channel, "%s\n%s", libsh_cmd_help_text("show"), or_empty(list));
        os_free(list);
        return 0;
    }
    if (!rvar_exists(g_libsh.rvars, argv[1])) {
        ctx->printf_fn(ctx->channel, "error: The show variable '%s' does not exist\n", argv[1]);
        return LIBSH_ERR_NO_CMD;
    }
    char *text = rvar_run(g_libsh.rvars, argv[1]);
    if (!text)
        return 0;
    ctx->write_fn(ctx->channel, text);
    os_free(text);
    return 0;
}

void libsh_set_help(libsh_ctx *ctx)
{
    char *list = dvar_list(g_libsh.dvars);
    ctx->printf_fn(ctx->channel, "%s\n%s", libsh_cmd_help_text("set"), or_empty(list));
    os_free(list);
}

int libsh_cmd_set(libsh_ctx *ctx, int argc, char **argv)
{
    PL_CHECK("mish", ctx != nullptr, "ctx!=NULL", -1);
    if (argc == 3) {
        char err[DVAR_ERR_SIZE] = "";
        int rc = libsh_dvar_set(argv[1], argv[2], err);
        if (rc < 0)
            ctx->printf_fn(ctx->channel, "error: %s\n", err);
        return rc;
    }
    libsh_set_help(ctx);
    return argc == 2 && strcmp(argv[1], "-h") == 0 ? 0 : -1;
}

int libsh_cmd_quit(libsh_ctx *ctx, int, char **)
{
    PL_CHECK("mish", ctx != nullptr, "ctx!=NULL", -1);
    ctx->write_end_fn(ctx->channel);
    ctx->exit_flag = 1;
    return 0;
}

void libsh_show_complete(libsh_complete_args *args) { libsh_complete_list(args, 1, rvar_names(g_libsh.rvars)); }

void libsh_set_complete(libsh_complete_args *args)
{
    // set NAME VALUE: the names, then the allowed values of NAME.
    if (args->count <= 1 || (args->count == 2 && !libsh_complete_blank(args)))
        libsh_complete_list(args, 1, dvar_names(g_libsh.dvars));
    else
        libsh_complete_list(args, 2, dvar_range(g_libsh.dvars, args->words[1]));
}
