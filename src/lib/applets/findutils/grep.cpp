// grep: the lines of files or of standard input that match a set of
// patterns, POSIX regular expressions (basic or extended) or fixed strings.
//
// An input is read in blocks of whole lines, straight from the stream's
// buffer where it can be. Each pattern first scans the block for its next
// possible hit (memmem for a fixed string, one regexec over the block for a
// regular expression), so the lines before the earliest hit are known not to
// match without looking at them one by one; the line of the hit is then
// matched on its own, as the options say.
#include <regex.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "applets/findutils/findutils.h"
#include "applets/libap/applet_getopt.h"
#include "applets/libap/applet_guard.h"
#include "applets/libap/applet_lines.h"
#include "applets/libap/applet_msg.h"
#include "applets/libap/applet_open.h"
#include "applets/libap/applet_remove.h"
#include "applets/libap/applet_run.h"
#include "applets/libap/applet_slist.h"
#include "applets/libap/applet_usage.h"
#include "applets/libap/applet_xfuncs.h"
#include "libpal/vfile/kxopen.h"

namespace {

// Option bits, in the order of the option letters.
enum : uint32_t {
    OPT_l = 1u << 0,
    OPT_n = 1u << 1,
    OPT_q = 1u << 2,
    OPT_v = 1u << 3,
    OPT_s = 1u << 4,
    OPT_c = 1u << 5,
    OPT_F = 1u << 6,
    OPT_i = 1u << 7,
    OPT_H = 1u << 8,
    OPT_h = 1u << 9,
    OPT_e = 1u << 10,
    OPT_f = 1u << 11,
    OPT_L = 1u << 12,
    OPT_o = 1u << 13,
    OPT_r = 1u << 14,
    OPT_R = 1u << 15,
    OPT_m = 1u << 16,
    OPT_w = 1u << 17,
    OPT_x = 1u << 18,
    OPT_E = 1u << 22,
};

// Pattern flags.
constexpr uint8_t PAT_OWNED = 0x1;     // text of a -f line, freed with the record
constexpr uint8_t PAT_COMPILED = 0x2;  // re holds the expression
constexpr uint8_t PAT_SCAN = 0x4;      // scan holds the block scanner
constexpr uint8_t PAT_NO_SCAN = 0x8;   // no block scanner: every line is matched
constexpr uint8_t PAT_FIXED = 0x10;    // searched as a fixed string

struct grep_pattern {
    grep_pattern *next;
    char *text;
    size_t len;
    regmatch_t last;  // the last match in the line
    uint8_t flags;
    regex_t re;
    regex_t scan;      // the same expression over many lines (REG_NEWLINE)
    char *hit;         // next possible hit in block hit_block, or the block's end
    uint32_t hit_block;
    bool hit_sure;     // the line of hit matches
};

struct grep_state {
    uint32_t opt;
    uint32_t max_count;
    int cflags;
    grep_pattern *patterns;
    int pattern_count;
    uint8_t invert;
    uint8_t print_name;
    uint8_t open_error;
    const char *input_name;
    uint32_t block_id;
};

grep_state &G() { return *applet_work_state<grep_state>(); }

bool is_word_byte(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool word_bounded(const char *line, size_t len, size_t so, size_t eo)
{
    return (so == 0 || !is_word_byte(line[so - 1])) && (eo == len || !is_word_byte(line[eo]));
}

unsigned char fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

bool equal_folded(const char *a, const char *b, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (fold(a[i]) != fold(b[i]))
            return false;
    return true;
}

// The first occurrence of the pattern in [hay, hay + n), or none.
const char *fixed_find(const grep_pattern *p, const char *hay, size_t n)
{
    if (!(G().opt & OPT_i))
        return static_cast<const char *>(memmem(hay, n, p->text, p->len));
    if (p->len == 0)
        return hay;
    if (n < p->len)
        return nullptr;
    unsigned char lo = fold(p->text[0]), up = lo >= 'a' && lo <= 'z' ? lo - ('a' - 'A') : lo;
    for (const char *s = hay, *end = hay + n - p->len + 1; s < end; s++) {
        unsigned char c = *s;
        if ((c == lo || c == up) && equal_folded(s + 1, p->text + 1, p->len - 1))
            return s;
    }
    return nullptr;
}

// regexec on [line + from, line + len) of a line that may hold NUL bytes,
// with a NUL at line[len] for the call; the offsets are from line.
int regex_run(const regex_t *re, char *line, size_t len, size_t from, int eflags, regmatch_t *m)
{
    char saved = line[len];
    line[len] = '\0';
#ifdef REG_STARTEND
    m->rm_so = regoff_t(from);
    m->rm_eo = regoff_t(len);
    int rc = regexec(re, line, 1, m, eflags | REG_STARTEND);
#else
    int rc = regexec(re, line + from, 1, m, eflags);
    if (rc == 0) {
        m->rm_so += regoff_t(from);
        m->rm_eo += regoff_t(from);
    }
#endif
    line[len] = saved;
    return rc;
}

void compile(grep_pattern *p)
{
    xregcomp(&p->re, p->text, G().cflags);
    p->flags |= PAT_COMPILED;
}

// The pattern's first match in the line at or after from, by the rules of
// -x and -w; its offsets in p->last.
bool pattern_match(grep_pattern *p, char *line, size_t len, size_t from)
{
    const uint32_t opt = G().opt;
    regmatch_t &m = p->last;
    if (p->flags & PAT_FIXED) {
        if (opt & OPT_x) {
            bool whole = from == 0 && len == p->len &&
                         ((opt & OPT_i) ? equal_folded(line, p->text, len) : memcmp(line, p->text, len) == 0);
            m = {0, regoff_t(len)};
            return whole;
        }
        while (from <= len) {
            const char *at = fixed_find(p, line + from, len - from);
            if (!at)
                return false;
            size_t so = size_t(at - line);
            m = {regoff_t(so), regoff_t(so + p->len)};
            if (!(opt & OPT_w) || word_bounded(line, len, so, so + p->len))
                return true;
            from = so + 1;
        }
        return false;
    }
    if (!(p->flags & PAT_COMPILED))
        compile(p);
    int eflags = from ? REG_NOTBOL : 0;
    for (;;) {
        if (regex_run(&p->re, line, len, from, eflags, &m) != 0)
            return false;
        if (opt & OPT_x)
            return m.rm_so == 0 && size_t(m.rm_eo) == len;
        if (!(opt & OPT_w) || word_bounded(line, len, size_t(m.rm_so), size_t(m.rm_eo)))
            return true;
        if (m.rm_so == m.rm_eo)
            return false;
        from = size_t(m.rm_eo);
        eflags = REG_NOTBOL;
    }
}

// The first pattern, in list order, that matches the line; none.
grep_pattern *line_match(char *line, size_t len)
{
    for (grep_pattern *p = G().patterns; p; p = p->next)
        if (pattern_match(p, line, len, 0))
            return p;
    return nullptr;
}

// Where in [from, end) the pattern may match first (end: nowhere). A hit
// that *sure sets means the line holding it matches.
char *scan_block(grep_pattern *p, char *from, char *end, bool *sure)
{
    const uint32_t opt = G().opt;
    bool plain = G().pattern_count == 1 && !(opt & (OPT_o | OPT_w | OPT_x));
    if (p->flags & PAT_FIXED) {
        const char *at = fixed_find(p, from, size_t(end - from));
        *sure = plain;
        return at ? from + (at - from) : end;
    }
    if (!(p->flags & PAT_COMPILED))
        compile(p);
    if (!(p->flags & (PAT_SCAN | PAT_NO_SCAN))) {
#ifdef REG_STARTEND
        int flags = (G().cflags & ~REG_NOSUB) | REG_NEWLINE;
        p->flags |= regcomp(&p->scan, p->text, flags) == 0 ? PAT_SCAN : PAT_NO_SCAN;
#else
        p->flags |= PAT_NO_SCAN;  // a NUL would end the scan early
#endif
    }
    if (p->flags & PAT_NO_SCAN) {
        *sure = false;
        return from;
    }
    regmatch_t m;
    if (regex_run(&p->scan, from, size_t(end - from), 0, 0, &m) != 0)
        return end;
    // A match inside one line is a match of that line alone.
    char *at = from + m.rm_so;
    *sure = plain && !memchr(at, '\n', size_t(m.rm_eo - m.rm_so));
    return at;
}

// Text out.
void put(const char *text, size_t n) { kxfile_write(text, 1, n, kx_stdout); }

void put_number(unsigned long long n)
{
    char buf[24];
    char *p = buf + sizeof buf;
    do
        *--p = char('0' + n % 10);
    while (n /= 10);
    put(p, size_t(buf + sizeof buf - p));
}

void put_prefix(unsigned long long lineno)
{
    if (G().print_name) {
        put(G().input_name, strlen(G().input_name));
        put(":", 1);
    }
    if (G().opt & OPT_n) {
        put_number(lineno);
        put(":", 1);
    }
}

// The text as one output line; with_nl: a newline follows it in memory.
void put_line(unsigned long long lineno, const char *text, size_t len, bool with_nl)
{
    put_prefix(lineno);
    if ((G().opt & (OPT_o | OPT_v)) == (OPT_o | OPT_v))
        return;
    if (with_nl) {
        put(text, len + 1);
    } else {
        put(text, len);
        put("\n", 1);
    }
}

// -o: the matching parts of the line, each as a line; empty matches are no
// parts and print nothing.
void put_matches(grep_pattern *p, unsigned long long lineno, char *line, size_t len)
{
    for (;;) {
        size_t so = size_t(p->last.rm_so), eo = size_t(p->last.rm_eo);
        if (eo > so)
            put_line(lineno, line + so, eo - so, false);
        if (G().opt & OPT_F)
            return;
        size_t from = eo > so ? eo : so + 1;
        if (from >= len || !pattern_match(p, line, len, from))
            return;
    }
}

// One input, as it is read.
class line_search {
public:
    explicit line_search(kxfile *f) : f_(f) {}
    ~line_search() { ap_free(buf_); }
    line_search(const line_search &) = delete;
    line_search &operator=(const line_search &) = delete;

    // 1 when the input counts as matched for the output mode, else 0.
    int run();

private:
    bool next_block(char **begin, char **end);
    void append(const void *bytes, size_t n);
    // false: the input is done.
    bool selected(grep_pattern *p, char *line, size_t len, bool with_nl);
    bool lines_of(char *p, char *q);

    kxfile *f_;
    char *buf_ = nullptr;  // lines read and not yet handed out, then a NUL
    size_t size_ = 0, have_ = 0;
    size_t given_ = 0;     // bytes of the last block, at the start of buf_
    size_t searched_ = 0;  // bytes known to hold no newline
    char under_nul_ = 0;   // the byte the block's closing NUL stands on
    unsigned long long lineno_ = 0;
    uint32_t count_ = 0;
    int yield_ = -1;  // >= 0: the input is done with this result
};

void line_search::append(const void *bytes, size_t n)
{
    if (have_ + n + 1 > size_) {
        size_t size = size_ ? size_ : 4096;
        while (size < have_ + n + 1)
            size *= 2;
        buf_ = static_cast<char *>(xrealloc(buf_, size));
        size_ = size;
    }
    memcpy(buf_ + have_, bytes, n);
    have_ += n;
}

// The next whole lines of the input, each ending with a newline except the
// last line of an input that lacks one, and a NUL after them. They stay
// valid (and writable) until the next call.
bool line_search::next_block(char **begin, char **end)
{
    if (given_) {
        buf_[given_] = under_nul_;
        have_ -= given_;
        memmove(buf_, buf_ + given_, have_);
        given_ = searched_ = 0;
    }
    kxfile *f = f_;
    for (;;) {
        if (have_ > searched_) {
            if (const void *nl = memrchr(buf_ + searched_, '\n', have_ - searched_)) {
                given_ = size_t(static_cast<const char *>(nl) - buf_) + 1;
                break;
            }
            searched_ = have_;
        }
        KXLOCK(f);
        if ((f->flags & KXF_BINARY) && f->rpos && f->rpos < f->rend) {
            size_t n = size_t(f->rend - f->rpos);
            append(f->rpos, n);
            f->rpos += n;
            KXUNLOCK(f);
            continue;
        }
        int c = kxfile_getc_unlocked(f);
        KXUNLOCK(f);
        if (c < 0) {
            if (have_ == 0)
                return false;
            given_ = have_;
            append("", 1);  // room for the NUL
            have_--;
            break;
        }
        char ch = char(c);
        append(&ch, 1);
    }
    under_nul_ = buf_[given_];
    buf_[given_] = '\0';
    *begin = buf_;
    *end = buf_ + given_;
    return true;
}

bool line_search::selected(grep_pattern *p, char *line, size_t len, bool with_nl)
{
    const uint32_t opt = G().opt;
    if (opt & OPT_q)
        applet_flush_exit(0);
    if (opt & OPT_l) {
        put(G().input_name, strlen(G().input_name));
        put("\n", 1);
        yield_ = 1;
        return false;
    }
    if (opt & OPT_L) {
        yield_ = 0;
        return false;
    }
    count_++;
    if (!(opt & OPT_c)) {
        if ((opt & OPT_o) && p)
            put_matches(p, lineno_, line, len);
        else if (!(opt & OPT_o) || (opt & OPT_v))
            put_line(lineno_, line, len, with_nl);
    }
    return !((opt & OPT_m) && count_ == G().max_count);
}

// Every line of [p, q) is known not to match.
bool line_search::lines_of(char *p, char *q)
{
    if (!G().invert) {
        if (G().opt & OPT_n)
            for (char *s = p; (s = static_cast<char *>(memchr(s, '\n', size_t(q - s)))); s++)
                lineno_++;
        return true;
    }
    while (p < q) {
        char *nl = static_cast<char *>(memchr(p, '\n', size_t(q - p)));
        char *e = nl ? nl : q;
        lineno_++;
        if (!selected(nullptr, p, size_t(e - p), nl != nullptr))
            return false;
        p = e + 1;
    }
    return true;
}

int line_search::run()
{
    const uint32_t opt = G().opt;
    bool reading = !((opt & OPT_m) && G().max_count == 0);
    char *p, *q;
    while (reading && next_block(&p, &q)) {
        uint32_t block = ++G().block_id;
        while (reading && p < q) {
            // The earliest possible hit of any pattern.
            char *hit = q;
            bool sure = false;
            for (grep_pattern *pat = G().patterns; pat; pat = pat->next) {
                if (pat->hit_block != block || pat->hit < p) {
                    pat->hit = scan_block(pat, p, q, &pat->hit_sure);
                    pat->hit_block = block;
                }
                if (pat->hit < hit) {
                    hit = pat->hit;
                    sure = pat->hit_sure;
                }
            }
            char *before = static_cast<char *>(memrchr(p, '\n', size_t(hit - p)));
            char *line = before ? before + 1 : p;
            reading = lines_of(p, line);
            if (!reading || line == q)
                break;
            char *nl = static_cast<char *>(memchr(line, '\n', size_t(q - line)));
            char *e = nl ? nl : q;
            size_t len = size_t(e - line);
            grep_pattern *m = nullptr;
            bool matched = sure;
            if (!sure || (opt & OPT_o)) {
                m = line_match(line, len);
                matched = m != nullptr;
            }
            lineno_++;
            p = nl ? nl + 1 : q;
            if (matched != bool(G().invert))
                reading = selected(m, line, len, nl != nullptr);
        }
    }
    if (yield_ >= 0)
        return yield_;
    if (opt & OPT_c) {
        if (G().print_name) {
            put(G().input_name, strlen(G().input_name));
            put(":", 1);
        }
        kxfile_printf(kx_stdout, "%d\n", int(count_));
    }
    if (opt & OPT_L) {
        put(G().input_name, strlen(G().input_name));
        put("\n", 1);
        return 1;
    }
    return count_ ? 1 : 0;
}

int search(kxfile *f, const char *name)
{
    G().input_name = name;
    line_search s(f);
    return s.run();
}

// Whether a substring search finds exactly what the n bytes of an
// expression would: -F, or an expression without special characters (the C
// locale compares bytes, and folds only ASCII letters). Not for -o, which
// prints every match; with -w only for words, whose occurrences cannot
// start inside one another.
bool searched_as_text(const char *pattern, size_t n)
{
    const uint32_t opt = G().opt;
    if (opt & OPT_F)
        return true;
    if (opt & OPT_o)
        return false;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = pattern[i];
        if (strchr("\\.[]*^$+?(){}|", c) || ((opt & OPT_w) && !is_word_byte(c)))
            return false;
    }
    return n > 0 || !(opt & OPT_w);
}

void add_pattern(char *text, uint8_t flags)
{
    auto *p = static_cast<grep_pattern *>(xzalloc(sizeof(grep_pattern)));
    p->text = text;
    p->len = strlen(text);
    p->flags = flags;
    p->next = G().patterns;
    G().patterns = p;
    G().pattern_count++;
}

// An extended expression of alternatives that are each plain text, such as
// "one|two": one fixed-string pattern per alternative (cut in place).
bool add_alternatives(char *text, uint8_t flags)
{
    if (!(G().opt & OPT_E) || (G().opt & OPT_F) || !strchr(text, '|'))
        return false;
    for (const char *alt = text;;) {
        size_t n = strcspn(alt, "|");
        if (n == 0 || !searched_as_text(alt, n))
            return false;
        if (!alt[n])
            break;
        alt += n + 1;
    }
    for (char *alt = text;;) {
        char *bar = strchr(alt, '|');
        if (bar)
            *bar = '\0';
        add_pattern(alt, flags | PAT_FIXED);
        flags &= uint8_t(~PAT_OWNED);
        if (!bar)
            return true;
        alt = bar + 1;
    }
}

// Each piece of text between newlines becomes a pattern at the list's head.
void add_patterns(char *text, uint8_t flags)
{
    for (char *piece = text;;) {
        char *nl = strchr(piece, '\n');
        if (nl)
            *nl = '\0';
        if (!add_alternatives(piece, flags))
            add_pattern(piece, flags | (searched_as_text(piece, strlen(piece)) ? PAT_FIXED : 0));
        if (!nl)
            return;
        piece = nl + 1;
        flags &= uint8_t(~PAT_OWNED);  // one owner frees the whole text
    }
}

// The pattern list, freed on every way out of the run.
struct pattern_list_guard {
    pattern_list_guard() = default;
    pattern_list_guard(const pattern_list_guard &) = delete;
    pattern_list_guard &operator=(const pattern_list_guard &) = delete;
    ~pattern_list_guard()
    {
        for (grep_pattern *p = G().patterns; p;) {
            grep_pattern *next = p->next;
            if (p->flags & PAT_COMPILED)
                regfree(&p->re);
            if (p->flags & PAT_SCAN)
                regfree(&p->scan);
            if (p->flags & PAT_OWNED)
                ap_free(p->text);
            ap_free(p);
            p = next;
        }
        G().patterns = nullptr;
    }
};

int open_failed(const char *name)
{
    if (!(G().opt & OPT_s))
        ap_simple_perror_msg(name);
    G().open_error = 1;
    return 0;
}

int search_path(const char *path)
{
    owned_stream f{stream_open_read(path)};
    if (!f.f)
        return open_failed(path);
    return search(f.f, path);
}

// Only regular files are searched below a directory: a FIFO or a device met
// on the way could be read for ever. The walk's user pointer collects the
// search results.
int walk_file(walk_state *walk, const char *path, struct stat *st)
{
    mode_t mode = st->st_mode;
    if (S_ISLNK(mode)) {
        struct stat target;
        if (stat(path, &target) != 0) {
            if (!(G().opt & OPT_s))
                ap_simple_perror_msg(path);
            return 1;
        }
        mode = target.st_mode;
    }
    if (S_ISREG(mode))
        *static_cast<int *>(walk->user) |= search_path(path);
    return 1;
}

}  // namespace

