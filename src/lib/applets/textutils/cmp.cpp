// cmp: two inputs compared byte by byte, in blocks: the first difference
// with its line (default), every difference (-l) or only the status (-s).
// Status 0 same, 1 different, 2 trouble.
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "applets/libap/applet_getopt.h"
#include "applets/libap/applet_guard.h"
#include "applets/libap/applet_msg.h"
#include "applets/libap/applet_open.h"
#include "applets/libap/applet_run.h"
#include "applets/libap/applet_xfuncs.h"
#include "applets/textutils/textutils.h"
#include "libpal/vfile/kxopen.h"

namespace {

// Compares two inputs block by block and turns the differences into output lines and an exit
// status. cmp_main runs the loop: first_difference jumps to the next differing position in a
// block, and count_newlines carries the line number over the equal stretch before it. Once the
// loop has begun, the run ends through cmp_end.
constexpr uint32_t OPT_SILENT = 1 << 0, OPT_LIST = 1 << 1, OPT_BYTES = 1 << 2;
constexpr size_t k_block = 262144;
constexpr char k_longopts[] = "quiet\0\0s"
                              "silent\0\0s"
                              "verbose\0\0l"
                              "bytes\0\1n";

// Newlines in p[0..n), eight bytes at a time.
uint64_t count_newlines(const unsigned char *p, size_t n)
{
    constexpr uint64_t k_low7 = 0x7f7f7f7f7f7f7f7fULL, k_nl = 0x0a0a0a0a0a0a0a0aULL;
    uint64_t count = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        memcpy(&w, p + i, 8);
        // The xor turns a newline byte into 0. Adding 0x7f to the low seven bits sets bit 7 unless
        // they are 0, and cannot carry into the next byte; or-ing x back in covers bytes with only
        // bit 7 set. So 0x0a ends as 0x7f and is counted, 0x8a ends as 0xff and is not.
        uint64_t x = w ^ k_nl;
        uint64_t nonzero = ((x & k_low7) + k_low7) | x;
        count += uint64_t(__builtin_popcountll(~nonzero & ~k_low7));
    }
    for (; i < n; i++)
        count += p[i] == '\n';
    return count;
}

// The first index in [from, n) where a and b differ, or n.
size_t first_difference(const unsigned char *a, const unsigned char *b, size_t from, size_t n)
{
    constexpr size_t k_step = 4096;
    while (from < n) {
        size_t len = std::min(k_step, n - from);
        if (memcmp(a + from, b + from, len) != 0)
            break;
        from += len;
    }
    // memcmp only tells that this step holds a difference; the walk to its position takes fewer
    // than 4096 moves.
    while (from < n && a[from] == b[from])
        from++;
    return from;
}

[[noreturn]] void cmp_end(kxfile *f1, const char *n1, kxfile *f2, const char *n2, int status)
{
    // A failed read ends the data early just as the end of input does, so both streams are checked
    // before a status of 0 or 1 is given.
    stream_check_die(f1, n1);
    stream_check_die(f2, n2);
    applet_flush_exit(status);
}

}  // namespace

int cmp_main(int, char **argv)
{
    uint32_t limit_arg = 0;
    uint32_t opts = applet_getopt_long(argv, "^sln:+\0-1:?2:l--s:s--l", k_longopts, &limit_arg);
    applet_exit_status = 2;
    const char *name1 = argv[optind];
    const char *name2 = argv[optind + 1] ? argv[optind + 1] : "-";
    const bool silent = opts & OPT_SILENT, list = opts & OPT_LIST;
    if (silent)
        applet_logmode &= uint8_t(~1u);
    owned_stream in1(xstream_open_stdin(name1));
    owned_stream in2(xstream_open_stdin(name2));
    kxfile *f1 = in1.f, *f2 = in2.f;
    if (silent)
        applet_logmode |= 1;
    // Both names stand for the same stream, and reading it in turns would split its data between
    // the two buffers.
    if (f1 == kx_stdin && f2 == kx_stdin)
        return 0;

    const uint64_t limit = (opts & OPT_BYTES) ? limit_arg : UINT64_MAX;
    const bool count_lines = !silent && !list;
    auto *a = static_cast<unsigned char *>(xmalloc(k_block));
    auto *b = static_cast<unsigned char *>(xmalloc(k_block));
    uint64_t pos = 0;  // bytes compared
    uint32_t line = 1;
    bool differed = false;
    for (;;) {
        // pos grows by at most want, so limit - pos cannot wrap. At the limit want is 0, both
        // counts are 0 and the loop ends as at end of input.
        size_t want = size_t(std::min<uint64_t>(k_block, limit - pos));
        size_t na = want ? kxfile_read(a, 1, want, f1) : 0;
        size_t nb = want ? kxfile_read(b, 1, want, f2) : 0;
        size_t m = std::min(na, nb);
        for (size_t i = 0; i < m;) {
            size_t d = first_difference(a, b, i, m);
            if (count_lines)
                line += uint32_t(count_newlines(a + i, d - i));
            if (d == m)
                break;
            if (silent)
                cmp_end(f1, name1, f2, name2, 1);
            if (list)
                kxfile_printf(kx_stdout, "%llu %3o %3o\n", (unsigned long long)(pos + d + 1), a[d], b[d]);
            else
                kxfile_printf(kx_stdout, "%s %s differ: char %llu, line %u\n", name1, name2,
                              (unsigned long long)(pos + d + 1), line);
            if (!(opts & (OPT_LIST | OPT_BYTES)))
                cmp_end(f1, name1, f2, name2, 1);
            differed = true;
            i = d + 1;
        }
        pos += m;
        // The common part has been compared by now. For "ab\n" against "ab", na is 3 and nb 2: no
        // byte differs, the second input is reported and the status is 1.
        if (na != nb) {
            if (!silent) {
                kxfile_flush(nullptr);
                kxfile_printf(kx_stderr, "cmp: EOF on %s\n", na < nb ? name1 : name2);
                kxfile_flush(kx_stderr);
            }
            cmp_end(f1, name1, f2, name2, 1);
        }
        if (na == 0)
            cmp_end(f1, name1, f2, name2, differed ? 1 : 0);
    }
}
