// The engine's state, its pool, its fatal errors and its only ways in and
// out: the line reader and the line and character writers.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "applets/editors/sed_engine.h"
#include "applets/libap/applet_msg.h"
#include "applets/libap/applet_run.h"
#include "applets/libap/applet_xfuncs.h"
#include "libpal/env/malloc.h"
#include "libpal/memory/lbuf.h"
#include "libpal/vfile/kxopen.h"

namespace {

// Messages are built on the stack and cut at this size.
constexpr size_t k_msg_size = 8192;
// Line buffers grow in multiples of this.
constexpr size_t k_line_step = 256;
constexpr char k_err_file[] = "src/lib/applets/editors/sed_help";

// Appends p[0..n) up to and including the first newline or, with
// stop_at_nul, the first NUL; the bytes taken. *ended tells whether a line
// end was among them.
size_t take_line(sed_state *st, sed_space *sp, const unsigned char *p, size_t n, bool stop_at_nul, bool *ended)
{
    const void *nl = memchr(p, '\n', n);
    // The NUL is looked for only before the newline found, so the earlier of the two wins:
    // "ab\0c\n" gives k = 5 for the newline, then 3 for the NUL. Without either, all n bytes are
    // taken and *ended is false.
    size_t k = nl ? size_t(static_cast<const unsigned char *>(nl) - p) + 1 : n;
    const void *nul = stop_at_nul ? memchr(p, '\0', k) : nullptr;
    if (nul)
        k = size_t(static_cast<const unsigned char *>(nul) - p) + 1;
    *ended = nl || nul;
    sed_space_add(st, sp, reinterpret_cast<const char *>(p), k);
    return k;
}

void read_from_stream(sed_state *st, kxfile *f, sed_space *sp)
{
    // Held for the whole line, which is what allows the unlocked reads and the direct use of the
    // stream's buffer.
    kxfile_lock_guard hold(f);
    bool ended = false;
    while (!ended) {
        // Bytes already buffered in a binary stream are taken in one go, and rpos moves by exactly
        // what was used, so the rest stays for the next line.
        if ((f->flags & KXF_BINARY) && f->rpos && f->rpos < f->rend) {
            size_t n = size_t(f->rend - f->rpos);
            f->rpos += take_line(st, sp, f->rpos, n, true, &ended);
            continue;
        }
        // With an empty buffer or a stream that is not binary, one byte goes through the ordinary
        // read; the loop then looks at the buffer again.
        int c = kxfile_getc_unlocked(f);
        // End of input and read errors both stop here, and a last line without an end keeps its
        // bytes. close_input tells the two apart.
        if (c < 0)
            return;
        unsigned char ch = (unsigned char)c;
        take_line(st, sp, &ch, 1, true, &ended);
    }
}

}  // namespace

sed_state *sed_state_new(sed_api *req)
{
    // Zeroed memory matters: sed_state_free relies on null pointers for whatever was never set up.
    auto *st = static_cast<sed_state *>(os_zalloc(sizeof(sed_state)));
    if (!st)
        return nullptr;
    lbuf_param param{};
    param.name = "sed_lbuf";
    st->pool = lbuf_new(&param);
    if (!st->pool) {
        os_free(st);
        return nullptr;
    }
    // With a request, fatal errors are stored in its errp and output goes to its callback. Without
    // one, the error functions report and die directly.
    if (req) {
        st->api = req;
        st->errp = &req->errp;
        st->out_cb = req->out_cb;
        st->out_arg = req->out_arg;
    }
    st->out = kx_stdout;
    // The tails point into the state itself, so it must not be copied or moved.
    st->cmd_tail = &st->cmd_head;
    st->append_tail = &st->append_head;
    st->regex_flags = REG_EXTENDED;
    // Counts as a finished line, so the first write puts no newline in front.
    st->out_last_char = '\n';
    return st;
}