int grep_main(int, char **argv)
{
    applet_work_area_clear();
    applet_exit_status = 2;
    grep_state &g = G();
    pattern_list_guard patterns;
    applet_slist *e_list = nullptr, *f_list = nullptr;
    uint32_t unused;
    g.opt = applet_getopt(argv, "^lnqvscFiHhe:*f:*LorRm:+wxA:+B:+C:+EzaI\0H-h:c-n:q-n:l-n:", &e_list, &f_list,
                          &g.max_count, &unused, &unused, &unused);
    const uint32_t opt = g.opt;
    g.invert = (opt & OPT_v) != 0;
    argv += optind;

    for (applet_slist *l = e_list; l; l = l->next)
        add_patterns(l->data, 0);
    for (applet_slist *l = f_list; l; l = l->next) {
        owned_stream f{xstream_open_stdin(l->data)};
        while (char *line = read_line(f.f))
            add_patterns(line, PAT_OWNED);
    }

    if (!(opt & (OPT_o | OPT_w | OPT_x)))
        g.cflags |= REG_NOSUB;
    if (opt & OPT_E)
        g.cflags |= REG_EXTENDED;
    if (opt & OPT_i)
        g.cflags |= REG_ICASE;

    if (!(opt & (OPT_e | OPT_f))) {
        if (!*argv)
            ap_show_usage();
        add_patterns(*argv++, 0);
    }

    if (argv[0] && argv[1])
        g.print_name = 1;
    if (opt & OPT_H)
        g.print_name = 1;
    if (opt & OPT_h)
        g.print_name = 0;

    static char dash[] = "-";
    char *only[] = {dash, nullptr};
    if (!*argv)
        argv = only;
    int result = 0;
    for (; *argv; argv++) {
        const char *name = *argv;
        struct stat st;
        if (name_is_stdin(name)) {
            result |= search(kx_stdin, "(standard input)");
        } else if ((opt & (OPT_r | OPT_R)) && stat(name, &st) == 0 && S_ISDIR(st.st_mode)) {
            if (!(opt & OPT_h))
                g.print_name = 1;
            uint32_t flags = WALK_RECURSE | WALK_FOLLOW_TOP | WALK_DEPTH_FIRST | WALK_TYPE_ONLY |
                             ((opt & OPT_R) ? WALK_FOLLOW : 0);
            if (!applet_walk_tree(name, flags, walk_file, nullptr, &result))
                g.open_error = 1;
        } else {
            result |= search_path(name);
        }
    }
    if (g.open_error)
        return 2;
    return result ? 0 : 1;
}
