/*
 * Builds each message as one line and sends it to standard error and the log. The variadic forms
 * all end in ap_verror_msg, which formats into a stack buffer, moves to the applet pool when the
 * line is too long, and restores errno before it returns. The perror forms fetch the error text
 * first and pass it in. The dying forms report first and then leave through applet_die_jump, so no
 * caller gets control back from them.
 */
#include "applets/libap/applet_msg.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "applets/libap/applet_run.h"
#include "libpal/env/log2_entry.h"
#include "libpal/env/malloc.h"
#include "libpal/memory/lbuf.h"
#include "libpal/os/os_file_flag.h"
#include "libpal/vfile/kxopen.h"

uint8_t applet_logmode = 1;

namespace {

constexpr char msg_eol[] = "\n";

constexpr size_t k_line_size = 80;

// Repeats partial writes; gives up on a failed or empty one.
void write_stderr(const char *text, size_t len)
{
    while (len > 0) {
        ssize_t n = os_vfd_write(2, text, len);
        if (n <= 0)
            return;
        text += n;
        len -= size_t(n);
    }
}

// The whole line to standard error (when asked) and the part after the
// prefix to the log.
void emit(const char *line, size_t len, size_t prefix)
{
    if (applet_logmode & 1) {
        kxfile_flush(nullptr);
        write_stderr(line, len);
    }
    log2_printf(nullptr, LOG2_ERR, "tag", __FILE__, __LINE__, "ap_verror_msg", "%s", line + prefix);
}

// The message alone, when there was no room for the rest.
void emit_bare(const char *msg, size_t len)
{
    if (applet_logmode & 1) {
        kxfile_flush(nullptr);
        write_stderr(msg, len);
        // Written separately, since there is no buffer with room to append it.
        write_stderr(msg_eol, strlen(msg_eol));
    }
    log2_printf(nullptr, LOG2_ERR, "tag", __FILE__, __LINE__, "ap_verror_msg", "%s%s", msg, msg_eol);
}

const char *errno_text(int eno) { return eno ? strerror(eno) : nullptr; }

}  // namespace

void ap_verror_msg(const char *fmt, va_list ap, const char *errtext)
{
    int saved_errno = errno;
    const char *name = cur_applet_name ? cur_applet_name : "";
    size_t p = strlen(name) + 2;
    size_t e = errtext ? strlen(errtext) : 0;
    size_t l = strlen(msg_eol);

    char fixed[k_line_size];
    char *line = fixed;
    char *pooled = nullptr;
    lbuf *pool = nullptr;
    va_list again;
    // The first formatting uses up ap, so a second pass needs its own copy.
    va_copy(again, ap);
    int m = p < k_line_size ? os_vsnprintf(fixed + p, k_line_size - p, fmt, ap) : 0;
    // The 3 covers ": " before the error text and the closing NUL. With the name "cat" (p = 5), a
    // 25-byte error text and the newline, a 45-byte message gives 79 and stays on the stack; 46
    // gives 80 and goes to the pool.
    if (m >= 0 && (p >= k_line_size || p + size_t(m) + e + l + 3 >= k_line_size)) {
        pool = libap_pool_get();
        m = lbuf_vasprintf(pool, &pooled, fmt, again);
        if (m >= 0) {
            char *grown = static_cast<char *>(lbuf_realloc(pool, pooled, p + size_t(m) + e + l + 3));
            if (!grown) {
                emit_bare(pooled, size_t(m));
                lbuf_free(pool, pooled);
                m = -1;
            } else {
                pooled = grown;
                // The text was formatted at the start of the block; it moves up by p, NUL
                // included, to make room for the name.
                memmove(pooled + p, pooled, size_t(m) + 1);
                line = pooled;
            }
        }
    }
    va_end(again);
    // Either formatting failed and nothing is printed, or emit_bare has already reported the
    // message.
    if (m < 0) {
        errno = saved_errno;
        return;
    }

    memcpy(line, name, p - 2);
    line[p - 2] = ':';
    line[p - 1] = ' ';
    size_t n = p + size_t(m);
    if (errtext) {
        if (fmt[0]) {
            line[n++] = ':';
            line[n++] = ' ';
        }
        memcpy(line + n, errtext, e);
        n += e;
    }
    memcpy(line + n, msg_eol, l + 1);
    n += l;
    emit(line, n, p);
    if (pooled)
        lbuf_free(pool, pooled);
    errno = saved_errno;
}

void ap_error_msg(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    ap_verror_msg(fmt, ap, nullptr);
    va_end(ap);
}

void ap_error_msg_and_die(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    ap_verror_msg(fmt, ap, nullptr);
    va_end(ap);
    applet_die_jump();
}

// Passed as an argument, not as the format, so a '%' in text is printed as it stands.
void ap_simple_error_msg(const char *text) { ap_error_msg("%s", text); }

void ap_simple_error_msg_and_die(const char *text) { ap_error_msg_and_die("%s", text); }

void ap_perror_msg(const char *fmt, ...)
{
    const char *errtext = errno_text(errno);
    va_list ap;
    va_start(ap, fmt);
    ap_verror_msg(fmt, ap, errtext);
    va_end(ap);
}

void ap_perror_msg_and_die(const char *fmt, ...)
{
    const char *errtext = errno_text(errno);
    va_list ap;
    va_start(ap, fmt);
    ap_verror_msg(fmt, ap, errtext);
    va_end(ap);
    applet_die_jump();
}

void ap_simple_perror_msg(const char *text) { ap_perror_msg("%s", text); }

void ap_simple_perror_msg_and_die(const char *text) { ap_perror_msg_and_die("%s", text); }

// The text is 13 bytes, so with an applet name of up to 60 the line fits the stack buffer and
// needs no pool memory.
void applet_die_no_memory(void) { ap_simple_error_msg_and_die("out of memory"); }

void exit_ok(void) { exit(0); }

void exit_ok_now(void) { _exit(0); }

void exit_fail(void) { exit(1); }

void exit_fail_now(void) { _exit(1); }
