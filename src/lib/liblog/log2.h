// The log sink: every module logs through log2_printf with (context, level
// word, tag, source file, line, function, format, values), declared with the
// level word in libpal/env/log2_entry.h. The context is normally none, the
// process-wide one, created on first use; outside liblog/ it is opaque and
// set through the functions here and in log_conf.h.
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

#include <cstdarg>
#include <cstdint>

#include "libpal/env/log2_entry.h"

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

using log2_print_fn = void (*)(int level, const char *tag, const char *line, int len);
using log2_hook_fn = void (*)(int level_word, const char *tag, const char *file, int line, const char *func,
                              int saved_errno, const char *fmt, va_list ap);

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
