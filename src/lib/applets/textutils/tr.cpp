// tr: standard input to standard output with bytes of SET1 mapped to the
// bytes of SET2 at the same place, deleted (-d) or runs of them squeezed
// (-s). The input is read in blocks and never held whole.
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "applets/libap/applet_getopt.h"
#include "applets/libap/applet_msg.h"
#include "applets/libap/applet_read.h"
#include "applets/libap/applet_text.h"
#include "applets/libap/applet_usage.h"
#include "applets/libap/applet_xfuncs.h"
#include "applets/textutils/textutils.h"

namespace {

constexpr uint32_t OPT_UPPER_C = 1 << 0, OPT_C = 1 << 1, OPT_D = 1 << 2, OPT_S = 1 << 3;
constexpr size_t k_block = 65536;

// A byte array that grows as it is filled: len bytes are in use out of size allocated. All zero is
// the valid empty state, with data still null.
struct byte_list {
    unsigned char *data;
    size_t len, size;
};

void list_add(byte_list *l, unsigned char c)
{
    if (l->len == l->size) {
        // Room grows in steps, 0 to 1024, then 1280, 1536 and so on, so xrealloc runs only when
        // len has caught up with size.
        l->size = l->size ? l->size + 256 : 1024;
        l->data = static_cast<unsigned char *>(xrealloc(l->data, l->size));
    }
    l->data[l->len++] = c;
}

struct tr_class {
    const char *name;
    int (*test)(int c);
};

int is_alpha_upper_first(int c) { return isalpha(c); }
int is_punct_ascii(int c) { return c >= 33 && c <= 126 && !isalnum(c); }
int is_space_class(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
int is_blank_class(int c) { return c == ' ' || c == '\t'; }

// Classes are the C locale's; alpha and alnum list the upper-case letters
// before the lower-case ones, which ascending order gives.
constexpr tr_class k_classes[] = {
    {"alpha", is_alpha_upper_first}, {"alnum", isalnum}, {"digit", isdigit},        {"lower", islower},
    {"upper", isupper},              {"space", is_space_class}, {"blank", is_blank_class}, {"punct", is_punct_ascii},
    {"cntrl", iscntrl},              {"xdigit", isxdigit},
};

// "[:name:]" at p: the class, with *len the text's length; none otherwise.
const tr_class *class_at(const char *p, size_t *len)
{
    // An unknown or unclosed class is not an error here. The caller then reads the same text as
    // ordinary bytes, beginning with the '['.
    if (p[0] != '[' || p[1] != ':')
        return nullptr;
    const char *end = strstr(p + 2, ":]");
    if (!end)
        return nullptr;
    for (const tr_class &c : k_classes) {
        // The lengths are compared first, so a shortened name such as "[:alp:]" does not match
        // "alpha".
        if (strlen(c.name) == size_t(end - (p + 2)) && memcmp(c.name, p + 2, size_t(end - (p + 2))) == 0) {
            *len = size_t(end + 2 - p);
            return &c;
        }
    }
    return nullptr;
}

// One byte of the text at p (an escape decoded), p moved past it.
unsigned char take_byte(const char *&p)
{
    if (*p == '\\') {
        p++;
        return (unsigned char)text_unescape_one(&p);
    }
    return (unsigned char)*p++;
}

}  // namespace

// Order and repeats are kept in the result, because tr_main pairs the two sets by position. At
// each point a class is tried first, then [=c=], then a range, then a single byte.
unsigned char *tr_expand_set(const char *text, size_t *len)
{
    byte_list l{};
    for (const char *p = text; *p;) {
        size_t class_len;
        if (const tr_class *c = class_at(p, &class_len)) {
            for (int b = 0; b < 256; b++)
                if (c->test(b))
                    list_add(&l, (unsigned char)b);
            p += class_len;
            continue;
        }
        // Unlike a malformed class, a "[=" that is not exactly one byte followed by "=]" ends in
        // the usage message.
        if (p[0] == '[' && p[1] == '=') {
            if (!p[2] || p[3] != '=' || p[4] != ']')
                ap_show_usage();
            list_add(&l, (unsigned char)p[2]);
            p += 5;
            continue;
        }
        unsigned char x = take_byte(p);
        // A '-' makes a range only when something follows it, so "a-" gives 'a' and '-', while
        // "a-e" gives the five bytes 97 to 101.
        if (p[0] == '-' && p[1]) {
            p++;
            unsigned char y = take_byte(p);
            // b is an int so that a range ending at 255 can finish; an unsigned char would wrap to
            // 0. When y is below x nothing is added.
            for (int b = x; b <= y; b++)
                list_add(&l, (unsigned char)b);
            continue;
        }
        list_add(&l, x);
    }
    *len = l.len;
    // An empty set still returns a real block, with *len 0, so callers need no null check.
    return l.data ? l.data : static_cast<unsigned char *>(xzalloc(1));
}

int tr_main(int, char **argv)
{
    uint32_t opts = applet_getopt(argv, "^+Ccds\0-1:?2");
    char **sets = argv + optind;
    size_t len1, len2 = 0;
    unsigned char *set1 = tr_expand_set(sets[0], &len1);
    bool in1[256] = {}, in2[256] = {};
    for (size_t i = 0; i < len1; i++)
        in1[set1[i]] = true;
    // The complement is listed in ascending byte order, and that order decides its pairing with
    // SET2. For "0-9" it holds 0 to 47 and 58 to 255, 246 bytes. in1 is flipped along with it, so
    // deleting and squeezing below see the complement too.
    if (opts & (OPT_C | OPT_UPPER_C)) {
        set1 = static_cast<unsigned char *>(xmalloc(256));
        len1 = 0;
        for (int b = 0; b < 256; b++) {
            in1[b] = !in1[b];
            if (in1[b])
                set1[len1++] = (unsigned char)b;
        }
    }
    unsigned char map[256];
    // Bytes outside SET1 map to themselves, and so does every byte when there is no SET2.
    for (int b = 0; b < 256; b++)
        map[b] = (unsigned char)b;
    if (sets[1]) {
        unsigned char *set2 = tr_expand_set(sets[1], &len2);
        if (len2 == 0)
            ap_error_msg_and_die("STRING2 cannot be empty");
        for (size_t i = 0; i < len2; i++)
            in2[set2[i]] = true;
        // A short SET2 is extended with its last byte: "abc" to "xy" maps a to x, b to y and c to
        // y. If SET1 repeats a byte, the later pairing wins.
        for (size_t i = 0; i < len1; i++)
            map[set1[i]] = set2[i < len2 ? i : len2 - 1];
    }

    auto *buf = static_cast<unsigned char *>(xmalloc(k_block));
    const bool del = opts & OPT_D, squeeze = opts & OPT_S;
    // An int, so that -1 equals no byte before the first write. It lives outside the read loop so
    // that a run crossing two blocks is still squeezed.
    int last = -1;  // the last byte written
    for (;;) {
        ssize_t n = read_retry(0, buf, k_block);
        if (n == 0)
            break;
        if (n < 0)
            ap_simple_perror_msg_and_die("read error");
        size_t out = 0;
        if (!del && !squeeze) {
            for (ssize_t i = 0; i < n; i++)
                buf[i] = map[buf[i]];
            out = size_t(n);
        } else {
            // The result is packed into the same buffer. out never passes i, so no byte is
            // overwritten before it is read.
            for (ssize_t i = 0; i < n; i++) {
                unsigned char b = buf[i];
                if (del && in1[b])
                    continue;
                unsigned char c = map[b];
                // The comparison is made after mapping: with -s, "a" and "b", the input "aab"
                // becomes a single "b". in2 covers squeezing with a second set, in1 the case of
                // SET1 alone.
                if (squeeze && c == last && (in1[b] || in2[c]))
                    continue;
                buf[out++] = c;
                last = c;
            }
        }
        xwrite(1, buf, out);
    }
    return 0;
}