void sed_state_free(sed_state *st)
{
    if (!st)
        return;
    // regcomp keeps memory outside the pool, and the list nodes are inside it, so this walk has to
    // come before lbuf_destroy. The same holds for the streams of the w files.
    for (sed_regex *re = st->regexes; re; re = re->next)
        regfree(&re->re);
    if (st->cur_in && st->cur_in != kx_stdin)
        kxfile_close(st->cur_in);
    if (st->out && st->out != kx_stdout)
        kxfile_close(st->out);
    for (sed_wfile *w = st->wfiles; w; w = w->next)
        kxfile_close(w->stream);
    ap_free(st->reader);
    lbuf_destroy(st->pool);
    os_free(st);
}

void *sed_alloc(sed_state *st, size_t n)
{
    // Callers count on zeroed memory: sed_strndup gets its closing NUL from it, and a new sed_cmd
    // starts with no address. It does not return null but dies instead.
    void *p = lbuf_malloc0(st->pool, n);
    if (!p)
        ap_simple_error_msg_and_die2(st, "out of memory");
    return p;
}

char *sed_strndup(sed_state *st, const char *text, size_t n)
{
    auto *copy = static_cast<char *>(sed_alloc(st, n + 1));
    memcpy(copy, text, n);
    return copy;
}

void sed_space_reserve(sed_state *st, sed_space *sp, size_t need)
{
    // Strictly less, so that a byte for the closing NUL is left. Growing may move the buffer,
    // which makes earlier pointers into it invalid.
    if (need < sp->cap)
        return;
    // Whole steps, at least doubling, so that long lines do not copy their
    // way up one step at a time.
    size_t cap = sp->cap * 2 > need + 1 ? sp->cap * 2 : need + 1;
    // Rounded up: an empty space that needs 300 gets 512, and one of 512 that needs 600 doubles to
    // 1024.
    cap = (cap + k_line_step - 1) / k_line_step * k_line_step;
    // True when the sizes wrapped around.
    if (cap <= need)
        ap_simple_error_msg_and_die2(st, "out of memory");
    auto *data = static_cast<char *>(lbuf_realloc(st->pool, sp->data, cap));
    if (!data)
        ap_simple_error_msg_and_die2(st, "out of memory");
    if (!sp->data)
        data[0] = '\0';
    sp->data = data;
    sp->cap = cap;
}

void sed_space_set(sed_state *st, sed_space *sp, const char *text, size_t len)
{
    // The buffer is kept for reuse. As with sed_space_add, text must not lie in sp itself, since
    // it could be moved or overlap.
    sp->len = 0;
    sed_space_add(st, sp, text, len);
}

void sed_space_add(sed_state *st, sed_space *sp, const char *text, size_t len)
{
    sed_space_reserve(st, sp, sp->len + len);
    memcpy(sp->data + sp->len, text, len);
    sp->len += len;
    sp->data[sp->len] = '\0';
}

void ap_error_msg_and_die2(sed_state *st, const char *fmt, ...)
{
    char msg[k_msg_size];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    // Neither way comes back to the caller, and callers such as sed_next_delim depend on that:
    // they have no return after it.
    if (!st->errp)
        ap_simple_error_msg_and_die(msg);
    errp_set(st->errp, k_err_file, 17, "ap_error_msg_and_die2", -1, "%s", msg);
    applet_die_jump();
}

void ap_simple_error_msg_and_die2(sed_state *st, const char *msg)
{
    if (!st->errp)
        ap_simple_error_msg_and_die(msg);
    errp_set(st->errp, k_err_file, 34, "ap_simple_error_msg_and_die2", -1, "%s", msg);
    applet_die_jump();
}

