// The awk interpreter as an applet and as a text function.
//
// awk_text and awk_text_buf run a program over a text in memory and give
// back what it printed; the three-step interface (open, run, close) does
// the same for a request filled by the caller. Every call makes a fresh run
// state whose memory lives in a pool of its own ("awk_lbuf"), destroyed
// with it. Failures are written into the request's error record: parse
// errors make opening fail (-1), run-time errors end the run (255) with the
// output written so far kept.
//
// One thread: a run uses the applet runner's process-wide jump point and
// must not nest inside another applet run of awk or sed.
#pragma once

#include <cstdint>

#include "libpal/comm/verrmsg.h"

struct awk_state;

using awk_out_fn = int (*)(const char *piece, int len, void *arg);

// The request record: zeroed by the caller, which fills what it needs.
struct awk_api {
    struct errp errp;        // the failure of the last call
    const char *field_sep;   // as -F gives it, unprocessed
    const char *assigns;     // NAME=VALUE pieces separated by tabs, as -v gives them
    const char *program;
    awk_out_fn out_cb;       // standard output of the program; len is always -1
    char *out_buf;           // destination of awk_text_buf
    uint32_t out_size;
    void *out_arg;           // third argument of out_cb
    const char *text;        // the input, NUL-terminated
    const char *files;       // operands separated by tabs; when given, text is not read
};

// Parses the request's program: a state for awk_api_close, or none when it
// does not parse (the record holds the message) or memory is short.
awk_state *awk_api_open(awk_api *req);
// Opens, runs over text or files, and closes: the program's exit code, 255
// after a run-time error, -1 when opening failed.
int awk_api_run(awk_api *req);
int awk_api_close(awk_state *st);

// What program prints over text, as a new text the caller frees with
// os_free (empty when nothing was printed or opening failed). req may be
// none; a given one receives the failure.
char *awk_text(const char *text, const char *program, awk_api *req);
// The same into buf (emptied first, size bytes): awk_api_run's result. A
// piece that does not fit empties the buffer and is logged.
int awk_text_buf(const char *text, char *buf, uint32_t size, const char *program, awk_api *req);

// The awk applet: awk [-F SEP] [-v VAR=VAL]... [-f FILE | PROGRAM] [FILE]...
int awk_main(int argc, char **argv);
