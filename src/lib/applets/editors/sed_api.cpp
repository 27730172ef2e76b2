// The text interface: a request record in, the engine run through the
// applet runner so that a fatal error comes back as a filled errp.
#include <cstring>

#include "applets/editors/sed.h"
#include "applets/editors/sed_engine.h"
#include "applets/libap/applet_open.h"
#include "applets/libap/applet_run.h"
#include "applets/libap/applet_xfuncs.h"
#include "libpal/env/log2_entry.h"
#include "libpal/string/str_buf.h"
#include "libpal/string/str_safe.h"

namespace {

constexpr char k_api_file[] = "src/lib/applets/editors/sed_api";
const char *const k_stdin_list[] = {msg_standard_input, nullptr};

struct sed_step {
    sed_state *st;
    const char *text;
    const char *const *files;
};

// Only valid for the argv built by run_step, whose second word is a step and not text.
sed_step *step_of(char **argv) { return reinterpret_cast<sed_step *>(argv[1]); }

// The runner calls entries with words; the step travels as the second.
int run_step(applet_main_fn entry, sed_step *step)
{
    char *argv[] = {const_cast<char *>("sed"), reinterpret_cast<char *>(step), nullptr};
    return run_applet_nohelp(entry, "sed", 2, argv);
}

int open_step(sed_step *step)
{
    if (step->st->api->script)
        sed_add_cmd_block(step->st, step->st->api->script);
    // The empty line ends the script; the parser needs it last, also when there is no script.
    sed_add_cmd(step->st, "");
    return 0;
}

// Text input runs as a single pass over a one-name list; files run as one pass together, or one
// pass each with SED_API_PER_FILE.
int sed_run(sed_step *step)
{
    sed_state *st = step->st;
    if (step->text) {
        st->reader = static_cast<sed_reader *>(xzalloc(sizeof(sed_reader)));
        st->reader->len = strlen(step->text);
        // The text is not copied, so it must outlive the run.
        st->reader->text = step->text;
        st->file_list = k_stdin_list;
        sed_process_files(st);
        sed_flush_outputs(st);
        return 0;
    }
    int n = 0;
    while (step->files[n])
        n++;
    // One entry more than the names; the zeroed allocation leaves it null as the end of the list.
    auto **list = static_cast<const char **>(sed_alloc(st, sizeof(char *) * (size_t(n) + 1)));
    for (int i = 0; i < n; i++) {
        log2_printf(nullptr, LOG2_DBG, "tag", k_api_file, 77, "sed_run", "file=[%s]", step->files[i]);
        // The engine recognises standard input by this very pointer, so an equal string would not
        // do.
        list[i] = strcmp(step->files[i], "-") == 0 ? msg_standard_input : step->files[i];
    }
    st->file_list = list;
    if (st->api->flags & SED_API_PER_FILE) {
        // A q command ends the whole run, so the remaining files are skipped too.
        for (int i = 0; i < n && !st->quit; i++) {
            st->cur_file = st->last_file = i;
            sed_process_files(st);
            // Without this, a line range still open at the end of one file would carry on into the
            // next.
            sed_reset_ranges(st);
        }
    } else {
        st->last_file = n - 1;
        sed_process_files(st);
    }
    sed_flush_outputs(st);
    return 0;
}

int open_entry(int, char **argv) { return open_step(step_of(argv)); }

int run_entry(int, char **argv) { return sed_run(step_of(argv)); }

// The length is always -1 and ignored; the piece's NUL marks its end.
int add_to_buf(const char *piece, int, void *arg)
{
    str_buf_adds(static_cast<str_buf *>(arg), piece);
    return 0;
}

int add_to_req_buf(const char *piece, int, void *arg)
{
    auto *req = static_cast<sed_api *>(arg);
    str_safecat(req->out_buf, req->out_size, piece);
    return 0;
}

}  // namespace

sed_state *sed_api_open(sed_api *req)
{
    // Clears what an earlier run left in the record, since a negative code is taken as a failure
    // below.
    req->errp.code = 0;
    req->errp.text[0] = '\0';
    sed_state *st = sed_state_new(req);
    if (!st)
        return nullptr;
    sed_step step{st, nullptr, nullptr};
    // A fatal error comes back through the runner instead of ending the process, so the state is
    // still there to be freed.
    if (run_step(open_entry, &step) != 0 || req->errp.code < 0) {
        sed_state_free(st);
        return nullptr;
    }
    return st;
}

int sed_api_run(sed_api *req)
{
    // Checked before anything is allocated; with both given, sed_run prefers the text.
    if (!req->text && !req->files) {
        errp_set(&req->errp, k_api_file, __LINE__, __func__, -1, "%s", "no input text or files");
        return -1;
    }
    sed_state *st = sed_api_open(req);
    if (!st)
        return -1;
    sed_step step{st, req->text, req->files};
    int rc = run_step(run_entry, &step);
    // Needed after a failed run as well, because a fatal error leaves the state as it stood.
    sed_state_free(st);
    return rc;
}

int sed_api_close(sed_state *st)
{
    sed_state_free(st);
    return 0;
}

char *sed_text(const char *text, const char *script, sed_api *req)
{
    // A zeroed stand-by record for callers that pass none; its error text is lost on return.
    sed_api local{};
    if (!req)
        req = &local;
    str_buf *out = str_buf_new();
    if (!out)
        return nullptr;
    req->script = script;
    req->text = text;
    req->out_cb = add_to_buf;
    req->out_arg = out;
    sed_api_run(req);
    // The run's result is not looked at, so after a failure the caller gets the output written up
    // to then.
    return str_buf_detach2(out);
}

int sed_text_buf(const char *text, char *buf, uint32_t size, const char *script, sed_api *req)
{
    sed_api local{};
    if (!req)
        req = &local;
    if (!buf || !size) {
        errp_set(&req->errp, k_api_file, __LINE__, __func__, -1, "%s", "no output buffer");
        return -1;
    }
    // Emptied first because the callback only appends, and so that a failed parse leaves an empty
    // text.
    buf[0] = '\0';
    req->text = text;
    req->script = script;
    req->out_buf = buf;
    req->out_size = size;
    req->out_cb = add_to_req_buf;
    // The callback needs both the buffer and its size, so it gets the whole record.
    req->out_arg = req;
    return sed_api_run(req);
}
