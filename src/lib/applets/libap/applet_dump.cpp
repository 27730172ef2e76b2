/*
 * Prints input bytes as text under the control of format strings. A context comes from dump_new,
 * dump_add_format parses each text into a group of units, and dump_run sizes the groups, breaks
 * the units into print records and starts the display. get_block then joins the inputs into blocks
 * as large as the largest group, and dump_display passes each block through every group in turn.
 * The context's address is shared by reading and printing: records advance it, and each group
 * starts again from the block's own. Formats must be added before dump_run, since the block size
 * depends on all of them; a malformed format ends the program.
 */
#include "applets/libap/applet_dump.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "applets/libap/applet_msg.h"
#include "applets/libap/applet_run.h"
#include "applets/libap/applet_text.h"
#include "applets/libap/applet_xfuncs.h"
#include "libpal/vfile/kxopen.h"

namespace {

// Without the dot, so that the scan stops at a precision, which then has to be read as the byte
// count of %s.
constexpr char k_flag_chars[] = "#-+ 0123456789";
constexpr char k_flag_chars_dot[] = ".#-+ 0123456789";

// strchr also matches the terminating zero, so without the first test a scan would run past the
// end of the format.
bool in_set(const char *set, char c) { return c != '\0' && strchr(set, c) != nullptr; }

// The flag characters of a conversion and their bits.
constexpr struct {
    uint8_t flag;
    char c;
} k_spec_flags[] = {{DUMP_F_LEFT, '-'}, {DUMP_F_PLUS, '+'}, {DUMP_F_SPACE, ' '}, {DUMP_F_ALT, '#'}, {DUMP_F_ZERO, '0'}};

// The bit of a flag character, 0 for another character.
uint8_t flag_bit(char c)
{
    for (const auto &fl : k_spec_flags)
        if (fl.c == c)
            return fl.flag;
    return 0;
}

[[noreturn]] void bad_format(const char *text) { ap_error_msg_and_die("bad format {%s}", text); }

// Digits at p as an int, saturating; p moves past them.
int read_count(const char *&p)
{
    // Accumulation stops once the value exceeds INT_MAX, so v stays below about ten times that and
    // cannot overflow. "99999999999" gives INT_MAX, with p still moved past all its digits.
    long long v = 0;
    for (; isdigit((unsigned char)*p); p++)
        if (v <= INT_MAX)
            v = v * 10 + (*p - '0');
    return v > INT_MAX ? INT_MAX : int(v);
}

void skip_space(const char *&p)
{
    while (isspace((unsigned char)*p))
        p++;
}

// ---- the formatter: printf's rules for the conversions the engine makes ----

void put_padded(dump_ctx *ctx, const dump_spec &sp, const char *s, size_t n)
{
    // A width not larger than the text gives no padding; text is not cut here. DUMP_F_ZERO has no
    // effect on this path.
    long pad = sp.width > long(n) ? sp.width - long(n) : 0;
    if (!(sp.flags & DUMP_F_LEFT))
        ap_out_fill(&ctx->out, ' ', pad);
    ap_out_put(&ctx->out, s, n);
    if (sp.flags & DUMP_F_LEFT)
        ap_out_fill(&ctx->out, ' ', pad);
}

void put_string(dump_ctx *ctx, const dump_spec &sp, const char *s, size_t n)
{
    // A negative precision means none was given; otherwise it limits the text, so the name "soh"
    // under a precision of 2 prints as "so".
    if (sp.prec >= 0 && size_t(sp.prec) < n)
        n = size_t(sp.prec);
    put_padded(ctx, sp, s, n);
}

void put_char(dump_ctx *ctx, const dump_spec &sp, unsigned char c)
{
    char ch = char(c);
    put_padded(ctx, sp, &ch, 1);
}

// conv: d i (signed), o u x X.
void put_int(dump_ctx *ctx, const dump_spec &sp, char conv, uint64_t mag, bool neg)
{
    int base = conv == 'o' ? 8 : (conv == 'x' || conv == 'X') ? 16 : 10;
    const char *digit_set = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    // Filled from the lowest digit up; the longest case, 64 bits in octal, takes 22 digits.
    char digits[24];
    int n = 0;
    // Zero with an explicit precision of 0 prints no digits, as in printf.
    if (!(mag == 0 && sp.prec == 0))
        do {
            digits[n++] = digit_set[mag % unsigned(base)];
            mag /= unsigned(base);
        } while (mag);
    char lead[3];
    int nlead = 0;
    if (conv == 'd' || conv == 'i') {
        if (neg)
            lead[nlead++] = '-';
        else if (sp.flags & DUMP_F_PLUS)
            lead[nlead++] = '+';
        else if (sp.flags & DUMP_F_SPACE)
            lead[nlead++] = ' ';
    } else if ((sp.flags & DUMP_F_ALT) && base == 16 && n > 0 && !(n == 1 && digits[0] == '0')) {
        // Reached only for a nonzero value, as in printf: zero is printed without the prefix.
        lead[nlead++] = '0';
        lead[nlead++] = conv;
    }
    long zeros = sp.prec > n ? sp.prec - n : 0;
    // '#' in octal asks for a leading zero, added only if the precision or the value has not
    // supplied one: 8 becomes "010", while 0 stays "0".
    if ((sp.flags & DUMP_F_ALT) && base == 8 && zeros == 0 && (n == 0 || digits[n - 1] != '0'))
        zeros = 1;
    long body = nlead + zeros + n;
    long pad = sp.width > body ? sp.width - body : 0;
    // As in printf, left alignment or a precision switches zero padding off.
    bool zero_pad = (sp.flags & DUMP_F_ZERO) && !(sp.flags & DUMP_F_LEFT) && sp.prec < 0;
    if (!zero_pad && !(sp.flags & DUMP_F_LEFT))
        ap_out_fill(&ctx->out, ' ', pad);
    ap_out_put(&ctx->out, lead, size_t(nlead));
    // Padding zeros go behind the sign or prefix, so -5 in width 4 becomes "-005".
    ap_out_fill(&ctx->out, '0', zeros + (zero_pad ? pad : 0));
    char ordered[24];
    for (int i = 0; i < n; i++)
        ordered[i] = digits[n - 1 - i];
    ap_out_put(&ctx->out, ordered, size_t(n));
    if (sp.flags & DUMP_F_LEFT)
        ap_out_fill(&ctx->out, ' ', pad);
}

void put_float(dump_ctx *ctx, const dump_spec &sp, double v)
{
    // Rebuilds a printf format from the parsed flags, with width and precision passed as
    // arguments. All five flags, "*.*", the conversion and the ending zero need 11 characters.
    char fmt[16], *f = fmt;
    *f++ = '%';
    for (const auto &fl : k_spec_flags)
        if (sp.flags & fl.flag)
            *f++ = fl.c;
    *f++ = '*';
    if (sp.prec >= 0) {
        *f++ = '.';
        *f++ = '*';
    }
    *f++ = sp.conv;
    *f = '\0';
    // Width and precision beyond 500 say nothing a dump needs; they keep the text bounded.
    int width = std::min(sp.width, 500), prec = std::min(sp.prec, 500);
    // The longest text is a double in %f: a sign, 309 digits, the point and 500 decimals, 811
    // characters in all.
    char buf[1200];
    int n = sp.prec >= 0 ? snprintf(buf, sizeof buf, fmt, width, prec, v) : snprintf(buf, sizeof buf, fmt, width, v);
    if (n > 0)
        ap_out_put(&ctx->out, buf, std::min<size_t>(size_t(n), sizeof buf - 1));
}

// ---- formats ----

// Flags, width and precision of the conversion whose text starts at p.
void parse_spec(const char *p, dump_spec *sp)
{
    sp->flags = 0;
    sp->prec = -1;
    // '0' counts as a flag only before the width starts: "08x" gives DUMP_F_ZERO and width 8,
    // "10x" gives width 10.
    for (; uint8_t bit = flag_bit(*p); p++)
        sp->flags |= bit;
    sp->width = read_count(p);
    if (*p == '.') {
        p++;
        // A dot without digits reads as precision 0, which differs from the -1 of no precision.
        sp->prec = read_count(p);
    }
}

struct conv_row {
    char conv;
    uint32_t kind;
    uint8_t counts[4];  // allowed byte counts, the default first; 0 ends
};

// The first count is what a conversion consumes if its unit names none: %x takes 4 bytes, %f takes
// 8. dump_group_size repeats these defaults, so the two must be changed together.
constexpr conv_row k_convs[] = {
    {'c', DUMP_BYTE, {1}},
    {'d', DUMP_SIGNED, {4, 8, 2, 1}},
    {'i', DUMP_SIGNED, {4, 8, 2, 1}},
    {'o', DUMP_UNSIGNED, {4, 8, 2, 1}},
    {'u', DUMP_UNSIGNED, {4, 8, 2, 1}},
    {'x', DUMP_UNSIGNED, {4, 8, 2, 1}},
    {'X', DUMP_UNSIGNED, {4, 8, 2, 1}},
    {'e', DUMP_FLOAT, {8, 4}},
    {'E', DUMP_FLOAT, {8, 4}},
    {'f', DUMP_FLOAT, {8, 4}},
    {'g', DUMP_FLOAT, {8, 4}},
    {'G', DUMP_FLOAT, {8, 4}},
};

const conv_row *find_conv(char c)
{
    for (const conv_row &row : k_convs)
        if (row.conv == c)
            return &row;
    return nullptr;
}

[[noreturn]] void bad_conversion(const char *at) { ap_error_msg_and_die("bad conversion character %%%s", at); }

// One print record from p (inside u's format); p moves to the next '%' or
// the end. Conversions other than addresses are counted in *convs.
dump_item *make_item(dump_ctx *ctx, dump_unit *u, const char *&p, int *convs)
{
    auto *pr = static_cast<dump_item *>(xzalloc(sizeof(dump_item)));
    const char *pct = strchr(p, '%');
    // What remains has no conversion. Its bcnt stays 0, so printing it does not move through the
    // data.
    if (!pct) {
        pr->kind = DUMP_TEXT;
        pr->fmt = xstrdup(p);
        p += strlen(p);
        return pr;
    }
    const char *q = pct + 1;
    int prec = -1;
    // With a byte count on the unit, the precision serves formatting alone and is skipped here.
    // Without one it is kept, because %s takes its size from it.
    if (u->bcnt) {
        while (in_set(k_flag_chars_dot, *q))
            q++;
    } else {
        while (in_set(k_flag_chars, *q))
            q++;
        if (*q == '.' && isdigit((unsigned char)q[1])) {
            q++;
            prec = read_count(q);
        }
    }
    const char *conv = q;
    // "l" or "ll" before an integer conversion stays in the format.
    if (*q == 'l') {
        q += q[1] == 'l' ? 2 : 1;
        if (!in_set("diouxX", *q))
            bad_conversion(conv);
    }
    const uint8_t *allowed = nullptr;
    static constexpr uint8_t k_one[4] = {1};
    const char *conv_end = q + 1;
    if (const conv_row *row = *q ? find_conv(*q) : nullptr) {
        pr->kind = row->kind;
        allowed = row->counts;
    } else if (*q == 's') {
        pr->kind = DUMP_STRING;
        // "%.8s" in a unit without a count consumes 8 bytes; a plain "%s" there has no size and is
        // an error.
        pr->bcnt = u->bcnt ? u->bcnt : prec;
        if (pr->bcnt < 0)
            ap_error_msg_and_die("%%s needs precision or byte count");
    } else if (*q == '_' && (q[1] == 'a' || q[1] == 'A')) {
        if (!in_set("dox", q[2]))
            bad_conversion(conv);
        pr->kind = DUMP_ADDRESS;
        if (q[1] == 'A') {
            // A unit with _A is held back from the normal lines and printed once after the data.
            // There is one such slot, so a later _A replaces an earlier one.
            ctx->end_unit = u;
            u->flags |= DUMP_UNIT_IGNORE;
        }
        conv_end = q + 3;
    } else if (*q == '_' && in_set("cpu", q[1])) {
        pr->kind = q[1] == 'c' ? DUMP_CHAR_NAMED : q[1] == 'p' ? DUMP_PRINTABLE : DUMP_CHAR_NAME;
        allowed = k_one;
        conv_end = q + 2;
    } else {
        bad_conversion(conv);
    }
    if (allowed) {
        if (!u->bcnt)
            pr->bcnt = allowed[0];
        else if (memchr(allowed, u->bcnt, 4) == nullptr || u->bcnt > 8)
            ap_error_msg_and_die("bad byte count for conversion character %s", conv);
        else
            pr->bcnt = u->bcnt;
    }
    // A byte count describes one value, so it cannot be divided between two conversions. Addresses
    // consume nothing and are exempt.
    if (pr->kind != DUMP_ADDRESS && u->bcnt && ++*convs > 1)
        ap_error_msg_and_die("byte count with multiple conversion characters");

    // The record: literal, the conversion (_a and _A written as "ll"), the
    // literal up to the next '%'.
    const char *next = strchr(conv_end, '%');
    // A record owns the literal before its conversion and the one after it. For "a%02x b",
    // lead_len is 1, conv_pos is 4 and the tail is " b".
    size_t len = next ? size_t(next - p) : strlen(p);
    pr->fmt = xstrndup(p, len);
    pr->lead_len = int(pct - p);
    pr->conv_pos = int(conv_end - 1 - p);
    if (pr->kind == DUMP_ADDRESS)
        memcpy(pr->fmt + (q - p), "ll", 2);
    parse_spec(pct + 1, &pr->spec);
    pr->spec.conv = conv_end[-1];
    // After the substitution of '.' for unprintable bytes, _p is printed as an ordinary character.
    if (pr->kind == DUMP_PRINTABLE)
        pr->fmt[pr->conv_pos] = pr->spec.conv = 'c';
    p += len;
    return pr;
}

// ---- reading ----

void report_input(dump_ctx *ctx, const char *name, int err)
{
    // Output so far is flushed first, so the message appears after the lines that came before it.
    // errno is set again because the flush may have changed it.
    ap_out_flush(&ctx->out);
    errno = err;
    ap_simple_perror_msg(name);
}

void close_input(dump_ctx *ctx)
{
    // Standard input is left open; only files opened here are closed.
    if (ctx->in && ctx->in != kx_stdin)
        kxfile_close(ctx->in);
    ctx->in = nullptr;
}

// 1 with an input ready, 0 when the names are used up.
int dump_next_input(dump_ctx *ctx)
{
    for (;;) {
        if (*ctx->inputs) {
            const char *name = *ctx->inputs++;
            close_input(ctx);
            if (strcmp(name, "-") == 0) {
                ctx->in = kx_stdin;
                ctx->in_name = "stdin";
            } else {
                ctx->in = kxfile_open(name, "rb");
                ctx->in_name = name;
                if (!ctx->in) {
                    report_input(ctx, name, errno);
                    ctx->exit_value = 1;
                    // Set on failure too, so that a list of unreadable names ends with nothing
                    // read and does not fall back to standard input, which is the input when no
                    // name was given.
                    ctx->done = 1;
                    continue;
                }
            }
        } else if (ctx->done) {
            return 0;
        } else {
            ctx->in = kx_stdin;
            ctx->in_name = "stdin";
        }
        ctx->done = 1;
        if (ctx->skip > 0) {
            struct stat st;
            int fd = kxfile_fileno(ctx->in);
            // A regular file lying wholly within the skip is passed over by its size. With 100
            // bytes to skip and a first file of 60, 40 remain to skip in the next input and the
            // address stands at 60.
            if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= ctx->skip) {
                ctx->skip -= st.st_size;
                ctx->address += uint64_t(st.st_size);
                continue;
            }
            if (kxfile_seek(ctx->in, ctx->skip, SEEK_SET) != 0) {
                // Closing and flushing can change errno, so it is saved for the final message.
                int err = errno;
                const char *name = ctx->in_name;
                close_input(ctx);
                ap_out_flush(&ctx->out);
                errno = err;
                ap_simple_perror_msg_and_die(name);
            }
            ctx->address += uint64_t(ctx->skip);
            // get_block counts each new block from saved_address, so it has to include the skipped
            // bytes as well.
            ctx->saved_address = ctx->address;
            ctx->skip = 0;
        }
        return 1;
    }
}