void sed_lib_die(sed_state *st, bool with_errno, const char *fmt, ...)
{
    // Taken first, as formatting the message may change errno, and put back for ap_perror_msg.
    int eno = with_errno ? errno : 0;
    char msg[k_msg_size];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    errno = eno;
    if (eno)
        ap_perror_msg("%s", msg);
    else
        ap_simple_error_msg(msg);
    // Unlike the two functions above, this one prints the message and also stores it for the
    // caller.
    if (st->errp) {
        if (eno)
            errp_set(st->errp, k_err_file, 17, "ap_error_msg_and_die2", -1, "%s: %s", msg, strerror(eno));
        else
            errp_set(st->errp, k_err_file, 17, "ap_error_msg_and_die2", -1, "%s", msg);
    }
    applet_die_jump();
}

bool sed_read_line(sed_state *st, kxfile *f, sed_space *sp)
{
    sed_space_set(st, sp, "", 0);
    if (f) {
        read_from_stream(st, f, sp);
    } else if (sed_reader *r = st->reader) {
        bool ended = false;
        // The text is NUL-ended: no NUL inside.
        while (!ended && r->pos < r->len)
            r->pos += take_line(st, sp, reinterpret_cast<const unsigned char *>(r->text) + r->pos,
                                r->len - r->pos, false, &ended);
    }
    // An empty line still counts, because its line end is part of the text at this point.
    return sp->len > 0;
}

char *sed_read_text_line(sed_state *st, kxfile *f)
{
    // The buffer of this local space becomes the result, and the caller gives it back to the pool.
    // It exists even when nothing was read, hence the free below.
    sed_space sp{};
    if (!sed_read_line(st, f, &sp)) {
        lbuf_free(st->pool, sp.data);
        return nullptr;
    }
    if (sp.data[sp.len - 1] == '\n')
        sp.data[sp.len - 1] = '\0';
    return sp.data;
}

void sed_write(sed_state *st, const char *piece, size_t len, kxfile *f)
{
    if (st->out_cb && f == kx_stdout) {
        // The callback gets -1 instead of a length, so piece has to end with a NUL at len.
        st->out_cb(piece, -1, st->out_arg);
        return;
    }
    if (len)
        kxfile_write(piece, 1, len, f);
}

void sed_putc(sed_state *st, int c, kxfile *f)
{
    if (st->out_cb && f == kx_stdout) {
        char piece[2] = {char(c), '\0'};
        st->out_cb(piece, -1, st->out_arg);
        return;
    }
    kxfile_putc(c, f);
}

void sed_puts(sed_state *st, const char *text, size_t len, kxfile *f, char *last, char kind)
{
    // The previous write to this output left a line open. If one file ends in "x" without a
    // newline and "y" follows, the newline is added here, before "y"; when nothing follows, the
    // output stays without one, like the input.
    bool lead = *last != '\n' && *last != '\0';
    bool has_end = kind != SED_EOL_NONE;
    char end = kind == SED_EOL_FINAL_NUL ? '\0' : kind;
    if (st->out_cb && f == kx_stdout) {
        if (lead)
            sed_putc(st, '\n', f);
        sed_write(st, text, len, f);
        if (has_end)
            sed_putc(st, end, f);
    } else {
        bool failed;
        {
            // One lock around all three writes keeps the line in one piece.
            kxfile_lock_guard hold(f);
            if (lead)
                kxfile_putc_unlocked('\n', f);
            if (len)
                kxfile_write_unlocked(text, len, f);
            if (has_end)
                kxfile_putc_unlocked(end, f);
            failed = f->flags & KXF_ERR;
        }
        // Called after the lock is released, because it does not return and the guard would not
        // get to unlock.
        if (failed)
            sed_write_failed(st);
    }
    // The three steps go from weakest to strongest: an added newline, then text, then a line end.
    // After SED_EOL_FINAL_NUL *last stays at text, so a further line is set off by a newline.
    if (lead)
        *last = '\n';
    if (len)
        *last = SED_LAST_TEXT;
    if (kind == '\n' || kind == '\0')
        *last = kind;
}

void sed_write_failed(sed_state *st)
{
    // The status has to be set before dying, which ends the run.
    applet_exit_status = 4;
    ap_simple_error_msg_and_die2(st, "write error");
}
