#include "libsh/libsh_system.h"

#include <cstdio>
#include <cstring>

#include "libpal/env/log2_entry.h"
#include "libpal/env/malloc.h"
#include "libpal/env/pl_check.h"
#include "libpal/os/os_file2.h"
#include "libpal/os/os_file_flag.h"
#include "libpal/os/posix/os_popen.h"
#include "libpal/string/str_cmdline.h"
#include "libpal/string/str_io.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tools.h"
#include "libpal/vfile/kxfile.h"
#include "libpal/vfile/kxopen.h"
#include "libsh/libsh.h"

namespace {

constexpr size_t k_word_size = 256;

// The memory ends of one in-process run: standard input reads from in,
// standard output and error write into out and err.
struct pipe_ends {
    str_reader *in = nullptr;
    str_writer *out = nullptr;
    str_writer *err = nullptr;
    ~pipe_ends()
    {
        if (in)
            str_reader_free(in);
        if (out)
            str_writer_free(out);
        if (err)
            str_writer_free(err);
    }
};

ssize_t ends_read(intptr_t h, void *buf, size_t len)
{
    return str_reader_read(reinterpret_cast<str_reader *>(h), buf, len);
}

ssize_t ends_write(intptr_t h, const void *buf, size_t len)
{
    return str_writer_write(reinterpret_cast<str_writer *>(h), buf, len);
}

bool std_objects_ready(void) { return os_vfd_std(0) && os_vfd_std(1) && os_vfd_std(2); }

void redirect_std(pipe_ends &ends)
{
    os_file_set_std_fd_proc(os_vfd_std(0), reinterpret_cast<intptr_t>(ends.in), ends_read, nullptr);
    os_file_set_std_fd_proc(os_vfd_std(1), reinterpret_cast<intptr_t>(ends.out), nullptr, ends_write);
    os_file_set_std_fd_proc(os_vfd_std(2), reinterpret_cast<intptr_t>(ends.err), nullptr, ends_write);
}

// The standard objects get their own descriptors back; what standard input
// still buffers of the run is dropped, its end-of-file and error cleared.
void restore_std(void)
{
    os_vfd_set_std_procs();
    kxfile_init_std_env();
    kxfile_clearerr(kx_stdin);
}

void flush_vstd(void)
{
    kxfile_flush(kx_stdout);
    kxfile_flush(kx_stderr);
}

// Hands the writer's bytes to *text (none when empty) and their count.
void hand_over(str_writer *w, char **text, size_t *len)
{
    size_t n = w->len;
    char *data = nullptr;
    str_writer_detach(w, &data);
    if (text)
        *text = data;
    else
        os_free(data);
    if (len)
        *len = data ? n : 0;
}

void set_none(char **text, size_t *len)
{
    if (text)
        *text = nullptr;
    if (len)
        *len = 0;
}

// Writes a captured text to a C stream and frees it.
void put_text(FILE *f, char *text, size_t len)
{
    if (!text)
        return;
    if (fwrite(text, 1, len, f) != len)
        LOG2(LOG2_ERR | LOG2_ERRNO, "mish", "write of %zu bytes error: ", len);
    fflush(f);
    os_free(text);
}

// Marks the run for exit and for a nested run, for as long as it lasts.
struct running_guard {
    running_guard() { g_libsh.system_running = 1; }
    ~running_guard() { g_libsh.system_running = 0; }
    running_guard(const running_guard &) = delete;
    running_guard &operator=(const running_guard &) = delete;
};

}  // namespace