void put_star(dump_ctx *ctx) { ap_out_put(&ctx->out, "*\n", 2); }

// The next block to show, or none when the data is over.
unsigned char *get_block(dump_ctx *ctx)
{
    size_t bs = size_t(ctx->block_size);
    // The first call takes the address as it stands; later calls step one block on from
    // saved_address.
    if (!ctx->cur) {
        // Eight spare zero bytes: a record never reads past them.
        ctx->cur = static_cast<unsigned char *>(xzalloc(bs + 8));
        ctx->prev = static_cast<unsigned char *>(xzalloc(bs + 8));
    } else {
        // The block last shown becomes prev, to be compared with the one about to be read. Both
        // buffers are reused throughout.
        std::swap(ctx->cur, ctx->prev);
        ctx->saved_address += bs;
        ctx->address = ctx->saved_address;
    }
    size_t need = bs, nread = 0;
    for (;;) {
        // at_end starts as 1, so the first pass through here opens the first input. A length of 0
        // ends the data even if inputs remain.
        if (ctx->length == 0 || (ctx->at_end && !dump_next_input(ctx))) {
            if (nread == 0)
                return nullptr;
            // A short last block is filled with zeros and returned without comparison, so it is
            // shown even if it would match. With 16-byte blocks and 20 bytes of input, 12 bytes
            // are zeroed and end_address becomes 20.
            memset(ctx->cur + nread, 0, need);
            ctx->end_address = ctx->address + nread;
            return ctx->cur;
        }
        size_t want = ctx->length == -1 ? need : std::min(need, size_t(ctx->length));
        // Without formats the block size is 0, so nothing is wanted and the loop just runs through
        // the inputs.
        size_t n = want ? kxfile_read(ctx->cur + nread, 1, want, ctx->in) : 0;
        if (n == 0) {
            // A read error is reported, and the input is then treated as ended, so the dump
            // continues with the next one.
            if (kxfile_error(ctx->in)) {
                report_input(ctx, ctx->in_name, kxfile_errno(ctx->in));
                kxfile_clearerr(ctx->in);
            }
            ctx->at_end = 1;
            continue;
        }
        ctx->at_end = 0;
        if (ctx->length != -1)
            ctx->length -= int32_t(n);
        need -= n;
        nread += n;
        // A block may span inputs: the next file continues where the last one stopped.
        if (need > 0)
            continue;
        // dup_mode 0 shows every block, 2 lets the first through uncompared, 3 means the last
        // block was shown, and 1 means a run of repeats is already marked. Blocks A A A B give A,
        // one star, then B.
        if (ctx->dup_mode == 0 || ctx->dup_mode == 2 || memcmp(ctx->cur, ctx->prev, bs) != 0) {
            if (ctx->dup_mode == 1 || ctx->dup_mode == 2)
                ctx->dup_mode = 3;
            return ctx->cur;
        }
        if (ctx->dup_mode == 3)
            put_star(ctx);
        ctx->dup_mode = 1;
        // A hidden block still counts in the address, so the next line shown carries its true
        // offset.
        ctx->saved_address += bs;
        ctx->address = ctx->saved_address;
        need = bs;
        nread = 0;
    }
}

