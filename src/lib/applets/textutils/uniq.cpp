// uniq: runs of adjacent equal lines folded into their first line, with
// counts (-c), only the repeated (-d) or only the unique ones (-u). Lines
// are compared from a point after -f fields and -s characters, at most -w
// bytes; NUL bytes are ordinary bytes.
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <utility>

#include "applets/libap/applet_getopt.h"
#include "applets/libap/applet_guard.h"
#include "applets/libap/applet_lines.h"
#include "applets/libap/applet_msg.h"
#include "applets/libap/applet_open.h"
#include "applets/libap/applet_outbuf.h"
#include "applets/libap/applet_run.h"
#include "applets/libap/applet_usage.h"
#include "applets/libap/applet_xfuncs.h"
#include "applets/textutils/textutils.h"
#include "libpal/vfile/kxopen.h"

namespace {

constexpr uint32_t OPT_COUNT = 1 << 0, OPT_REPEATED = 1 << 1, OPT_UNIQUE = 1 << 2, OPT_CASE = 1 << 6,
                   OPT_NUL = 1 << 7;

// Wider than space and tab: the bytes 9 to 13 count too, so a carriage return also separates
// fields.
bool is_blank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A line with its reusable buffer: read_line_grow gets the addresses of text and size and may
// change both.
struct uniq_line {
    char *text;
    size_t size;
    size_t len;  // without the newline
};

struct uniq_opts {
    uint32_t fields, chars, width;
    bool fold;
};

// The comparison point of a line and the bytes after it, at most width.
std::pair<const char *, size_t> compare_span(const uniq_opts &o, const uniq_line &l)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(l.text), *end = p + l.len;
    // A field is a run of blanks and the non-blanks after it, so the blanks behind a skipped field
    // stay in the comparison. Skipping one field of "10 foo" leaves " foo", and skipping one
    // character more leaves "foo".
    for (uint32_t f = 0; f < o.fields && p < end; f++) {
        while (p < end && is_blank(*p))
            p++;
        while (p < end && !is_blank(*p))
            p++;
    }
    size_t rest = size_t(end - p);
    // Both skips are clamped to the line, so a line that is too short gives an empty span, and two
    // such lines compare equal.
    p += rest < o.chars ? rest : o.chars;
    rest = size_t(end - p);
    return {reinterpret_cast<const char *>(p), rest < o.width ? rest : o.width};
}

bool lines_equal(const uniq_opts &o, const uniq_line &a, const uniq_line &b)
{
    auto [pa, na] = compare_span(o, a);
    auto [pb, nb] = compare_span(o, b);
    // These lengths are already cut to the width, so with -w 3 "abcde" and "abcx" both give 3
    // bytes and are equal.
    if (na != nb)
        return false;
    if (!o.fold)
        return memcmp(pa, pb, na) == 0;
    for (size_t i = 0; i < na; i++)
        if (tolower((unsigned char)pa[i]) != tolower((unsigned char)pb[i]))
            return false;
    return true;
}

void put_count(ap_out *out, uint64_t n)
{
    char buf[24];
    // Filled from the end backwards: the space, the digits, then padding up to 8 characters. 12
    // comes out as five spaces, "12" and a space. The largest 64-bit count has 20 digits, which
    // with the space fits in 24 bytes, and longer counts are not cut.
    int i = sizeof buf;
    buf[--i] = ' ';
    do {
        buf[--i] = char('0' + n % 10);
        n /= 10;
    } while (n);
    while (i > int(sizeof buf) - 8)
        buf[--i] = ' ';
    ap_out_put(out, buf + i, sizeof buf - size_t(i));
}

bool read_into(uniq_line *l, kxfile *f)
{
    ssize_t n = read_line_grow(&l->text, &l->size, f);
    if (n < 0)
        return false;
    // Only a newline that is there is taken off, so a last line without one keeps its full length.
    l->len = size_t(n) - (l->text[n - 1] == '\n');
    return true;
}

}  // namespace

int uniq_main(int, char **argv)
{
    // The default width stands for no limit in practice.
    uniq_opts o{0, 0, 2147483647, false};
    uint32_t opts = applet_getopt(argv, "cduf:+s:+w:+iz", &o.fields, &o.chars, &o.width);
    o.fold = opts & OPT_CASE;
    char **operands = argv + optind;
    const char *in_name = operands[0] ? operands[0] : "-";
    const char *out_name = operands[0] && operands[1] ? operands[1] : "-";
    if (operands[0] && operands[1] && operands[2])
        ap_show_usage();
    owned_stream input(name_is_stdin(in_name) ? kx_stdin : xfopen(in_name, "r"));
    kxfile *in = input.f;
    owned_stream output(name_is_stdin(out_name) ? kx_stdout : xfopen(out_name, "w"));
    kxfile *out_stream = output.f;
    ap_out out;
    ap_out_init(&out, out_stream);

    const char end = (opts & OPT_NUL) ? '\0' : '\n';
    uniq_line group{}, next{};
    bool have = read_into(&group, in);
    // group holds the first line of a run and next the line read ahead. The line that ends a run
    // has already been read, so have carries that read's result into the next round; at the end of
    // input it is false and the loop stops after the last run is shown.
    while (have) {
        uint64_t count = 1;
        while ((have = read_into(&next, in)) && lines_equal(o, group, next))
            count++;
        // -d hides runs of one and -u hides longer ones, so both together print nothing.
        bool show = count == 1 ? !(opts & OPT_REPEATED) : !(opts & OPT_UNIQUE);
        if (show) {
            if (opts & OPT_COUNT)
                put_count(&out, count);
            ap_out_put(&out, group.text, group.len);
            ap_out_putc(&out, end);
        }
        // Swapping keeps two separate buffers in use. A plain copy would leave both lines pointing
        // at one buffer, and the next read would overwrite the group's text.
        std::swap(group, next);
    }
    // The buffered text must reach the stream before the stream is closed or the run ends.
    ap_out_flush(&out);
    stream_check_die(in, in_name);
    // release() takes the stream from its guard so that it is not closed a second time. The close
    // is checked here because a late write error can first show up in it.
    if (out_stream != kx_stdout && kxfile_close(output.release()) != 0)
        ap_simple_perror_msg_and_die(out_name);
    applet_flush_exit_ok();
}
