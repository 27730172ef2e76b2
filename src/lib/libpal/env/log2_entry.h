// The log's entry point as every module calls it: the level word and
// log2_printf with the LOG2 shorthand. The sink behind it (the context, its
// outputs and their configuration) is liblog/, whose log2.h builds on this
// header; a module that only logs includes this one and compiles against
// nothing else of the log.
#pragma once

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

inline int log2_level_of(int level_word) { return level_word & 0xff; }

// A log context; none is the process-wide one. Opaque outside liblog/.
struct log2_ctx;

// (context, level word, tag, source file, line, function, format, values):
// 0, or -1 after the log was shut down. A crit message ends the process.
int log2_printf(log2_ctx *ctx, int level_word, const char *tag, const char *file, int line, const char *func,
                const char *fmt, ...) __attribute__((format(printf, 7, 8)));

// The usual call: the process-wide context, this place in the source.
#define LOG2(level_word, tag, ...) \
    log2_printf(nullptr, (level_word), (tag), __FILE__, __LINE__, __func__, __VA_ARGS__)
