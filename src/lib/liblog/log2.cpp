#include "liblog/log2.h"

#include <pthread.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "libbsv/bsv_channel.h"
#include "libbsv/bsv_log.h"
#include "liblog/log2_ctx.h"
#include "libpal/comm/posix/verror2.h"
#include "libpal/env/malloc.h"
#include "libpal/env/os_proc.h"
#include "libpal/env/tid_name.h"
#include "libpal/memory/hexdump.h"
#include "libpal/os/os_console.h"
#include "libpal/os/os_time_f.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tools.h"

std::atomic<uint8_t> g_log2_conf_state;
std::atomic<bool> g_log_dbg;

namespace {

std::atomic<log2_ctx *> g_log;
std::atomic<bool> g_log_shutdown;
// Set while this thread creates the process-wide context, whose allocations
// may log a failure themselves.
thread_local bool t_creating;
// Set from before this thread takes a context's lock until after it gives it
// up: a signal handler or an output that logs on the same thread is dropped.
thread_local bool t_in_sink;
// Callers inside the sink; log2_exit frees the context once they have left.
std::atomic<int> g_inside;

struct sink_entry {
    sink_entry() { g_inside++; }
    ~sink_entry() { g_inside--; }
    sink_entry(const sink_entry &) = delete;
    sink_entry &operator=(const sink_entry &) = delete;
};

bool is_process_ctx(log2_ctx *ctx) { return !ctx || ctx == g_log.load(); }

// Console colour code of each level (crit 2 .. verb 8).
constexpr int k_level_color[] = {9, 8, 7, 2, 0, 5, 3};

int level_color(uint32_t flags, int level)
{
    if (!(flags & LOG2_P_COLOR) || level < LOG2_CRIT || level > LOG2_VERB)
        return 0;
    return k_level_color[level - LOG2_CRIT];
}

const char *base_name(const char *file)
{
    const char *base = file;
    for (const char *p = file; *p; p++)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    return base;
}

void add_prefix(log2_ctx *c, char *line, uint32_t tid, const char *file, int lineno, const char *func)
{
    uint32_t f = c->flags;
    if (f & (LOG2_P_TIME | LOG2_P_TIME_MS)) {
        char now[64];
        os_time_now_str((f & LOG2_P_TIME) ? 4 : 5, now, sizeof now);
        strcat_printf2(line, LOG2_LINE_SIZE, "%s ", now);
    }
    if (f & LOG2_P_TID)
        strcat_printf2(line, LOG2_LINE_SIZE, "[%u] ", tid);
    if (f & LOG2_P_TNAME) {
        char name[256];
        os_thread_name_get(name, sizeof name);
        strcat_printf2(line, LOG2_LINE_SIZE, "[%s] ", name);
    }
    if (f & LOG2_P_FILE) {
        const char *path = file ? file : "";
        strcat_printf2(line, LOG2_LINE_SIZE, "[%s:%d] ", (f & LOG2_P_BASENAME) ? base_name(path) : path, lineno);
    }
    if ((f & LOG2_P_FUNC) && func) {
        strcat_printf2(line, LOG2_LINE_SIZE, "%s(): ", func);
        str_buf_printf(c->msg, "%s(): ", func);
    }
}

// The process-wide context's filter as one number: its level, or INT_MAX
// when every message must reach the sink (a full hook takes them all; after
// shutdown the sink answers -1). Before the context exists it holds the
// level a new context gets.
std::atomic<int> g_pass_level{LOG2_DBG};

void update_pass_level(const log2_ctx *c)
{
    if (c == g_log.load())
        g_pass_level.store(c->hook ? INT_MAX : c->level, std::memory_order_relaxed);
}

// A message filtered out by its level costs this test and nothing more: the
// entries make it before the sink's frame is set up (a full hook sees every
// message; log2_puts consults none).
inline bool filtered_out(const log2_ctx *ctx, int word, bool puts)
{
    if (!ctx)
        return log2_level_of(word) > g_pass_level.load(std::memory_order_relaxed);
    return (puts || !ctx->hook) && log2_level_of(word) > ctx->level &&
           !g_log_shutdown.load(std::memory_order_relaxed);
}

// The sink behind log2_vprintf (text none: format with ap) and log2_puts
// (text given: used as it stands).
int sink(log2_ctx *ctx, int word, const char *tag, const char *file, int lineno, const char *func, const char *fmt,
         va_list ap, const char *text)
{
    if (t_in_sink)
        return 0;
    sink_entry entry;
    if (g_log_shutdown)
        return -1;
    int saved = errno;
    log2_ctx *c = log2_get_ctx(ctx);
    if (!c)
        return 0;
    if (tag && !*tag)
        tag = "tag";
    if (!text && c->hook) {
        va_list cp;
        va_copy(cp, ap);
        c->hook(word, tag, file, lineno, func, saved, fmt, cp);
        va_end(cp);
        errno = saved;
        return 0;
    }
    if (log2_level_of(word) > c->level)
        return 0;
    uint32_t tid = os_thread_tid();
    // No cancellation point inside may end the thread while it holds the lock.
    int cancel_state;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancel_state);
    t_in_sink = true;
    // A thread inside the thread-name registry may not wait for the log: the
    // log's holder may be waiting for the registry.
    if (os_thread_name_locked()) {
        if (!mutex_trylock(c->lock)) {
            t_in_sink = false;
            pthread_setcancelstate(cancel_state, nullptr);
            return 0;
        }
    } else {
        mutex_lock(c->lock);
    }
    char line[LOG2_LINE_SIZE] = "";
    char msg[LOG2_LINE_SIZE] = "";
    c->busy++;
    c->owner = tid;
    str_buf_clear(c->msg);

