// od: files or standard input dumped in octal and other formats through the
// dump engine. Formats are collected first and handed to the engine in the
// order given, after the address formats (-A n: none).
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "applets/libap/applet_dump.h"
#include "applets/libap/applet_msg.h"
#include "applets/libap/applet_usage.h"
#include "applets/libap/applet_xfuncs.h"
#include "applets/textutils/textutils.h"

namespace {

// Option letters and -t strings both end up as format strings in one od_formats list, so mixed
// options keep their command-line order. Plain letters are looked up in k_letters, while add_types
// builds its strings from k_int_types. After the options, od_main tests the first operand with
// parse_offset, which can set the skip and the address radix. Only then is everything registered
// with the dump context, address formats first, and dump_run started on the remaining names.
struct od_letter {
    char letter;
    const char *format;
};

// Count times size is 16 in every row, so formats used together cover the same input bytes per
// line. A letter needs both a row here and a place in od_main's getopt string.
constexpr od_letter k_letters[] = {
    {'a', "16/1 \" %3_u\" \"\\n\""},     {'B', "8/2 \" %06o\" \"\\n\""},   {'o', "8/2 \" %06o\" \"\\n\""},
    {'b', "16/1 \" %03o\" \"\\n\""},     {'c', "16/1 \" %3_c\" \"\\n\""},  {'D', "4/4 \" %10u\" \"\\n\""},
    {'d', "8/2 \" %5u\" \"\\n\""},       {'e', "2/8 \" %24.14e\" \"\\n\""}, {'F', "2/8 \" %24.14e\" \"\\n\""},
    {'f', "4/4 \" %15.7e\" \"\\n\""},    {'H', "4/4 \" %08x\" \"\\n\""},   {'X', "4/4 \" %08x\" \"\\n\""},
    {'h', "8/2 \" %04x\" \"\\n\""},      {'x', "8/2 \" %04x\" \"\\n\""},   {'I', "4/4 \" %11d\" \"\\n\""},
    {'i', "4/4 \" %11d\" \"\\n\""},      {'L', "4/4 \" %11d\" \"\\n\""},   {'l', "4/4 \" %11d\" \"\\n\""},
    {'O', "4/4 \" %011o\" \"\\n\""},     {'s', "8/2 \" %6d\" \"\\n\""},
};

// -t TYPE: the conversion and field width of each size (1, 2, 4, 8 bytes).
struct od_int_type {
    char letter;
    const char *conv;
    // Widths hold the longest value of each size, sign included: -32768 needs 6, a 64-bit octal
    // 22.
    int width[4];
};

constexpr od_int_type k_int_types[] = {
    {'d', "d", {4, 6, 11, 20}},
    {'u', "u", {3, 5, 10, 20}},
    {'o', "o", {3, 6, 11, 22}},
    {'x', "x", {2, 4, 8, 16}},
};

struct od_formats {
    // Only pointers are kept, so the strings must live until dump_run.
    const char *text[64];
    int count;
};

void add_format(od_formats *f, const char *text)
{
    if (f->count == int(sizeof f->text / sizeof f->text[0]))
        ap_error_msg_and_die("too many formats");
    f->text[f->count++] = text;
}

// A size after a -t letter: digits or one of the letters; 0 when none.
int type_size(const char *&p, const char *letters, const int *letter_sizes)
{
    // p is the caller's cursor and moves past the size, so "x2d4" goes on at 'd'.
    if (isdigit((unsigned char)*p)) {
        char *end;
        long n = strtol(p, &end, 10);
        p = end;
        // Zero becomes -1, since 0 already means that no size was given. Sizes such as 3 pass here
        // and are refused by add_types.
        return n > 0 && n <= 8 ? int(n) : -1;
    }
    // strchr also finds the ending NUL; without the *p test, p would step past the end of the
    // string.
    if (const char *at = *p ? strchr(letters, *p) : nullptr) {
        p++;
        return letter_sizes[at - letters];
    }
    return 0;
}

void add_types(od_formats *f, const char *type)
{
    static constexpr int k_int_sizes[] = {1, 2, 4, 8};
    static constexpr int k_float_sizes[] = {4, 8, 8};
    for (const char *p = type; *p;) {
        char c = *p++;
        if (c == 'a' || c == 'c') {
            add_format(f, c == 'a' ? "16/1 \" %3_u\" \"\\n\"" : "16/1 \" %3_c\" \"\\n\"");
            continue;
        }
        if (c == 'f') {
            int size = type_size(p, "FDL", k_float_sizes);
            if (size == 0 || size == 8)
                add_format(f, "2/8 \" %24.14e\" \"\\n\"");
            else if (size == 4)
                add_format(f, "4/4 \" %15.7e\" \"\\n\"");
            else
                ap_error_msg_and_die("invalid type string '%s'", type);
            continue;
        }
        const od_int_type *t = nullptr;
        for (const od_int_type &row : k_int_types)
            if (row.letter == c)
                t = &row;
        // An unknown letter gets -1 and so shares the error exit of a bad size.
        int size = t ? type_size(p, "CSIL", k_int_sizes) : -1;
        if (size == 0)
            size = 4;
        int idx = size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : size == 8 ? 3 : -1;
        if (idx < 0)
            ap_error_msg_and_die("invalid type string '%s'", type);
        const char *len = size == 8 ? "ll" : "";
        const char *zero = c == 'o' || c == 'x' ? "0" : "";
        // For "x2" this gives 8/2 " %04x" "\n", the same as -x; "d8" gives 2/8 " %20lld" "\n".
        add_format(f, xasprintf("%d/%d \" %%%s%d%s%s\" \"\\n\"", 16 / size, size, zero, t->width[idx], len, t->conv));
    }
}

// The offset operand: its skip, and the address radix ('x', 'd', or 0 for
// octal). false: the text is no offset.
bool parse_offset(const char *text, int64_t *skip, char *radix)
{
    const char *p = text;
    if (*p == '+')
        p++;
    int base;
    if (*p == 'x' || (p[0] == '0' && p[1] == 'x')) {
        base = 16;
        p += *p == 'x' ? 1 : 2;
        // strtoll would also take blanks or a sign after the prefix, so a hex digit is required
        // first.
        if (!isxdigit((unsigned char)*p))
            return false;
    } else {
        // Looks ahead past the digits, because a trailing dot decides the base: "10." is 10, "10"
        // is 8.
        const char *q = p;
        while (isdigit((unsigned char)*q))
            q++;
        if (q == p)
            return false;
        base = *q == '.' ? 10 : 8;
    }
    char *end;
    errno = 0;
    long long value = strtoll(p, &end, base);
    if (errno == ERANGE)
        return false;
    if (*end == '.') {
        if (base != 10)
            return false;
        end++;
    }
    // "10b" is 8 * 512 = 4096. In hex, b and B are digits already consumed by strtoll, so "x10b"
    // is 267 with no multiplier.
    long long mult = *end == 'b' ? 512 : *end == 'B' ? 1024 : 1;
    if (mult != 1)
        end++;
    // Leftover text refuses the operand: "18" stops at the 8 in base 8. The outputs are set only
    // after this test, so a refusal leaves them untouched.
    if (*end != '\0' || __builtin_mul_overflow(value, mult, &value))
        return false;
    *skip = value;
    *radix = base == 16 ? 'x' : base == 10 ? 'd' : 0;
    return true;
}

}  // namespace

