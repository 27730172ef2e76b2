// The log context record and the log's process-wide state, private to
// liblog/: other code holds a context only as a pointer and changes it
// through log2.h and log_conf.h. The context's mutex guards every field
// below it while a message is written; busy and owner are read before it is
// taken.
#pragma once

#include <atomic>
#include <cstdint>

#include "liblog/log2.h"
#include "liblog/log_bsv.h"
#include "liblog/log_file.h"
#include "liblog/log_net.h"
#include "libpal/env/mutex.h"
#include "libpal/string/str_buf.h"

struct log2_ctx {
    std::atomic<int> busy;
    std::atomic<uint32_t> owner;  // thread inside the sink, 0 when none
    mutex *lock;
    uint32_t flags;  // prefix flags
    int level;  // set through log2_ctx_set_level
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

// Sets the level a message must be at or below to pass (the sink's filter);
// every change of a context's level goes through here.
void log2_ctx_set_level(log2_ctx *ctx, int level);