    add_prefix(c, line, tid, file, lineno, func);
    if (text) {
        str_safecopy2(msg, sizeof msg, text);
        str_buf_adds(c->msg, text);
    } else {
        // Formatted once; the builder takes the text from the message buffer
        // and formats again only a message too long for it.
        va_list cp;
        va_copy(cp, ap);
        int n = vsnprintf(msg, sizeof msg, fmt, cp);
        va_end(cp);
        if (n >= 0 && (size_t)n < sizeof msg) {
            str_buf_add(c->msg, msg, (size_t)n);
        } else if (n >= 0) {
            va_copy(cp, ap);
            str_buf_vprintf(c->msg, fmt, cp);
            va_end(cp);
        }
    }
    str_safecat2(line, sizeof line, msg);
    if (word & LOG2_ERRNO) {
        char etext[4096];
        os_errno_str(saved, etext, sizeof etext);
        strcat_printf2(line, sizeof line, "%s\n", etext);
        strcat_printf2(msg, sizeof msg, "%s\n", etext);
        str_buf_printf(c->msg, "%s\n", etext);
    }
    bsv_log_write(word, tag, file, lineno, func, msg);
    if (!(word & LOG2_RECORD_ONLY)) {
        str_add_chr_not_exist_tail(line, sizeof line, '\n');
        str_buf_addc_not_exist_tail(c->msg, '\n');
        log2_output(ctx, word, tag, line, -1, str_buf_data(c->msg));
    }

    c->owner = 0;
    c->busy--;
    mutex_unlock(c->lock);
    t_in_sink = false;
    pthread_setcancelstate(cancel_state, nullptr);
    errno = saved;
    return 0;
}

void free_ctx(log2_ctx *c)
{
    log_bsv_udp_close(&c->log_bsv);
    log_net_close(&c->log_net);
    log_file_exit(&c->log_file);
    str_buf_free(c->msg);
    mutex_free(c->lock);
    c->~log2_ctx();
    os_free(c);
}

}  // namespace

log2_ctx *log2_new(void)
{
    void *mem = os_malloc(sizeof(log2_ctx));
    if (!mem)
        return nullptr;
    log2_ctx *c = new (mem) log2_ctx{};
    log_file_init(&c->log_file);
    log_net_init(&c->log_net);
    log_bsv_init(&c->log_bsv);
    c->lock = mutex_malloc();
    c->msg = str_buf_new();
    if (!c->lock || !c->msg) {
        free_ctx(c);
        return nullptr;
    }
    c->flags = LOG2_P_DEFAULT;
    c->level = LOG2_DBG;
    c->console_on = 1;
    c->console_level = LOG2_DBG;
    str_tail_init(&c->llog, c->llog_buf, sizeof c->llog_buf);
    c->self = c;
    // Once the process-wide context is configured the state stays 2, so every
    // later configuration gets a context of its own.
    uint8_t unset = 0;
    g_log2_conf_state.compare_exchange_strong(unset, 1);
    return c;
}

log2_ctx *log2_get_ctx(log2_ctx *ctx)
{
    if (ctx)
        return ctx;
    log2_ctx *c = g_log.load();
    if (c || t_creating || g_log_shutdown)
        return c;
    t_creating = true;
    log2_ctx *made = log2_new();
    t_creating = false;
    if (!made)
        return nullptr;
    if (!g_log.compare_exchange_strong(c, made)) {
        free_ctx(made);
        return c;
    }
    update_pass_level(made);
    return made;
}

int log2_printf(log2_ctx *ctx, int word, const char *tag, const char *file, int line, const char *func,
                const char *fmt, ...)
{
    if (filtered_out(ctx, word, false))
        return 0;
    va_list ap;
    va_start(ap, fmt);
    int r = sink(ctx, word, tag, file, line, func, fmt, ap, nullptr);
    va_end(ap);
    return r;
}

int log2_vprintf(log2_ctx *ctx, int word, const char *tag, const char *file, int line, const char *func,
                 const char *fmt, va_list ap)
{
    if (filtered_out(ctx, word, false))
        return 0;
    return sink(ctx, word, tag, file, line, func, fmt, ap, nullptr);
}

int log2_puts(log2_ctx *ctx, int word, const char *tag, const char *file, int line, const char *func,
              const char *text)
{
    if (filtered_out(ctx, word, true))
        return 0;
    va_list none{};
    return sink(ctx, word, tag, file, line, func, nullptr, none, text ? text : "");
}

