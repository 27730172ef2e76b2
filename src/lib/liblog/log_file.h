// Log file output of a log context: a text file that receives every message
// passing the level filter, each with its own line prefix, and that is shrunk
// in place to its newer half once it reaches the maximum size. The name may
// hold environment variables; the same name with each variable as "?*" is the
// pattern by which older files of earlier runs are found and removed. A name
// ending in ".pcap" makes a capture file of log records instead, written by
// the record emitter's file hook.
//
// The record is embedded in the log context and belongs to it; its stream is
// opened and closed here only. All calls run with the context's mutex held
// (the stream takes its own lock inside each call). Failures are reported
// only through the log's debug trace, never through the log itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libbsvf/bsvf_pcap.h"
#include "libpal/string/str_path.h"
#include "libpal/vfile/kxopen.h"

constexpr int LOG_FILE_DEF_MAX_SIZE = 2097152;
constexpr int LOG_FILE_MIN_SIZE = 1024;
constexpr int LOG_FILE_KIND_PCAP = 1;
constexpr int LOG_FILE_KIND_TEXT = 2;

struct log_file {
    char name[PL_MAX_PATH];     // the path opened; empty: no file
    char pattern[PL_MAX_PATH];  // the configured name, each variable as "?*"
    char dir[PL_MAX_PATH];      // the log directory; empty: none
    char key[128];              // key for the stream's cipher hook; empty: none
    char mode[2];               // "w" (truncate at open) or "a" (append)
    int max_size;
    int kind;
    kxfile *fp;
    int64_t size;  // of the file: taken at open, then counted per line written
    bsvf_pcap *pcap;  // the capture writer of a ".pcap" name
};

void log_file_init(log_file *lf);
// 0, or -1 when the file cannot be opened.
int log_file_open(log_file *lf, const char *name);
// A relative directory is taken inside the program's directory; it is created
// with its parents. 0.
int log_file_set_dir(log_file *lf, const char *dir);
// Sizes below 1024 become 1024. 0.
int log_file_set_max_size(log_file *lf, int size);
// With count >= 2 and a directory set: removes all but the last count files
// (in byte order) of the directory holding the opened file whose names match
// the pattern's base name. 0.
int log_file_del_old(log_file *lf, int count);
// The cipher hook's result for the open stream, else -1.
int log_file_set_key(log_file *lf, const char *key);
// "a" or "w"; 0, or -1 for anything else.
int log_file_set_mode(log_file *lf, const char *mode);
// Writes one line: the prefix and len bytes of text. 0 or -1.
int log_file_write(log_file *lf, int level, const char *tag, const char *text, size_t len);
// The record hook of a capture log file: writes the record, bounds the file
// to the maximum size and flushes it. 0 or -1.
int log_file_pcap_write(int level_word, const void *rec, int len, void *lf);
int log_file_close(log_file *lf);
int log_file_exit(log_file *lf);
// Opens path with mode (share code 32) and attaches the key; the stream or
// none.
kxfile *log_file_stream_open(log_file *lf, const char *path, const char *mode);
// OS descriptor of the stream, -1 without one.
int log_file_fd(log_file *lf);
const char *log_file_name(const log_file *lf);
int log_file_max_size(const log_file *lf);