int od_main(int argc, char **argv)
{
    dump_ctx *ctx = dump_new();
    od_formats formats{};
    char address = 'o';
    // Lets an explicit -A win over the radix implied by an offset operand.
    bool address_given = false;
    optind = 0;  // a fresh scan for every run
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, "aBbcDdeFfHhIiLlOoXxsvA:t:")) != -1) {
        if (c == 'v') {
            ctx->dup_mode = 0;
        } else if (c == 'A') {
            if (!optarg[0] || optarg[1] || !strchr("doxn", optarg[0]))
                ap_error_msg_and_die("bad address radix '%s'", optarg);
            address = optarg[0];
            address_given = true;
        } else if (c == 't') {
            add_types(&formats, optarg);
        } else if (c == '?') {
            // getopt returns '?' for a missing argument as well as for an unknown letter; optopt
            // tells them apart.
            if (optopt == 'A' || optopt == 't')
                ap_error_msg("option requires an argument: %c", optopt);
            else
                ap_error_msg("unrecognized option: %c", optopt);
            ap_show_usage();
        } else {
            for (const od_letter &l : k_letters)
                if (l.letter == c)
                    add_format(&formats, l.format);
        }
    }
    if (formats.count == 0)
        add_format(&formats, "8/2 \" %06o\" \"\\n\"");

    char **names = argv + optind;
    int operands = argc - optind;
    if (operands > 0) {
        const char *first = names[0];
        // A lone "10" stays a file name, but "+10" is tried as an offset even alone. Text that
        // parse_offset refuses is kept as a file name.
        bool maybe = first[0] == '+' ||
                     (operands >= 2 && (isdigit((unsigned char)first[0]) ||
                                        (first[0] == 'x' && isxdigit((unsigned char)first[1]))));
        int64_t skip;
        char radix;
        if (maybe && parse_offset(first, &skip, &radix)) {
            ctx->skip = skip;
            if (radix && !address_given)
                address = radix;
            names++;
        }
    }

    if (address != 'n') {
        // Index 8 is the radix letter in both templates, counting the opening quote as 0; a
        // changed template must keep it there.
        char end_unit[] = "\"%07.7_Ao\n\"", line_unit[] = "\"%07.7_ao\"";
        end_unit[8] = line_unit[8] = address;
        dump_add_format(ctx, xstrdup(end_unit));
        dump_add_format(ctx, xstrdup(line_unit));
    }
    for (int i = 0; i < formats.count; i++) {
        // Seven blanks match the address width, so later formats line up under the first, which
        // follows the address itself.
        if (i > 0 && address != 'n')
            dump_add_format(ctx, "\"       \"");
        dump_add_format(ctx, formats.text[i]);
    }
    ctx->end_text = "\n";
    return dump_run(ctx, names);
}