void log2_output(log2_ctx *ctx, int word, const char *tag, const char *line, int len, const char *msg)
{
    log2_ctx *c = log2_get_ctx(ctx);
    int level = log2_level_of(word);
    if (!c || level > c->level)
        return;
    if (len < 0)
        len = (int)strlen(line);
    char tagtext[256];
    snprintf(tagtext, sizeof tagtext, "%s", tag ? tag : "");

    if (c->print_hi && c->print_lo)
        (level < LOG2_NOTI ? c->print_lo : c->print_hi)(level, tagtext, line, len);
    if (c->console_on && c->console_level >= level) {
        os_color_fputs(stderr, level_color(c->flags, level), line);
        fflush(stderr);
    }
    if (c->file_on)
        log_file_write(&c->log_file, level, tagtext, msg ? msg : line, msg ? strlen(msg) : (size_t)len);
    if (c->syslog_on)
        log_net_write(&c->log_net, c, level, tagtext, line);
    str_tail_add(&c->llog, line);

    if (level == LOG2_CRIT && !(word & LOG2_NOEXIT))
        exit(1);
}

int log2_puts_hex(log2_ctx *ctx, int word, const char *tag, const char *file, int line, const char *func,
                  const void *data, int len, const char *text)
{
    if (len < 0)
        len = (int)strlen((const char *)data);
    char *dump = hexdump_text(data, (size_t)len);
    int r = log2_printf(ctx, word, tag, file, line, func, "%s%s", text ? text : "", dump ? dump : "");
    os_free(dump);
    return r;
}

int log2_printf_hex(log2_ctx *ctx, int word, const char *tag, const char *file, int line, const char *func,
                    const void *data, int len, const char *fmt, ...)
{
    char text[LOG2_LINE_SIZE];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    return log2_puts_hex(ctx, word, tag, file, line, func, data, len, text);
}

int log2_hexdump(log2_ctx *ctx, int word, const char *tag, const char *file, int line, const char *func,
                 const void *data, int len)
{
    if (len < 0)
        len = (int)strlen((const char *)data);
    char text[256];
    for (size_t off = 0; (off = hexdump_line(data, (size_t)len, off, text, sizeof text)) != 0;)
        log2_puts(ctx, word, tag, file, line, func, text);
    return 0;
}

int log2_hexdump_stderr(log2_ctx *ctx, const void *data, int len)
{
    (void)ctx;
    if (len < 0)
        len = (int)strlen((const char *)data);
    char text[256];
    for (size_t off = 0; (off = hexdump_line(data, (size_t)len, off, text, sizeof text)) != 0;)
        fputs(text, stderr);
    fflush(stderr);
    return 0;
}

int log2_exit(log2_ctx *ctx)
{
    if (!is_process_ctx(ctx)) {
        free_ctx(ctx);
        return 0;
    }
    if (g_log_shutdown.exchange(true))
        return 1;
    g_pass_level.store(INT_MAX);
    log2_ctx *c = g_log.exchange(nullptr);
    bsv_exit();
    os_thread_name_exit();
    // Threads still inside the sink finish their line first; one that never
    // leaves keeps the context alive rather than using freed memory.
    for (int i = 0; i < 1000 && g_inside.load() > 0; i++)
        os_sleep_ms(1);
    if (c && g_inside.load() == 0)
        free_ctx(c);
    return 0;
}

void log2_set_hook(log2_ctx *ctx, log2_hook_fn hook)
{
    if (log2_ctx *c = log2_get_ctx(ctx)) {
        c->hook = hook;
        update_pass_level(c);
    }
}

void log2_ctx_set_level(log2_ctx *ctx, int level)
{
    if (log2_ctx *c = log2_get_ctx(ctx)) {
        c->level = level;
        update_pass_level(c);
    }
}

void log2_vforward(int word, const char *tag, const char *file, int line, const char *func, int saved_errno,
                   const char *fmt, va_list ap)
{
    if (word & LOG2_ERRNO)
        errno = saved_errno;
    log2_vprintf(nullptr, word, tag, file, line, func, fmt, ap);
}

void log2_forward(int word, const char *tag, const char *file, int line, const char *func, int saved_errno,
                  const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    log2_vforward(word, tag, file, line, func, saved_errno, fmt, ap);
    va_end(ap);
}

int log_dbg_printf(const char *fmt, ...)
{
    if (!g_log_dbg)
        return 0;
    char text[4096];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    fputs(text, stderr);
    fflush(stderr);
    return n;
}

int log2_set_thread_name(const char *name) { return name ? os_thread_name_set(name) : os_thread_name_del(); }

int log2_busy(log2_ctx *ctx)
{
    log2_ctx *c = log2_get_ctx(ctx);
    return c ? c->busy.load() : 0;
}

const char *log2_get_llog(log2_ctx *ctx)
{
    log2_ctx *c = log2_get_ctx(ctx);
    return c ? c->llog_buf : "";
}