// ---- display ----

const char *const k_names[32] = {"nul", "soh", "stx", "etx", "eot", "enq", "ack", "bel", "bs",  "ht",  "lf",
                                 "vt",  "ff",  "cr",  "so",  "si",  "dle", "dc1", "dc2", "dc3", "dc4", "nak",
                                 "syn", "etb", "can", "em",  "sub", "esc", "fs",  "gs",  "rs",  "us"};

// memcpy because a value can start at any byte of the block; the bytes are taken in the machine's
// own order. Sizes other than 1, 2 and 4 are read as 8.
uint64_t load_unsigned(const unsigned char *p, int n)
{
    switch (n) {
    case 1:
        return *p;
    case 2: {
        uint16_t v;
        memcpy(&v, p, 2);
        return v;
    }
    case 4: {
        uint32_t v;
        memcpy(&v, p, 4);
        return v;
    }
    default: {
        uint64_t v;
        memcpy(&v, p, 8);
        return v;
    }
    }
}

int64_t load_signed(const unsigned char *p, int n)
{
    uint64_t v = load_unsigned(p, n);
    int shift = 64 - 8 * n;
    // Moves the value's sign bit to the top and shifts back, which copies the sign downward: the
    // single byte 0xff is shifted by 56 and comes out as -1.
    return shift ? int64_t(v << shift) >> shift : int64_t(v);
}

