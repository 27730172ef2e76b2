#include "libsh/libsh_loop.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "libpal/env/log2_entry.h"
#include "libpal/env/malloc.h"
#include "libpal/env/os_proc.h"
#include "libpal/env/pl_check.h"
#include "libpal/os/os_exe.h"
#include "libpal/os/posix/os_name_pipe.h"
#include "libpal/string/str_kv.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tools.h"
#include "libsh/libsh.h"
#include "lined/lined.h"

namespace {

constexpr int k_channel_timeout_ms = 1000;
constexpr uint32_t k_hint_pause_ms = 300;

const char *mode_name(int mode)
{
    switch (mode) {
    case LIBSH_STDIO_MODE:
        return "STDIO_MODE";
    case LIBSH_NET_MODE:
        return "NET_MODE";
    case LIBSH_PIPE_MODE:
        return "PIPE_MODE";
    default:
        return nullptr;
    }
}

void ctx_set_callbacks(libsh_ctx *ctx, net_channel *nc)
{
    ctx->printf_fn = libsh_printf;
    ctx->write_fn = libsh_write;
    ctx->write_end_fn = libsh_write_end;
    ctx->exit_flag = 0;
    ctx->channel = nc;
}

// The string is used up: the process ends as the -e way ends, with status 1
// when output of the run could not be written.
[[noreturn]] void end_cmd_string(void)
{
    libsh_run_exit_hook();
    libsh_flush_std();
    os_exit(libsh_output_errno() ? 1 : 0);
}

}  // namespace

int libsh_loop(void) { return libsh_loop_mode(LIBSH_STDIO_MODE, 0); }

void libsh_loop_cmds(const char *cmds)
{
    g_libsh.cmd_string = cmds ? cmds : "";
    g_libsh.cmd_next = g_libsh.cmd_string;
    libsh_loop();
    end_cmd_string();
}

int libsh_loop_mode(int mode, intptr_t handle)
{
    libsh_ctx ctx{};
    net_channel nc{};
    if (libsh_loop_ctx_init(&ctx, &nc, mode, handle) < 0)
        return -1;
    return libsh_loop_run(&ctx);
}

int libsh_loop_ctx_init(libsh_ctx *ctx, net_channel *nc, int mode, intptr_t handle)
{
    PL_CHECK("mish", ctx != nullptr && nc != nullptr, "ctx!=NULL && nc!=NULL", -1);
    ctx->mode = mode;
    nc->timeout = k_channel_timeout_ms;
    nc->handle = handle;
    switch (mode) {
    case LIBSH_STDIO_MODE:
        nc->type = NET_STDIO_TYPE;
        if (!g_libsh.cmd_string) {
            os_sleep_ms(k_hint_pause_ms);
            printf("\nType `help` to learn how to use prompt\n");
        }
        break;
    case LIBSH_NET_MODE:
        nc->type = NET_TCP_TYPE;
        break;
    case LIBSH_PIPE_MODE:
        nc->type = NET_PIPE_SRV_TYPE;
        break;
    default:
        LOG2(LOG2_ERR, "mish", "mode=%d invalid\n", mode);
        return -1;
    }
    ctx_set_callbacks(ctx, nc);
    return 0;
}

void libsh_console_ctx_init(libsh_ctx *ctx, net_channel *nc)
{
    ctx->mode = LIBSH_STDIO_MODE;
    nc->type = NET_STDIO_TYPE;
    nc->timeout = k_channel_timeout_ms;
    nc->handle = 0;
    ctx_set_callbacks(ctx, nc);
}

int libsh_loop_run(libsh_ctx *ctx)
{
    PL_CHECK("mish", ctx != nullptr, "ctx!=NULL", -1);
    const char *name = mode_name(ctx->mode);
    if (!name) {
        LOG2(LOG2_ERR, "mish", "mode=%d invalid\n", ctx->mode);
        return -1;
    }
    LOG2(LOG2_VERB, "mish", "%s ==>\n", name);
    return libsh_loop_imp(ctx);
}

int libsh_loop_imp(libsh_ctx *ctx)
{
    char line[LIBSH_READ_SIZE];
    for (;;) {
        memset(line, 0, sizeof line);
        int n;
        if (ctx->mode != LIBSH_STDIO_MODE) {
            n = net_gets(ctx->channel, line, sizeof line);
        } else if (g_libsh.cmd_string) {
            n = libsh_next_cmd_field(&g_libsh.cmd_next, line, sizeof line);
            if (n < 0)
                end_cmd_string();
        } else {
            if (!g_libsh.prompt[0])
                str_safecopy(g_libsh.prompt, sizeof g_libsh.prompt, ">");
            libsh_flush_std();
            n = libsh_readline(g_libsh.prompt, line, sizeof line);
        }
        LOG2(LOG2_VERB, "mish", "ret=%d cmd=[%s]\n", n, line);
        // A pipe whose client has gone reads nothing, at once, for ever.
        if (n < 0 || (n == 0 && ctx->mode == LIBSH_PIPE_MODE)) {
            LOG2(LOG2_VERB, "mish", "gets return failed break\n");
            net_close(ctx->channel);
            return 0;
        }
        if (n == 0)
            continue;
        str_trim(line);
        if (ctx->mode == LIBSH_STDIO_MODE && strcmp(line, "q") == 0)
            str_safecopy(line, sizeof line, "e");
        libsh_exec_line(ctx, line);
        if (ctx->exit_flag) {
            LOG2(LOG2_VERB, "mish", "ctx.exit_flag break\n");
            net_close(ctx->channel);
            return 0;
        }
    }
}

int libsh_readline(const char *prompt, char *buf, int size)
{
    PL_CHECK("mish", prompt != nullptr && buf != nullptr && size > 0, "prompt!=NULL && buf!=NULL && size>0", -1);
    buf[0] = 0;
    libsh_init_lazy();
    if (lined_readline(prompt, buf, size))
        return (int)strlen(buf);
    return lined_eof() ? -1 : 0;
}

int libsh_get_cmd_field(const char *cmds, int index, char *buf, int size)
{
    if (!str_get_field_buf(cmds, ";", index, buf, (size_t)size))
        return -1;
    return (int)strlen(buf);
}

int libsh_next_cmd_field(const char **cursor, char *buf, int size)
{
    const char *at = *cursor;
    if (!at)
        return -1;
    size_t n = strcspn(at, ";");
    *cursor = at[n] ? at + n + 1 : nullptr;
    if (n >= (size_t)size)
        return -1;
    memcpy(buf, at, n);
    buf[n] = 0;
    return (int)n;
}

int libsh_pipe_loop(const char *name)
{
    PL_CHECK("mish", name != nullptr, "name!=NULL", -1);
    LOG2(LOG2_DBG, "mish", "==>\n");
    libsh_pipe_close();
    g_libsh.pipe = os_name_pipe_srv_open(name);
    if (!g_libsh.pipe) {
        LOG2(LOG2_ERR | LOG2_ERRNO, "mish", "os_name_pipe_srv_open [%s] error: ", name);
        return -1;
    }
    int rc = libsh_loop_mode(LIBSH_PIPE_MODE, reinterpret_cast<intptr_t>(g_libsh.pipe));
    LOG2(LOG2_DBG, "mish", "<==\n");
    return rc;
}

int libsh_pipe_close(void)
{
    if (!g_libsh.pipe)
        return 0;
    os_name_pipe_srv_disconnect(g_libsh.pipe);
    os_name_pipe_srv_close(g_libsh.pipe);
    g_libsh.pipe = nullptr;
    return 0;
}