int libsh_system3(libsh_ctx *ctx, const char *text, const char *input, char **out, char **err, size_t *out_len,
                  size_t *err_len)
{
    PL_CHECK("mish", text != nullptr, "text!=NULL", -1);
    set_none(out, out_len);
    set_none(err, err_len);
    if (g_libsh.system_running) {
        LOG2(LOG2_ERR, "mish", "pipeline [%s] inside a pipeline: not run\n", text);
        return -1;
    }
    libsh_piece_list stages;
    if (str_split_esape(text, "|", "\"'", &stages.vec) < 0) {
        LOG2(LOG2_ERR, "mish", "synatx error");
        return -1;
    }
    if (!std_objects_ready()) {
        LOG2(LOG2_ERR, "mish", "no standard streams to redirect\n");
        return -1;
    }
    net_channel nc{};
    libsh_ctx console{};
    if (!ctx) {
        libsh_console_ctx_init(&console, &nc);
        ctx = &console;
    }
    pipe_ends ends;
    if (!input)
        input = "";
    ends.in = str_reader_new(input, strlen(input));
    ends.out = str_writer_new();
    ends.err = str_writer_new();
    if (!ends.in || !ends.out || !ends.err) {
        LOG2(LOG2_ERR, "mish", "out of memory\n");
        return -1;
    }
    libsh_flush_std();  // what came before belongs to the real streams
    running_guard running;
    if (g_libsh.system_pre)
        g_libsh.system_pre();
    int rc = 0;
    for (uint32_t i = 0; i < stages.vec.count; i++) {
        char *stage = str_trim(stages.vec.items[i]);
        char word[k_word_size];
        str_get_first_word(stage, word, sizeof word);
        if (!libsh_cmd_func(word)) {
            LOG2(LOG2_ERR, "mish", "func=[%s] not imp!", word);
            rc = -1;
            break;
        }
        if (i == 0) {
            redirect_std(ends);
        } else {
            str_reader_set(ends.in, ends.out);
            str_writer_clear(ends.err);
        }
        kxfile_init_std_env();
        rc = exec_command2(ctx, stage);
        flush_vstd();
        if (rc != 0 || i + 1 == stages.vec.count) {
            hand_over(ends.out, out, out_len);
            hand_over(ends.err, err, err_len);
            break;
        }
    }
    restore_std();
    if (g_libsh.system_post)
        g_libsh.system_post();
    return rc;
}

int libsh_system2_cmd(const char *text, char *buf, size_t size)
{
    PL_CHECK("mish", text != nullptr && buf != nullptr && size > 0, "text!=NULL && buf!=NULL", -1);
    buf[0] = 0;
    libsh_piece_list stages;
    if (str_split_esape(text, "|", "\"'", &stages.vec) < 0)
        return -1;
    for (uint32_t i = 0; i < stages.vec.count; i++) {
        char *stage = str_trim(stages.vec.items[i]);
        char word[k_word_size];
        str_get_first_word(stage, word, sizeof word);
        const char *prefix = libsh_cmd_func(word) ? "kxsh " : "";
        if (strcat_printf(buf, size, "%s%s |", prefix, stage) < 0) {
            buf[0] = 0;
            return -1;
        }
    }
    str_del_suffix(buf, "|");
    return 0;
}

int libsh_system2(const char *text, char **out, char **err, size_t *out_len, size_t *err_len)
{
    PL_CHECK("mish", text != nullptr, "text!=NULL", -1);
    set_none(out, out_len);
    set_none(err, err_len);
    char cmd[LIBSH_LINE_SIZE];
    if (libsh_system2_cmd(text, cmd, sizeof cmd) < 0) {
        LOG2(LOG2_ERR, "mish", "synatx error");
        return -1;
    }
    LOG2(LOG2_DBG, "mish", "cmd=[%s]\n", cmd);
    libsh_flush_std();
    return os_popen_run_len(cmd, OS_POPEN_SHELL, out, out_len, err, err_len);
}

namespace {

void pipeline_usage(libsh_ctx *ctx, const char *name)
{
    ctx->printf_fn(ctx->channel, "system2 \"cmd|cmd2|cmd3\"\n%s\n-h: Display this help\n", libsh_cmd_help_text(name));
}

// system2 and system3: options "h", the pipeline text from the first
// argument, the captured texts written to the process's standard streams.
int pipeline_cmd(libsh_ctx *ctx, int argc, char **argv, bool in_process)
{
    PL_CHECK("mish", ctx != nullptr, "ctx!=NULL", -1);
    void (*usage)(libsh_ctx *) = in_process ? libsh_system3_usage : libsh_system2_usage;
    if (libsh_opt_help(ctx, argc, argv)) {
        usage(ctx);
        return 0;
    }
    if (ctx->opt.optind >= argc) {
        usage(ctx);
        return 1;
    }
    const char *text = argv[ctx->opt.optind];
    char *out, *err;
    size_t out_len, err_len;
    int rc = in_process ? libsh_system3(ctx, text, nullptr, &out, &err, &out_len, &err_len)
                        : libsh_system2(text, &out, &err, &out_len, &err_len);
    put_text(stdout, out, out_len);
    put_text(stderr, err, err_len);
    return rc;
}

}  // namespace

void libsh_system2_usage(libsh_ctx *ctx) { pipeline_usage(ctx, "system2"); }

void libsh_system3_usage(libsh_ctx *ctx) { pipeline_usage(ctx, "system3"); }

int libsh_cmd_system2(libsh_ctx *ctx, int argc, char **argv) { return pipeline_cmd(ctx, argc, argv, false); }

int libsh_cmd_system3(libsh_ctx *ctx, int argc, char **argv) { return pipeline_cmd(ctx, argc, argv, true); }