void put_signed(dump_ctx *ctx, const dump_spec &sp, int64_t v)
{
    // Subtracting as unsigned gives the right magnitude even for the smallest 64-bit value, whose
    // negation does not fit an int64_t.
    put_int(ctx, sp, sp.conv, v < 0 ? 0 - uint64_t(v) : uint64_t(v), v < 0);
}

void put_conversion(dump_ctx *ctx, const dump_item *pr, const unsigned char *pos)
{
    const dump_spec &sp = pr->spec;
    // pos is null when the closing address is printed, and that case does not use c.
    unsigned char c = pos ? *pos : 0;
    switch (pr->kind) {
    case DUMP_ADDRESS:
        if (sp.conv == 'd')
            put_signed(ctx, sp, int64_t(ctx->address));
        else
            put_int(ctx, sp, sp.conv, ctx->address, false);
        break;
    case DUMP_PAD:
        ap_out_fill(&ctx->out, ' ', sp.width);
        break;
    case DUMP_CHAR_NAMED: {
        static constexpr char k_from[] = "\0\a\b\f\n\r\t\v";
        static constexpr char k_to[] = "0abfnrtv";
        // The length is given because the set begins with a zero byte. A newline is found at index
        // 4, where k_to has 'n', and prints as \n.
        const void *hit = c < 32 ? memchr(k_from, c, 8) : nullptr;
        if (hit) {
            char s[2] = {'\\', k_to[static_cast<const char *>(hit) - k_from]};
            put_padded(ctx, sp, s, 2);
        } else if (c >= 32 && c <= 126) {
            put_char(ctx, sp, c);
        } else {
            char s[4];
            // The remaining bytes print as three octal digits: 1 as "001", 0x80 as "200".
            snprintf(s, sizeof s, "%03o", c);
            put_string(ctx, sp, s, 3);
        }
        break;
    }
    case DUMP_BYTE:
        put_char(ctx, sp, c);
        break;
    case DUMP_FLOAT:
        if (pr->bcnt == 4) {
            float f;
            memcpy(&f, pos, 4);
            put_float(ctx, sp, double(f));
        } else {
            double d;
            memcpy(&d, pos, 8);
            put_float(ctx, sp, d);
        }
        break;
    case DUMP_SIGNED:
        put_signed(ctx, sp, load_signed(pos, pr->bcnt));
        break;
    case DUMP_PRINTABLE:
        put_char(ctx, sp, c >= 32 && c <= 126 ? c : '.');
        break;
    case DUMP_STRING: {
        // The text ends at the first zero byte or after bcnt bytes, as the data need not contain a
        // terminator.
        size_t n = strnlen(reinterpret_cast<const char *>(pos), size_t(pr->bcnt));
        put_string(ctx, sp, reinterpret_cast<const char *>(pos), n);
        break;
    }
    case DUMP_CHAR_NAME:
        if (c < 32 || c == 127) {
            const char *name = c == 127 ? "del" : k_names[c];
            put_string(ctx, sp, name, strlen(name));
        } else if (c <= 126) {
            put_char(ctx, sp, c);
        } else {
            // Bytes from 128 up have no name and print in hex, 0x80 as "80".
            put_int(ctx, sp, 'x', c, false);
        }
        break;
    case DUMP_UNSIGNED:
        put_int(ctx, sp, sp.conv, load_unsigned(pos, pr->bcnt), false);
        break;
    }
}

