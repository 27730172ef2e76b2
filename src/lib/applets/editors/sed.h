// The stream editor: the sed applet and the text interface that runs a sed
// script over a text in memory.
//
// Both run the same engine (sed_engine.h) inside the shell's process. The
// text interface takes a request record that the caller zeroes and fills; a
// failure of the script or the run is written into the record's errp (code
// -1) instead of ending anything. Output bound for standard output goes to
// the request's callback as (piece, -1, out_arg), every piece NUL-ended;
// the output of w commands goes to its files.
//
// Texts returned by sed_text are the caller's (os_free). A run uses the
// applet runner's process-wide state (name, die return), so runs of sed,
// awk and the applets never overlap: one thread, no nesting.
#pragma once

#include <cstdint>

#include "libpal/comm/verrmsg.h"

struct sed_state;

constexpr uint32_t SED_API_PER_FILE = 0x1;  // each of files is a pass of its own

using sed_out_fn = int (*)(const char *piece, int len, void *arg);

struct sed_api {
    uint32_t flags;
    struct errp errp;    // filled when the script or the run fails
    const char *script;  // lines separated by "\n"
    sed_out_fn out_cb;   // the output; len is always -1, the result is ignored
    char *out_buf;       // destination of sed_text_buf
    uint32_t out_size;
    void *out_arg;       // out_cb's third argument
    const char *text;    // the input, NUL-ended; none: files
    const char *const *files;  // none-ended input names, read when text is none
};

// A state with the request's script parsed, or none (no memory, or a script
// error, which is in req->errp).
sed_state *sed_api_open(sed_api *req);
// Parses and runs the script over the request's input: 0, 255 after a
// failed run (the record holds why), -1 when the script did not parse or
// there is no input.
int sed_api_run(sed_api *req);
int sed_api_close(sed_state *st);

// The output of script over text: a new text, also after a failure (what was
// written before it; req->errp tells); none only when no memory. req may be
// none.
char *sed_text(const char *text, const char *script, sed_api *req);
// The output appended to buf (emptied first) with the strict bounded
// concatenation: a piece that does not fit is logged and empties buf, later
// pieces go on from there. sed_api_run's result; -1 without a buffer.
int sed_text_buf(const char *text, char *buf, uint32_t size, const char *script, sed_api *req);

// The applet: sed [-i[SFX]] [-nrE] [-e CMD]... [-f FILE]... [FILE]...
int sed_main(int argc, char **argv);
