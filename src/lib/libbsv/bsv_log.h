// The record emitter: every message the log sink lets through becomes a log
// record (type 2, big-endian), handed to up to three consumers: the network
// hook (the UDP record log) as a whole frame for level words with 0x400 or
// 0x800, the file hook (a capture log file) for every record, and the
// readers of the "log" channel. Messages tagged "bsv" or "net" never become
// records: they come from the record code and the network channels, which
// would feed themselves.
//
// The hooks are process-wide, set at configuration time; the emitter runs
// inside the sink under its context's mutex. A record is built only when a
// consumer is there to take it.
#pragma once

using bsv_net_hook_fn = int (*)(int level_word, const void *frame, int len, void *ctx);
using bsv_file_hook_fn = int (*)(int level_word, const void *rec, int len, void *ctx);

void bsv_log_write(int level_word, const char *tag, const char *file, int line, const char *func, const char *msg);
void bsv_set_net_hook(bsv_net_hook_fn fn, void *ctx);
void bsv_set_file_hook(bsv_file_hook_fn fn, void *ctx);
// The hook's context, none when no hook is set.
void *bsv_net_hook_ctx(void);
void *bsv_file_hook_ctx(void);
// The source file name as records carry it: without the source tree's prefix.
const char *bsv_log_file_name(const char *file);