// The record at pos; last: the unit's last repetition.
void put_item(dump_ctx *ctx, const dump_item *pr, const unsigned char *pos, bool last)
{
    size_t len = strlen(pr->fmt);
    // Drops the blank that separates repetitions after the last one: 16/1 "%02x " prints 15 values
    // with a space and one without.
    if (last && pr->cut_ws)
        len = size_t(pr->cut_ws - pr->fmt);
    if (pr->kind == DUMP_TEXT) {
        ap_out_put(&ctx->out, pr->fmt, len);
        return;
    }
    ap_out_put(&ctx->out, pr->fmt, size_t(pr->lead_len));
    put_conversion(ctx, pr, pos);
    size_t tail = size_t(pr->conv_pos) + 1;
    if (tail < len)
        ap_out_put(&ctx->out, pr->fmt + tail, len - tail);
}

// Turns the record into blanks of its own width, so the columns after a short last block stay
// aligned. bcnt is kept and the address still advances. The change is permanent, which fits
// because it happens in the final block.
void make_pad(dump_item *pr)
{
    pr->kind = DUMP_PAD;
    pr->spec.conv = 's';
    pr->fmt[pr->conv_pos] = 's';
}

void dump_display(dump_ctx *ctx)
{
    unsigned char *bp;
    bool ended = false;
    while (!ended && (bp = get_block(ctx)) != nullptr) {
        for (dump_group *g = ctx->groups; g; g = g->next) {
            // Each group shows the same bytes again, so the address goes back to the block's start
            // when the group is done.
            uint64_t saved = ctx->address;
            const unsigned char *pos = bp, *block_end = bp + ctx->block_size;
            bool group_done = false;
            for (dump_unit *u = g->units; u && !group_done; u = u->next) {
                if (u->flags & DUMP_UNIT_IGNORE)
                    continue;
                for (int cnt = u->reps; cnt > 0 && !group_done; cnt--) {
                    for (dump_item *pr = u->items; pr; pr = pr->next) {
                        // end_address is nonzero only once a short block has been read, so full
                        // blocks skip this test's body.
                        if (ctx->end_address && ctx->address >= ctx->end_address) {
                            if (ctx->end_text) {
                                // The rest of this line is left out; later groups
                                // still show the last bytes.
                                ap_out_text(&ctx->out, ctx->end_text);
                                ended = group_done = true;
                                break;
                            }
                            if (!(pr->kind & (DUMP_TEXT | DUMP_PAD)))
                                make_pad(pr);
                        }
                        // Never past the block and its spare zero bytes.
                        if (pos + pr->bcnt > block_end)
                            pos = block_end;
                        put_item(ctx, pr, pos, cnt == 1);
                        ctx->address += uint64_t(pr->bcnt);
                        pos += pr->bcnt;
                    }
                }
            }
            ctx->address = saved;
        }
        // A short block is the last one; asking for another would be pointless.
        if (ctx->end_address)
            ended = true;
    }
    if (!ctx->end_unit)
        return;
    // No short block was met, so the data ended on a block boundary, or there was none. In the
    // first case get_block has already moved the address past the last block, which is the end
    // address.
    if (ctx->end_address == 0) {
        if (ctx->address == 0)
            return;
        ctx->end_address = ctx->address;
    }
    for (dump_item *pr = ctx->end_unit->items; pr; pr = pr->next) {
        if (pr->kind == DUMP_ADDRESS) {
            uint64_t at = ctx->address;
            // The record prints ctx->address, so the end address is put there for the call and the
            // old value restored afterwards.
            ctx->address = ctx->end_address;
            put_item(ctx, pr, nullptr, false);
            ctx->address = at;
        } else if (pr->kind == DUMP_TEXT) {
            ap_out_text(&ctx->out, pr->fmt);
        }
    }
}

}  // namespace

