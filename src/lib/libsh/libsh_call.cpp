/*
 * Lets a command line run registered functions by name. The rows are registered through
 * libsh_fvar_add; libsh_cmd_call then looks a name up in g_libsh.fvars and hands the context on as
 * an untyped pointer, which end_output casts back. Functions that may not return finish their
 * output before they act, and the thread tests do not wait for their threads.
 */
#include "libsh/libsh_call.h"

#include <cstdlib>
#include <cstring>

#include "libpal/env/log2_entry.h"
#include "libpal/env/malloc.h"
#include "libpal/env/pl_check.h"
#include "libpal/os/os_thread.h"
#include "libsh/libsh.h"

namespace {

constexpr int k_stack_size = 262144;  // the threads' default stack
// Leaves 262144 - 221184 = 40960 bytes of the default stack for everything else on the thread, so
// raising it eats into that margin.
constexpr int k_stack_use = 221184;   // what stack_over puts on it

fvar_def g_call_rows[] = {
    {"kill", "Execute exit() to exit the process", fvar_kill_func},
    {"null", "null memory access exception", fvar_null_func},
    {"thread_except", "Thread exception handling test", fvar_thread_panic_func},
    {"stack_over", "Test thread stack exceeded limit", fvar_stack_over_func},
    {"tlog", "Test All log level output", fvar_tlog_func},
};

// Read at run time, so the compiler cannot turn the access into a trap.
int *volatile g_null_address;

// Sends the end mark and flushes while the process still can. The dispatcher does this only after
// a handler returns, which is too late for a function that exits or crashes.
void end_output(void *sh)
{
    auto *ctx = static_cast<libsh_ctx *>(sh);
    if (ctx)
        ctx->write_end_fn(ctx->channel);
    libsh_flush_std();
}

// A write through a null pointer: the crash handler takes it from here. The
// sanitizers are kept out so that the handler sees the plain fault.
__attribute__((noinline, no_sanitize("address", "undefined"))) void null_write(void)
{
    *g_null_address = 0;
}

// Kept out of line so that the large array belongs to this frame alone and stack_over_thread can
// log before the stack is taken.
__attribute__((noinline)) void use_stack(void)
{
    volatile char area[k_stack_use];
    memset(const_cast<char *>(area), 1, sizeof area);
    area[sizeof area - 1] = area[0];
}

int panic_thread(void *)
{
    LOG2(LOG2_DBG, "mish", "==>\n");
    null_write();
    return 0;
}

int stack_over_thread(void *)
{
    LOG2(LOG2_DBG, "mish", "stack_size=%d n_size=%d\n", k_stack_size, k_stack_use);
    use_stack();
    LOG2(LOG2_DBG, "mish", "<==\n");
    return 0;
}

// Starts a detached thread; a failure is logged by the thread layer.
void start_detached(const char *name, os_thread_fn body)
{
    os_thread *t = os_thread_init2(name, body, nullptr, 0, nullptr);
    if (t)
        os_thread_exit(t);
}

}  // namespace

int call_init(void)
{
    int rc = 0;
    for (fvar_def &row : g_call_rows)
        if (libsh_fvar_add(&row) != 0)
            rc = -1;
    return rc;
}

int libsh_cmd_call(libsh_ctx *ctx, int argc, char **argv)
{
    PL_CHECK("mish", ctx != nullptr, "ctx!=NULL", -1);
    if (argc < 2) {
        char *list = fvar_list(g_libsh.fvars, "call");
        ctx->printf_fn(ctx->channel, "%s\n%s", libsh_cmd_help_text("call"), list ? list : "");
        os_free(list);
        return -1;
    }
    // The negative result also makes libsh_exec_line drop the rest of the line: "call nosuch; pwd"
    // does not run pwd.
    if (!fvar_exists(g_libsh.fvars, argv[1])) {
        ctx->printf_fn(ctx->channel, "error: The call func '%s' does not exist\n", argv[1]);
        return LIBSH_ERR_NO_CMD;
    }
    // The function sees its own name as argv[0]: for "call tlog a", argc 3 becomes 2 and the words
    // are "tlog" and "a".
    return fvar_call(g_libsh.fvars, argv[1], ctx, argc - 1, argv + 1);
}

void libsh_call_complete(libsh_complete_args *args) { libsh_complete_list(args, 1, fvar_names(g_libsh.fvars)); }

int fvar_kill_func(void *sh, int, char **)
{
    LOG2(LOG2_WARN, "mish", "user req exit!!\n");
    end_output(sh);
    exit(0);
}

int fvar_null_func(void *sh, int, char **)
{
    LOG2(LOG2_WARN, "mish", "user req null=0 !!\n");
    end_output(sh);
    null_write();
    return 0;
}

int fvar_thread_panic_func(void *sh, int, char **)
{
    LOG2(LOG2_WARN, "mish", "test thread_panic\n");
    end_output(sh);
    // The command returns 0 whether or not the thread could be started.
    start_detached("panic_thread", panic_thread);
    return 0;
}

int fvar_stack_over_func(void *sh, int, char **)
{
    LOG2(LOG2_WARN, "mish", "stack_over pass!\n");
    end_output(sh);
    start_detached("stack_over", stack_over_thread);
    return 0;
}

int fvar_tlog_func(void *sh, int, char **)
{
    LOG2(LOG2_VERB, "mish", "log_verb\n");
    LOG2(LOG2_DBG, "mish", "log_debug\n");
    LOG2(LOG2_INFO, "mish", "log_info\n");
    LOG2(LOG2_NOTI, "mish", "log_notice\n");
    LOG2(LOG2_WARN, "mish", "log_warn\n");
    LOG2(LOG2_ERR, "mish", "log_error\n");
    LOG2(LOG2_CRIT | LOG2_NOEXIT, "mish", "log_crit2\n");
    end_output(sh);
    return 0;
}
