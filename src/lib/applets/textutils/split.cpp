// split: the input cut into pieces of N lines or N bytes, named PREFIX and
// a suffix that counts aa, ab, ... zz. When the names run out split stops
// rather than start over on the first piece.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "applets/libap/applet_getopt.h"
#include "applets/libap/applet_msg.h"
#include "applets/libap/applet_open.h"
#include "applets/libap/applet_read.h"
#include "applets/libap/applet_run.h"
#include "applets/libap/applet_xfuncs.h"
#include "applets/libap/applet_xnum.h"
#include "applets/textutils/textutils.h"
#include "libpal/os/os_file_flag.h"

namespace {

constexpr uint32_t OPT_L = 1 << 0, OPT_B = 1 << 1, OPT_A = 1 << 2;
constexpr uint64_t k_count_max = 9223372036854775807ULL;
constexpr size_t k_block = APPLET_WORK_AREA_SIZE - 1;

constexpr ap_suffix_mult k_byte_suffixes[] = {
    {"b", 512}, {"k", 1024}, {"m", 1048576}, {"g", 1073741824}, {"", 0},
};

// The next name in place: the last letter below 'z' goes up, the 'z's
// after it become 'a'. false when every letter was 'z'.
bool next_name(char *suffix, size_t len)
{
    for (size_t i = len; i-- > 0;) {
        if (suffix[i] < 'z') {
            suffix[i]++;
            return true;
        }
        suffix[i] = 'a';
    }
    return false;
}

}  // namespace

int split_main(int, char **argv)
{
    char *lines_text = nullptr, *bytes_text = nullptr;
    uint32_t suffix_len = 2;
    uint32_t opts = applet_getopt(argv, "^l:b:a:+\0?2", &lines_text, &bytes_text, &suffix_len);
    uint64_t per_piece = 1000;
    if (opts & OPT_L)
        per_piece = xnum_ullong_range(lines_text, 1, k_count_max);
    if (opts & OPT_B)
        per_piece = xnum_ullong_range_sfx(bytes_text, 1, k_count_max, k_byte_suffixes);
    const bool by_bytes = opts & OPT_B;

    char **operands = argv + optind;
    const char *input = operands[0] ? operands[0] : "-";
    const char *prefix = operands[0] && operands[1] ? operands[1] : "x";
    int in = xfd_open_stdin(input);
    size_t prefix_len = strlen(prefix);
    if (prefix_len + suffix_len >= 256)
        ap_error_msg_and_die("suffix too long");
    char name[256];
    memcpy(name, prefix, prefix_len);
    memset(name + prefix_len, 'a', suffix_len);
    name[prefix_len + suffix_len] = '\0';

    unsigned char *block = applet_work_area;
    int out = -1;
    bool exhausted = false;
    uint64_t left = 0;  // lines or bytes the current piece still takes
    for (;;) {
        ssize_t n = read_retry(in, block, k_block);
        if (n == 0)
            break;
        if (n < 0)
            ap_perror_msg_and_die("%s", input);
        for (ssize_t at = 0; at < n;) {
            if (left == 0) {
                if (out >= 0)
                    xclose(out);
                out = -1;
                if (exhausted)
                    ap_error_msg_and_die("suffixes exhausted");
                out = xopen3(name, OS_O_WRONLY | OS_O_CREAT | OS_O_TRUNC, 0666);
                exhausted = !next_name(name + prefix_len, suffix_len);
                left = per_piece;
            }
            size_t rest = size_t(n - at), take;
            if (by_bytes) {
                take = rest < left ? rest : size_t(left);
                left -= take;
            } else {
                // The piece's lines in this block go out in one write.
                const unsigned char *p = block + at, *end = block + n;
                while (left > 0 && p < end) {
                    const void *nl = memchr(p, '\n', size_t(end - p));
                    if (!nl) {
                        p = end;
                        break;
                    }
                    p = static_cast<const unsigned char *>(nl) + 1;
                    left--;
                }
                take = size_t(p - (block + at));
            }
            xwrite(out, block + at, take);
            at += ssize_t(take);
        }
    }
    if (out >= 0)
        xclose(out);
    if (in != 0)
        xclose(in);
    return 0;
}
