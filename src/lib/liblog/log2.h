// The log sink: every module logs through log2_printf with (context, level
// word, tag, source file, line, function, format, values). The context is
// normally none, the process-wide one, created on first use.
//
// The level word holds the level in its low byte and flags above it. A message
// passes when its level is at or below the context level. The sink builds one
// line (prefix and message), fans it out to the print hooks, the console and
// the log file, syslog and the last-log buffer, and ends the process on a
// crit message (status 1). Every message that passes the level filter also
// goes to the record emitter (libbsv/bsv_log.h).
//
// One mutex per context is held across formatting and every output; a thread
// that logs from inside the sink is dropped, not deadlocked. The thread-name
// registry's mutex is taken while it is held, never the other way round. The
// sink never changes the caller's errno.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "liblog/log_bsv.h"
#include "liblog/log_file.h"
#include "liblog/log_net.h"
#include "libpal/env/mutex.h"
#include "libpal/string/str_buf.h"

// Levels: the low byte of the level word.
constexpr int LOG2_CRIT = 2;
constexpr int LOG2_ERR = 3;
constexpr int LOG2_WARN = 4;
constexpr int LOG2_NOTI = 5;
constexpr int LOG2_INFO = 6;
constexpr int LOG2_DBG = 7;
constexpr int LOG2_VERB = 8;

// Flags of the level word.
constexpr int LOG2_ERRNO = 0x100;        // append the text of the errno at entry
constexpr int LOG2_NOEXIT = 0x200;       // crit that does not end the process
constexpr int LOG2_RECORD = 0x400;       // also a record for the UDP record log
constexpr int LOG2_RECORD_ONLY = 0x800;  // record only, no text output

// Prefix flags of a context.
constexpr uint32_t LOG2_P_TID = 0x01;
constexpr uint32_t LOG2_P_TIME = 0x02;
constexpr uint32_t LOG2_P_FUNC = 0x04;
constexpr uint32_t LOG2_P_FILE = 0x08;
constexpr uint32_t LOG2_P_BASENAME = 0x10;  // with LOG2_P_FILE
constexpr uint32_t LOG2_P_COLOR = 0x20;
constexpr uint32_t LOG2_P_TIME_MS = 0x40;   // only when LOG2_P_TIME is clear
constexpr uint32_t LOG2_P_TNAME = 0x80;
constexpr uint32_t LOG2_P_DEFAULT = 0x27;

#define LOG2_LINE_SIZE 8192
#define LOG2_LLOG_SIZE 1024

inline int log2_level_of(int level_word) { return level_word & 0xff; }

using log2_print_fn = void (*)(int level, const char *tag, const char *line, int len);
using log2_hook_fn = void (*)(int level_word, const char *tag, const char *file, int line, const char *func,
                              int saved_errno, const char *fmt, va_list ap);

struct log2_ctx {
    std::atomic<int> busy;
    std::atomic<uint32_t> owner;  // thread inside the sink, 0 when none
    mutex *lock;
    uint32_t flags;  // prefix flags
    int level;
    uint8_t console_on;
    int console_level;
    uint8_t file_on;
    uint8_t syslog_on;
    log2_print_fn print_hi;  // levels 5 and above
    log2_print_fn print_lo;  // levels up to 4
    log2_hook_fn hook;       // takes over every message
    char llog_buf[LOG2_LLOG_SIZE];
    str_tail llog;
    str_buf *msg;  // message of the current call, without the line prefix
    ::log_file log_file;
    ::log_net log_net;
    log2_ctx *self;
    ::log_bsv_udp log_bsv;  // the UDP record log
};

// Configuration state: 1 after a context was created, 2 after the process-wide
// context was configured.
extern std::atomic<uint8_t> g_log2_conf_state;

// The log's own trace of its configuration and output failures: written to
// standard error only while the debug flag is set (it is never cleared).
extern std::atomic<bool> g_log_dbg;
int log_dbg_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

int log2_printf(log2_ctx *ctx, int level_word, const char *tag, const char *file, int line, const char *func,
                const char *fmt, ...) __attribute__((format(printf, 7, 8)));
int log2_vprintf(log2_ctx *ctx, int level_word, const char *tag, const char *file, int line, const char *func,
                 const char *fmt, va_list ap);
// The text is used unformatted; the full hook is not consulted.
int log2_puts(log2_ctx *ctx, int level_word, const char *tag, const char *file, int line, const char *func,
              const char *text);
// len -1: the length of data as a text.
int log2_puts_hex(log2_ctx *ctx, int level_word, const char *tag, const char *file, int line, const char *func,
                  const void *data, int len, const char *text);
int log2_printf_hex(log2_ctx *ctx, int level_word, const char *tag, const char *file, int line, const char *func,
                    const void *data, int len, const char *fmt, ...) __attribute__((format(printf, 9, 10)));
int log2_hexdump(log2_ctx *ctx, int level_word, const char *tag, const char *file, int line, const char *func,
                 const void *data, int len);
int log2_hexdump_stderr(log2_ctx *ctx, const void *data, int len);
// The fan-out step; len -1 is the length of the line.
void log2_output(log2_ctx *ctx, int level_word, const char *tag, const char *line, int len, const char *msg);

log2_ctx *log2_new(void);
log2_ctx *log2_get_ctx(log2_ctx *ctx);
// 0; 1 when the process-wide log was already shut down.
int log2_exit(log2_ctx *ctx);
void log2_set_hook(log2_ctx *ctx, log2_hook_fn hook);
void log2_forward(int level_word, const char *tag, const char *file, int line, const char *func, int saved_errno,
                  const char *fmt, ...) __attribute__((format(printf, 7, 8)));
void log2_vforward(int level_word, const char *tag, const char *file, int line, const char *func, int saved_errno,
                   const char *fmt, va_list ap);
// Names the calling thread in the thread-name registry; none forgets its name.
// 0, or -1 when the registry is not ready.
int log2_set_thread_name(const char *name);
int log2_busy(log2_ctx *ctx);
const char *log2_get_llog(log2_ctx *ctx);

// The usual call: the process-wide context, this place in the source.
#define LOG2(level_word, tag, ...) \
    log2_printf(nullptr, (level_word), (tag), __FILE__, __LINE__, __func__, __VA_ARGS__)
