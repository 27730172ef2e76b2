/*
 * Builds a table from an option string, an optional packed list of long options and a constraint
 * section, then runs the command line against it. The three readers fill one opt_spec in the order
 * letters, long options, constraints, and take their receiving pointers from the same va_list, so
 * that order is part of the calling convention. scan walks argv and hands the options to the
 * applier, which updates the mask and stores arguments at once. finish then checks what can be
 * judged only after the last option.
 */
#include "applets/libap/applet_getopt.h"

#include <unistd.h>

#include <cstring>
#include <vector>

#include "applets/libap/applet_msg.h"
#include "applets/libap/applet_slist.h"
#include "applets/libap/applet_usage.h"
#include "applets/libap/applet_xnum.h"

// Written only after a successful parse; with '!' a bad command line leaves the earlier value in
// place.
uint32_t applet_opt_mask;

namespace {

// One entry per bit of the uint32_t mask. add_entry refuses a thirty-third, which also keeps its
// shift below 32.
constexpr size_t k_max_entries = 32;
constexpr uint32_t k_error = 0xFFFFFFFF;

enum arg_kind : uint8_t { ARG_TEXT, ARG_LIST, ARG_NUMBER };
enum has_arg : uint8_t { ARG_NONE, ARG_REQUIRED, ARG_OPTIONAL };

struct opt_entry {
    unsigned char letter;
    arg_kind kind;
    // Masks over entry positions. sets starts as the entry's own bit; read_constraints fills the
    // others.
    uint32_t sets, clears, conflicts, needs;
    void *target;
    int *counter;
};

struct long_opt {
    // Points into the caller's packed text, nothing is copied.
    const char *name;
    has_arg arg;
    unsigned char value;
};

// Everything one call knows about its option string.
struct opt_spec {
    opt_entry entry[k_max_entries];
    size_t count;
    has_arg letter_arg[256];  // as the scan reads the letters
    // Set by read_letters alone, so the value byte of a long-only option has an entry but is not
    // accepted after a single '-'.
    bool known_letter[256];
    std::vector<long_opt> longs;
    bool in_order;            // '+': stop at the first operand
    bool operands_as_options; // '-': operands come as value 1
    bool soft;                // '!'
    uint32_t initial, required;
    int min_operands, max_operands;
};

opt_entry *find_entry(opt_spec *spec, unsigned char letter)
{
    for (size_t i = 0; i < spec->count; i++)
        if (spec->entry[i].letter == letter)
            return &spec->entry[i];
    return nullptr;
}

opt_entry *add_entry(opt_spec *spec, unsigned char letter)
{
    if (spec->count == k_max_entries)
        return nullptr;
    opt_entry *e = &spec->entry[spec->count];
    *e = {};
    e->letter = letter;
    e->sets = uint32_t(1) << spec->count;
    spec->count++;
    return e;
}

// The letters, their argument kinds and their targets.
void read_letters(opt_spec *spec, const char *s, va_list *ap)
{
    if (*s == '!') {
        spec->soft = true;
        s++;
    }
    if (*s == '+') {
        spec->in_order = true;
        s++;
    } else if (*s == '-') {
        spec->operands_as_options = true;
        s++;
    }
    for (; *s; s++) {
        unsigned char c = static_cast<unsigned char>(*s);
        opt_entry *e = add_entry(spec, c);
        spec->known_letter[c] = true;
        spec->letter_arg[c] = ARG_NONE;
        if (s[1] != ':')
            continue;
        // For "n:+v" s moves from 'n' to ':' and then to '+', giving a number, and the loop's own
        // step reaches 'v'. In "n::" the second ':' turns the required argument into an optional
        // one.
        s++;
        spec->letter_arg[c] = ARG_REQUIRED;
        arg_kind kind = ARG_TEXT;
        if (s[1] == '*' || s[1] == '+') {
            kind = s[1] == '*' ? ARG_LIST : ARG_NUMBER;
            s++;
        }
        while (s[1] == ':') {
            spec->letter_arg[c] = ARG_OPTIONAL;
            s++;
        }
        if (e) {
            e->kind = kind;
            e->target = va_arg(*ap, void *);
        }
    }
}

void read_longs(opt_spec *spec, const char *p, va_list *ap)
{
    while (p && *p) {
        long_opt lo{p, ARG_NONE, 0};
        p += strlen(p) + 1;
        lo.arg = has_arg(*p++);
        lo.value = static_cast<unsigned char>(*p++);
        spec->longs.push_back(lo);
        // A value that already has an entry shares its bit, target and constraints, and no further
        // pointer is taken from the list.
        if (find_entry(spec, lo.value))
            continue;
        opt_entry *e = add_entry(spec, lo.value);
        if (e && lo.arg != ARG_NONE)
            e->target = va_arg(*ap, void *);
    }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

void read_constraints(opt_spec *spec, const char *c, va_list *ap)
{
    while (*c) {
        if (*c == ':') {
            c++;
            continue;
        }
        char head = *c;
        // Operand counts: "=2" sets both limits to 2, "-1" only the minimum, "?3" only the
        // maximum.
        if (head == '?' || head == '-' || head == '=') {
            c++;
            if (is_digit(*c)) {
                int n = *c++ - '0';
                if (head != '-')
                    spec->max_operands = n;
                if (head != '?')
                    spec->min_operands = n;
            }
            c += strcspn(c, ":");
            continue;
        }
        // The head letter must already be in the table, so this runs after both other readers.
        opt_entry *e = find_entry(spec, static_cast<unsigned char>(head));
        if (!e)
            ap_error_msg_and_die("NO OPT %c!", head);
        uint32_t bit = uint32_t(1) << (e - spec->entry);
        // The fixed forms are tested before the letter list, because that loop would accept them
        // too: "x-" would become an empty clear list.
        if (c[1] == ':' && c[2] == ':') {
            e->kind = ARG_LIST;
            c += 3;
            continue;
        }
        if (c[1] == '+' && (c[2] == ':' || !c[2])) {
            e->kind = ARG_NUMBER;
            c += 2;
            continue;
        }
        if (c[1] == ':' || !c[1]) {
            spec->required |= bit;
            c++;
            continue;
        }
        if (c[1] == '-' && (c[2] == ':' || !c[2])) {
            // The bit is on from the start and conflicts with itself, so apply refuses x as soon
            // as it meets it, unless another option has cleared the bit before.
            spec->initial |= bit;
            e->conflicts |= bit;
            c += 2;
            continue;
        }
        c++;
        if (*c == head) {
            e->counter = va_arg(*ap, int *);
            c++;
        }
        // Letters go into the mask selected last. "xy-z" makes x set y and clear z; in "x--y" the
        // first '-' selects clears and the second conflicts.
        uint32_t *mask = &e->sets;
        for (; *c && *c != ':'; c++) {
            if (*c == '-')
                mask = mask == &e->clears ? &e->conflicts : &e->clears;
            else if (*c == '?')
                mask = &e->needs;
            else if (opt_entry *y = find_entry(spec, static_cast<unsigned char>(*c)))
                *mask |= uint32_t(1) << (y - spec->entry);
        }
    }
}

// Applies one option to the result.
class applier {
public:
    explicit applier(opt_spec *spec) : spec_(spec), result_(spec->initial) {}

    bool apply(unsigned char c, char *arg)
    {
        opt_entry *e = find_entry(spec_, c);
        // Only options applied earlier are seen here: "x--y" catches y followed by x, and the
        // opposite order needs "y--x" as well.
        if (!e || (result_ & e->conflicts))
            return false;
        // t holds the bits that are both set and cleared, and those flip. With x at bit 0 and the
        // group "x-x", on, off and t are 1, so the first x turns 0 into 1 and the second turns it
        // back to 0. When t is 0, off is cleared and then on is set.
        uint32_t on = e->sets, off = e->clears, t = on & off;
        result_ = ((result_ & ~(off ^ t)) | (on ^ t)) ^ t;
        if (e->counter)
            (*e->counter)++;
        // An optional argument that was left out arrives as null and leaves the target as the
        // caller set it. A repeated text or number option overwrites the earlier value, a list
        // keeps them all.
        if (arg && e->target) {
            if (e->kind == ARG_LIST)
                slist_append(static_cast<applet_slist **>(e->target), arg);
            else if (e->kind == ARG_NUMBER)
                *static_cast<uint32_t *>(e->target) = xnum_int_positive(arg);
            else
                *static_cast<char **>(e->target) = arg;
        }
        return true;
    }

    bool finish(int operands) const
    {
        for (size_t i = 0; i < spec_->count; i++) {
            const opt_entry &e = spec_->entry[i];
            // Checked at the end so that the needed option may also come later; one of the needed
            // bits is enough.
            if (e.needs && (result_ & (uint32_t(1) << i)) && !(result_ & e.needs))
                return false;
        }
        // The required letters form one set: with "x:y" either of them satisfies the check.
        if (spec_->required && !(result_ & spec_->required))
            return false;
        return operands >= spec_->min_operands && (spec_->max_operands < 0 || operands <= spec_->max_operands);
    }

    uint32_t result() const { return result_; }

private:
    opt_spec *spec_;
    uint32_t result_;
};

// The long option that name (up to its '=') names exactly or as the only
// one it abbreviates; none with a message otherwise.
const long_opt *find_long(const opt_spec *spec, const char *name, size_t len)
{
    const long_opt *found = nullptr;
    int matches = 0;
    for (const long_opt &lo : spec->longs) {
        if (strncmp(lo.name, name, len) != 0)
            continue;
        // An exact name wins at once, even if it also begins another: with "all" and "all-files",
        // "--all" is not ambiguous. Reading name[len] is in range because the first len characters
        // matched.
        if (lo.name[len] == '\0')
            return &lo;
        found = &lo;
        matches++;
    }
    if (matches == 1)
        return found;
    ap_error_msg(matches ? "option is ambiguous: %.*s" : "unrecognized option: %.*s", int(len), name);
    return nullptr;
}

// The scan: options delivered in order, operands collected; argv reordered
// with the options first. The index of the first operand, or -1.
int scan(opt_spec *spec, int argc, char **argv, applier *ap)
{
    std::vector<char *> opts, operands;
    int i = 1;
    for (; i < argc; i++) {
        char *w = argv[i];
        // A lone "-" counts as an operand.
        if (w[0] != '-' || w[1] == '\0') {
            if (spec->operands_as_options) {
                // The word is delivered as value 1, so the table needs an entry for that byte or
                // the scan fails.
                opts.push_back(w);
                if (!ap->apply(1, w))
                    return -1;
                continue;
            }
            if (spec->in_order)
                break;
            operands.push_back(w);
            continue;
        }
        opts.push_back(w);
        if (strcmp(w, "--") == 0) {
            // Steps past "--" so that the closing loop takes the rest as operands, even when
            // operands are otherwise delivered as options.
            i++;
            break;
        }
        if (w[1] == '-') {
            char *name = w + 2;
            size_t len = strcspn(name, "=");
            const long_opt *lo = find_long(spec, name, len);
            if (!lo)
                return -1;
            char *arg = name[len] == '=' ? name + len + 1 : nullptr;
            if (arg && lo->arg == ARG_NONE) {
                ap_error_msg("option doesn't allow an argument: %s", lo->name);
                return -1;
            }
            if (!arg && lo->arg == ARG_REQUIRED) {
                if (i + 1 >= argc) {
                    ap_error_msg("option requires an argument: %s", lo->name);
                    return -1;
                }
                // The next word is taken as it is, even if it starts with '-'; advancing i keeps
                // the outer loop from reading it again.
                arg = argv[++i];
                opts.push_back(arg);
            }
            if (!ap->apply(lo->value, arg))
                return -1;
            continue;
        }
        // Letters may share a word: with "vn:", "-vn5" applies v and then gives "5" to n, while
        // "-vn 5" takes the next word.
        for (char *p = w + 1; *p; p++) {
            unsigned char c = static_cast<unsigned char>(*p);
            // A string that begins with ':' would register it as a letter; it is refused here all
            // the same.
            if (!spec->known_letter[c] || c == ':') {
                ap_error_msg("unrecognized option: %c", c);
                return -1;
            }
            char *arg = nullptr;
            // An optional argument counts only when attached: with "n::", "-n5" passes "5", but in
            // "-n 5" the 5 is an operand.
            if (spec->letter_arg[c] != ARG_NONE && p[1]) {
                arg = p + 1;
            } else if (spec->letter_arg[c] == ARG_REQUIRED) {
                if (i + 1 >= argc) {
                    ap_error_msg("option requires an argument: %c", c);
                    return -1;
                }
                arg = argv[++i];
                opts.push_back(arg);
            }
            if (!ap->apply(c, arg))
                return -1;
            if (spec->letter_arg[c] != ARG_NONE)
                break;
        }
    }
    for (; i < argc; i++)
        operands.push_back(argv[i]);
    // Each word after argv[0] is in exactly one of the two lists, so writing them back fills the
    // same slots and the closing null stays put. A failed scan returns earlier and leaves argv in
    // its old order.
    int at = 1;
    for (char *w : opts)
        argv[at++] = w;
    int first = at;
    for (char *w : operands)
        argv[at++] = w;
    return first;
}

}  // namespace

uint32_t applet_getopt_imp(char **argv, const char *optstr, const char *longopts, va_list ap)
{
    opt_spec spec{};
    // Negative means no upper limit on operands.
    spec.max_operands = -1;
    const char *s = optstr;
    const char *constraints = nullptr;
    // The constraints begin right behind the NUL that ends the letters, so a string with '^' must
    // contain that inner NUL.
    if (*s == '^') {
        s++;
        constraints = s + strlen(s) + 1;
    }
    va_list targets;
    // The readers advance one shared list through a pointer. A va_list parameter may have decayed
    // from an array, so its address is not portable; the local copy's is.
    va_copy(targets, ap);
    read_letters(&spec, s, &targets);
    read_longs(&spec, longopts, &targets);
    if (constraints)
        read_constraints(&spec, constraints, &targets);
    va_end(targets);

    int argc = 0;
    while (argv[argc])
        argc++;
    applier apply(&spec);
    int first = scan(&spec, argc, argv, &apply);
    optind = first < 0 ? argc : first;
    if (first < 0 || !apply.finish(argc - first)) {
        // Reasons found by the scan have been printed by now, and targets may already hold values.
        if (spec.soft)
            return k_error;
        ap_show_usage();
    }
    applet_opt_mask = apply.result();
    return applet_opt_mask;
}

uint32_t applet_getopt(char **argv, const char *optstr, ...)
{
    va_list ap;
    va_start(ap, optstr);
    uint32_t mask = applet_getopt_imp(argv, optstr, nullptr, ap);
    va_end(ap);
    return mask;
}

uint32_t applet_getopt_long(char **argv, const char *optstr, const char *longopts, ...)
{
    va_list ap;
    va_start(ap, longopts);
    uint32_t mask = applet_getopt_imp(argv, optstr, longopts, ap);
    va_end(ap);
    return mask;
}