dump_ctx *dump_new(void)
{
    auto *ctx = static_cast<dump_ctx *>(xzalloc(sizeof(dump_ctx)));
    // -1 sets no limit on the length, 2 shows the first block without comparing it, and at_end
    // makes the first read open an input.
    ctx->length = -1;
    ctx->dup_mode = 2;
    ctx->at_end = 1;
    return ctx;
}

// Appends one group, so groups print in the order they were added. Each unit is an optional repeat
// count, an optional '/' with a byte count, and a quoted text: 8/2 "%04x " means 8 repetitions of
// 2 bytes.
void dump_add_format(dump_ctx *ctx, const char *text)
{
    auto *g = static_cast<dump_group *>(xzalloc(sizeof(dump_group)));
    dump_group **gtail = &ctx->groups;
    while (*gtail)
        gtail = &(*gtail)->next;
    *gtail = g;
    dump_unit **tail = &g->units;
    const char *p = text;
    for (;;) {
        skip_space(p);
        if (!*p)
            break;
        auto *u = static_cast<dump_unit *>(xzalloc(sizeof(dump_unit)));
        u->reps = 1;
        *tail = u;
        tail = &u->next;
        if (isdigit((unsigned char)*p)) {
            u->reps = read_count(p);
            if (!isspace((unsigned char)*p) && *p != '/')
                bad_format(text);
            // Records that the count was written out; dump_prepare_group does not stretch such a
            // unit to fill the block.
            u->flags |= DUMP_UNIT_REPEAT;
            p++;
            skip_space(p);
        }
        if (*p == '/') {
            p++;
            skip_space(p);
        }
        if (isdigit((unsigned char)*p)) {
            u->bcnt = read_count(p);
            if (!isspace((unsigned char)*p))
                bad_format(text);
            skip_space(p);
        }
        if (*p != '"')
            bad_format(text);
        // The first quote ends the text, even after a backslash, because escapes are resolved only
        // afterwards.
        const char *end = strchr(++p, '"');
        if (!end)
            bad_format(text);
        u->fmt = xstrndup(p, size_t(end - p));
        text_copy_unescape(u->fmt, u->fmt);
        p = end + 1;
    }
    // Checks the size now, so that dump_run can store it without testing for -1.
    if (dump_group_size(g) < 0)
        bad_format(text);
}

