#include "libsh/libsh_env.h"

#include <cstring>

#include "libpal/comm/posix/verror2.h"
#include "libpal/env/log2_entry.h"
#include "libpal/env/pl_check.h"
#include "libpal/os/os_opt.h"
#include "libsh/envv.h"
#include "libsh/libsh.h"

namespace {

// Closes the file on every way out.
struct file_guard {
    FILE *f;
    ~file_guard() { fclose(f); }
};

// Counts one nested source run for as long as it lasts.
struct depth_guard {
    depth_guard() { g_libsh.source_depth++; }
    ~depth_guard() { g_libsh.source_depth--; }
    depth_guard(const depth_guard &) = delete;
    depth_guard &operator=(const depth_guard &) = delete;
};

bool is_blank(const char *text) { return text[strspn(text, " \t\r\n\f\v")] == 0; }

}  // namespace

int libsh_cmd_env(libsh_ctx *ctx, int, char **)
{
    PL_CHECK("mish", ctx != nullptr, "ctx!=NULL", -1);
    for (char **p = envv; p && *p; p++)
        ctx->printf_fn(ctx->channel, "%s\n", *p);
    return 0;
}

int libsh_cmd_unset(libsh_ctx *ctx, int argc, char **argv)
{
    PL_CHECK("mish", ctx != nullptr, "ctx!=NULL", -1);
    if (libsh_usage_asked(ctx, argc, argv, "unset [var ...]", "unset"))
        return 0;
    int first = ctx->opt.optind;
    if (first >= argc) {
        ctx->printf_fn(ctx->channel, "unsetenv: Too few arguments\n");
        return -1;
    }
    for (int i = first; i < argc; i++)
        envv_del(argv[i]);
    return 0;
}

void libsh_source_usage(libsh_ctx *ctx)
{
    ctx->printf_fn(ctx->channel, "source [opt] [file]...\n%s\n-h: Display this help\n",
                   libsh_cmd_help_text("source"));
}

int libsh_cmd_source(libsh_ctx *ctx, int argc, char **argv)
{
    PL_CHECK("mish", ctx != nullptr, "ctx!=NULL", -1);
    if (libsh_opt_help(ctx, argc, argv)) {
        libsh_source_usage(ctx);
        return 0;
    }
    // Every line of a file resets the context's parser: keep our place.
    int first = ctx->opt.optind;
    if (first >= argc) {
        libsh_source_usage(ctx);
        return 1;
    }
    for (int i = first; i < argc; i++) {
        int rc = libsh_source_file(ctx, argv[i]);
        if (rc != 0)
            return rc;
        if (ctx->exit_flag)
            break;
    }
    return 0;
}

int libsh_source_read_line(FILE *f, char *buf, bool *too_long)
{
    *too_long = false;
    size_t len = 0;
    bool any = false, cut = false;
    int c;
    while ((c = getc_unlocked(f)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        if (c == 0)
            cut = true;
        if (cut)
            continue;
        if (len < (size_t)LIBSH_LINE_SIZE - 1)
            buf[len++] = (char)c;
        else
            *too_long = true;
    }
    buf[len] = 0;
    return any ? (int)len : -1;
}

int libsh_source_file(libsh_ctx *ctx, const char *path)
{
    PL_CHECK("mish", ctx != nullptr && path != nullptr, "ctx!=NULL && path!=NULL", -1);
    if (g_libsh.source_depth >= LIBSH_SOURCE_DEPTH_MAX) {
        ctx->printf_fn(ctx->channel, "source: [%s] nested deeper than %d files\n", path, LIBSH_SOURCE_DEPTH_MAX);
        return -1;
    }
    FILE *f = os_fopen(path, "r");
    if (!f) {
        ctx->printf_fn(ctx->channel, "open:[%s] error:%s\n", path, os_last_error_str());
        return -1;
    }
    file_guard guard{f};
    depth_guard depth;
    char line[LIBSH_LINE_SIZE];
    bool started = false;  // blank lines before the first other line do nothing
    bool too_long;
    for (int no = 1; libsh_source_read_line(f, line, &too_long) >= 0; no++) {
        if (too_long) {
            LOG2(LOG2_ERR, "mish", "[%s] line %d longer than %d bytes: not run\n", path, no, LIBSH_LINE_SIZE - 1);
            ctx->printf_fn(ctx->channel, "source: [%s] line %d too long\n", path, no);
            continue;
        }
        if (!started && is_blank(line))
            continue;
        started = true;
        libsh_exec_line(ctx, line);
        if (ctx->exit_flag)
            return 0;
    }
    if (ferror(f)) {
        ctx->printf_fn(ctx->channel, "read:[%s] error:%s\n", path, os_last_error_str());
        return -1;
    }
    return 0;
}