// Works from the format text, since the records do not exist until the block size is known. 8/2
// "%04x " gives 16; 4 "%x %d" gives (4 + 4) * 4 = 32. The scan has to agree with make_item on what
// each conversion consumes.
int dump_group_size(const dump_group *g)
{
    int64_t size = 0;
    for (const dump_unit *u = g->units; u; u = u->next) {
        // 64 bits wide, because the product of a large byte count and a large repeat count would
        // not fit an int.
        int64_t unit_size = u->bcnt;
        if (!u->bcnt) {
            for (const char *f = u->fmt; *f; f++) {
                if (*f != '%')
                    continue;
                f++;
                while (in_set(k_flag_chars, *f))
                    f++;
                int prec = 0;
                if (*f == '.' && isdigit((unsigned char)f[1])) {
                    f++;
                    prec = read_count(f);
                }
                if (*f == 'l' && in_set("diouxX", f[1] == 'l' ? f[2] : f[1]))
                    f += f[1] == 'l' ? 2 : 1;
                if (*f == 'c')
                    unit_size += 1;
                else if (in_set("diouxX", *f))
                    unit_size += 4;
                else if (in_set("eEfgG", *f))
                    unit_size += 8;
                else if (*f == 's')
                    unit_size += prec;
                else if (*f == '_' && in_set("cpu", f[1]))
                    unit_size += 1;
                // The format ended inside a conversion; the loop's own step would move past the
                // terminating zero.
                if (!*f)
                    break;
            }
        }
        size += unit_size * u->reps;
        if (size > INT_MAX / 2)
            return -1;
    }
    return int(size);
}

// Needs block_size and the group's bcnt to be final, as both decide how far the last unit is
// repeated.
void dump_prepare_group(dump_ctx *ctx, dump_group *g)
{
    for (dump_unit *u = g->units; u; u = u->next) {
        int convs = 0;
        dump_item **tail = &u->items;
        for (const char *p = u->fmt; *p;) {
            dump_item *pr = make_item(ctx, u, p, &convs);
            *tail = pr;
            tail = &pr->next;
        }
        // Filled in after all records are made: while make_item runs, a bcnt of 0 tells it that
        // the unit named no count.
        if (!u->bcnt)
            for (dump_item *pr = u->items; pr; pr = pr->next)
                u->bcnt += pr->bcnt;
    }
    for (dump_unit *u = g->units; u; u = u->next) {
        // A last unit without a written count repeats until the block is full: with a block of 16
        // and a group of 4 from one "%x ", (16 - 4) / 4 adds 3 repetitions to the first.
        if (!u->next && g->bcnt < ctx->block_size && !(u->flags & DUMP_UNIT_REPEAT) && u->bcnt)
            u->reps += (ctx->block_size - g->bcnt) / u->bcnt;
        if (u->reps > 1 && u->items) {
            dump_item *last = u->items;
            while (last->next)
                last = last->next;
            size_t len = strlen(last->fmt);
            // Marks just the last whitespace character, which put_item leaves out on the final
            // repetition.
            if (len && isspace((unsigned char)last->fmt[len - 1]))
                last->cut_ws = last->fmt + len - 1;
        }
    }
}

int dump_run(dump_ctx *ctx, char **names)
{
    // The block is as large as the largest group, so one read serves them all. This loop must
    // finish before any group is prepared, because a later group can still raise the size.
    ctx->block_size = 0;
    for (dump_group *g = ctx->groups; g; g = g->next) {
        g->bcnt = dump_group_size(g);
        ctx->block_size = std::max(ctx->block_size, g->bcnt);
    }
    for (dump_group *g = ctx->groups; g; g = g->next)
        dump_prepare_group(ctx, g);
    // The list must end with a null pointer; an empty list selects standard input.
    ctx->inputs = names;
    ap_out_init(&ctx->out, kx_stdout);
    dump_display(ctx);
    close_input(ctx);
    ap_out_flush(&ctx->out);
    return ctx->exit_value;
}
