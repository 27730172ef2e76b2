// The script compiler: script lines to the state's command list.
#include <climits>
#include <cstdio>
#include <cstring>

#include "applets/editors/sed_engine.h"
#include "applets/libap/applet_open.h"
#include "applets/libap/applet_xfuncs.h"
#include "libpal/memory/lbuf.h"
#include "libpal/regex/ere_size.h"

namespace {

constexpr char k_commands[] = "saicrw:btTydDgGhHlnNpPqx={}";
// Skipped before a command; they also end a label.
constexpr char k_separators[] = "; \n\r\t\v";
// Bytes that make an extended expression more than the text it spells.
constexpr char k_regex_specials[] = "\\.[]()*+?{}|^$";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

const char *skip_blanks(const char *p)
{
    while (is_blank(*p))
        p++;
    return p;
}

// A decimal number, saturated at max; *p moves past its digits.
long long read_number(const char **p, long long max)
{
    long long n = 0;
    for (; is_digit(**p); (*p)++) {
        // Capping after each digit keeps n small enough that the next step cannot overflow,
        // however many digits follow.
        n = n * 10 + (**p - '0');
        if (n > max)
            n = max;
    }
    return n;
}

sed_regex *sed_compile(sed_state *st, const char *pattern, int flags)
{
    auto *re = static_cast<sed_regex *>(sed_alloc(st, sizeof(sed_regex)));
    if (char *err = regcomp_or_errmsg(&re->re, pattern, flags)) {
        char why[256];  // the text lives in the shared pool, which a text interface keeps
        snprintf(why, sizeof why, "%s", err);
        ap_free(err);
        sed_lib_die(st, false, "bad regex '%s': %s", pattern, why);
    }
    // Linked after regcomp has succeeded, so that sed_state_free calls regfree on compiled
    // expressions alone.
    re->next = st->regexes;
    st->regexes = re;
    // A pattern without special bytes matches just its own text, and regex_match can then search
    // for the bytes directly. Ignoring case rules that out.
    if (!(flags & REG_ICASE) && !strpbrk(pattern, k_regex_specials)) {
        re->literal = sed_strndup(st, pattern, strlen(pattern));
        re->literal_len = strlen(pattern);
    }
    return re;
}

// A copy of text[0..len) with \n, \t and \r resolved and, when delim is
// given, \delim made delim; other backslash pairs stay as they are.
char *sed_copy_escapes(sed_state *st, const char *text, size_t len, int delim)
{
    // No step writes more bytes than it reads, so len + 1 is enough.
    auto *out = static_cast<char *>(sed_alloc(st, len + 1));
    size_t j = 0;
    for (size_t i = 0; i < len; i++) {
        // A backslash in the last place has no partner and is copied as it is.
        if (text[i] != '\\' || i + 1 == len) {
            out[j++] = text[i];
            continue;
        }
        char c = text[++i];
        char real = c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : '\0';
        if (real) {
            out[j++] = real;
        } else if (delim && (unsigned char)c == delim) {
            out[j++] = c;
        } else {
            // The pair is kept for whoever reads the copy next: regcomp, add_replacement or
            // sed_parse_escapes.
            out[j++] = '\\';
            out[j++] = c;
        }
    }
    out[j] = '\0';
    return out;
}

// Every backslash pair reduced to its second byte, in place.
void sed_parse_escapes(char *text)
{
    // The write position never passes the read position, which makes working in place possible. A
    // single backslash at the end stays.
    char *out = text;
    for (const char *p = text; *p; p++) {
        if (*p == '\\' && p[1])
            p++;
        *out++ = *p;
    }
    *out = '\0';
}

// Index of the next unescaped delimiter in text. A positive delimiter also
// skips bracket expressions. The end of the text is "unmatched".
size_t sed_next_delim(sed_state *st, int delimiter, const char *text)
{
    // The sign is a flag: positive for a pattern, negative for a replacement or the second part of
    // y, where "[" is ordinary text. Callers therefore pass the byte as unsigned, as a negative
    // char would change the meaning.
    bool brackets = delimiter > 0;
    int delim = brackets ? delimiter : -delimiter;
    for (size_t i = 0; text[i]; i++) {
        unsigned char c = (unsigned char)text[i];
        if (c == '\\') {
            if (!text[i + 1])
                break;
            // The byte after a backslash is stepped over, so neither an escaped delimiter nor an
            // escaped "[" counts.
            i++;
        } else if (c == delim) {
            return i;
        } else if (brackets && c == '[') {
            const char *end = ere_bracket_end(text + i);
            if (!end)
                break;
            i = size_t(end - text);
        }
    }
    ap_error_msg_and_die2(st, "unmatched '%c'", delim);
}

// The two parts of s or y after the command letter; the bytes used.
size_t sed_parse_regex_delim(sed_state *st, const char *text, char **first, char **second, bool second_delim)
{
    // Whatever byte follows the command letter is the delimiter.
    int delim = (unsigned char)text[0];
    if (!delim)
        ap_simple_error_msg_and_die2(st, "bad format in substitution expression");
    const char *p = text + 1;
    size_t n = sed_next_delim(st, delim, p);
    *first = sed_copy_escapes(st, p, n, delim);
    p += n + 1;
    // For s the replacement keeps "\" before a delimiter, and add_replacement drops it at run
    // time. y has no such later step, so second_delim resolves it here.
    n = sed_next_delim(st, -delim, p);
    *second = sed_copy_escapes(st, p, n, second_delim ? delim : 0);
    // All three delimiters are counted: for "/a/bc/g" p is at 3 and n is 2, which gives 6, the
    // index of "g".
    return size_t(p + n + 1 - text);
}

// An address at text: a line number, "$" or an expression; the bytes used
// (0: no address there).
size_t sed_get_address(sed_state *st, const char *text, int *line, sed_regex **regex)
{
    const char *p = text;
    if (is_digit(*p)) {
        *line = int(read_number(&p, INT_MAX));
        return size_t(p - text);
    }
    if (*p == '$') {
        *line = -1;
        return 1;
    }
    if (*p != '/' && *p != '\\')
        return 0;
    int delim = '/';
    p++;
    // "\" before the first delimiter chooses another one, as in "\,x,".
    if (text[0] == '\\') {
        delim = (unsigned char)*p++;
        if (!delim)
            ap_error_msg_and_die2(st, "unmatched '%c'", '\\');
    }
    size_t n = sed_next_delim(st, delim, p);
    char *pattern = sed_copy_escapes(st, p, n, delim);
    // An empty address is bound right here to the expression before it in the script and shares
    // the pointer. An empty pattern in s is resolved later, by substitute.
    if (*pattern) {
        *regex = st->prev_regex = sed_compile(st, pattern, st->regex_flags);
    } else if (!(*regex = st->prev_regex)) {
        ap_simple_error_msg_and_die2(st, "no previous regexp");
    }
    lbuf_free(st->pool, pattern);
    return size_t(p + n + 1 - text);
}

// The rest of the line after blanks, as a file name.
char *sed_parse_file_arg(sed_state *st, const char *text, bool joined)
{
    // The name runs to the end of the line, so ";" or "}" after it belongs to the name and no
    // command can follow.
    const char *p = skip_blanks(text);
    if (!*p)
        ap_simple_error_msg_and_die2(st, "empty filename");
    char *name = sed_strndup(st, p, strlen(p));
    if (joined)
        for (char *q = name; (q = strchr(q, '\n')); q++)
            *q = '\\';
    return name;
}

bool has_second(const sed_cmd *c) { return c->last_line || c->last_regex; }

void one_address_only(sed_state *st, const sed_cmd *c)
{
    // Called for a, i and r.
    if (has_second(c))
        ap_error_msg_and_die2(st, "command '%c' uses only one address", c->cmd);
}

// The regmatch entries a replacement reads: the match, and the groups up to
// the highest one it names. Asking the C library for no more keeps it off
// its slow group tracking when nothing needs the groups.
uint8_t groups_used(const char *repl)
{
    int most = 0;
    for (const char *r = repl; *r; r++)
        if (*r == '\\' && r[1]) {
            // The byte after the backslash is consumed with it, so the second half of an escaped
            // backslash does not start a new pair. "\2-\1" gives 3; a text without groups gives 1,
            // for the match itself.
            if (is_digit(*++r) && *r - '0' > most)
                most = *r - '0';
        }
    return uint8_t(most + 1);
}

const char *parse_subst(sed_state *st, sed_cmd *c, const char *p, bool joined)
{
    char *pattern;
    p += sed_parse_regex_delim(st, p, &pattern, &c->string, false);
    c->subst_groups = groups_used(c->string);
    int flags = st->regex_flags;
    // Starts as "first match"; 0, set by g, means every match.
    c->subst_nth = 1;
    for (bool more = true; more && *p;) {
        if (is_digit(*p)) {
            uint32_t n = uint32_t(read_number(&p, UINT32_MAX));
            if (pattern[0] != '^')
                c->subst_nth = n;
            continue;
        }
        switch (*p) {
        case ' ':
        case '\t':
            break;
        case 'g':
            c->subst_nth = 0;
            break;
        case 'p':
            c->sub_p = 1;
            break;
        case 'w': {
            char *name = sed_parse_file_arg(st, p + 1, joined);
            c->w_file = sed_wfile_get(st, name);
            // The file name took the rest of the line.
            p += strlen(p);
            continue;
        }
        case 'i':
        case 'I':
            flags |= REG_ICASE;
            break;
        case '#':
            p += strlen(p);
            continue;
        case ';':
        case '}':
            // Left unread, so that parse_text skips the ";" or takes the "}" as a command of its
            // own.
            more = false;
            continue;
        default:
            ap_simple_error_msg_and_die2(st, "bad option in substitution expression");
        }
        p++;
    }
    if (*pattern)
        c->subst_regex = st->prev_regex = sed_compile(st, pattern, flags);
    return p;
}

const char *parse_y(sed_state *st, sed_cmd *c, const char *p)
{
    char *from, *to;
    p += sed_parse_regex_delim(st, p, &from, &to, true);
    size_t n = strlen(from) < strlen(to) ? strlen(from) : strlen(to);
    c->string = static_cast<char *>(sed_alloc(st, 2 * n + 1));
    c->y_map = static_cast<unsigned char *>(sed_alloc(st, 256));
    bool mapped[256] = {};
    // Bytes that are not named map to themselves.
    for (int b = 0; b < 256; b++)
        c->y_map[b] = (unsigned char)b;
    for (size_t i = 0; i < n; i++) {
        auto f = (unsigned char)from[i];
        c->string[2 * i] = from[i];
        c->string[2 * i + 1] = to[i];
        // The first mention of a byte counts: y/aa/bc/ turns a into b.
        if (!mapped[f]) {
            mapped[f] = true;
            c->y_map[f] = (unsigned char)to[i];
        }
    }
    return p;
}

// The arguments of the command letter c->cmd, from p on; where parsing goes on.
const char *parse_args(sed_state *st, sed_cmd *c, const char *p, bool joined)
{
    switch (c->cmd) {
    case 's':
        return parse_subst(st, c, p, joined);
    case 'a':
    case 'i':
    case 'c': {
        // c may take a range; run_commands then prints its text at the end of it.
        if (c->cmd != 'c')
            one_address_only(st, c);
        p = skip_blanks(p);
        // Covers both ways to write the text. In "a\" followed by a line, sed_add_cmd has already
        // turned the backslash and line break into a newline; in "a\text" the backslash is still
        // there. One of them is skipped, which also protects blanks after it.
        if (*p == '\n' || *p == '\\')
            p++;
        size_t n = strlen(p);
        // Two passes: the first makes real tabs and newlines, the second strips the backslash from
        // the pairs that are left.
        c->string = sed_copy_escapes(st, p, n, 0);
        sed_parse_escapes(c->string);
        return p + n;
    }
    case 'r':
        one_address_only(st, c);
        [[fallthrough]];
    case 'w':
        c->string = sed_parse_file_arg(st, p, joined);
        // The output file is opened while the script is parsed, so it is opened even if the
        // command never runs.
        if (c->cmd == 'w')
            c->w_file = sed_wfile_get(st, c->string);
        return p + strlen(p);
    case ':':
    case 'b':
    case 't':
    case 'T': {
        p = skip_blanks(p);
        size_t n = strcspn(p, k_separators);
        // Without a label string stays null, which jump_target takes as a jump to the end of the
        // list.
        if (n)
            c->string = sed_strndup(st, p, n);
        return p + n;
    }
    case 'y':
        return parse_y(st, c, p);
    default:
        return p;
    }
}

void parse_text(sed_state *st, const char *p, bool joined)
{
    for (;;) {
        p += strspn(p, k_separators);
        if (!*p)
            return;
        if (*p == '#') {
            if (p[1] == 'n')
                st->quiet_count++;
            // A comment ends at the line break, so joined lines after it are still parsed.
            p += strcspn(p, "\r\n");
            continue;
        }
        // Zeroed, and 0 or null in the address fields means that there is no address.
        auto *c = static_cast<sed_cmd *>(sed_alloc(st, sizeof(sed_cmd)));
        p += sed_get_address(st, p, &c->first_line, &c->first_regex);
        if (*p == ',') {
            p++;
            if (*p == '+' && is_digit(p[1])) {
                p++;
                // Stored as -2 - N, which stays clear of -1 for "$": "+0" is -2 and "+3" is -5.
                // The cap of INT_MAX - 2 keeps the result within int.
                c->last_line = int(-2 - read_number(&p, INT_MAX - 2));
            } else {
                size_t n = sed_get_address(st, p, &c->last_line, &c->last_regex);
                if (!n)
                    ap_simple_error_msg_and_die2(st, "no address after comma");
                p += n;
            }
        }
        p = skip_blanks(p);
        if (*p == '!') {
            c->invert = 1;
            p = skip_blanks(p + 1);
        }
        // Must come before the strchr below, which would find the closing NUL of k_commands and
        // accept it.
        if (!*p)
            ap_simple_error_msg_and_die2(st, "missing command");
        c->cmd = *p++;
        if (!strchr(k_commands, c->cmd))
            ap_error_msg_and_die2(st, "unsupported command %c", c->cmd);
        // The originals are kept because cmd_matches overwrites both numbers while running.
        c->first_line_saved = c->first_line;
        c->last_line_saved = c->last_line;
        p = parse_args(st, c, p, joined);
        *st->cmd_tail = c;
        // Commands are linked in script order, each after its arguments are parsed; cmd_tail is
        // the address of the last next field.
        st->cmd_tail = &c->next;
    }
}

}  // namespace

sed_wfile *sed_wfile_get(sed_state *st, const char *name)
{
    // Commands that name the same file share one stream and one last_char, so their lines follow
    // each other in one output.
    for (sed_wfile *w = st->wfiles; w; w = w->next)
        if (strcmp(w->name, name) == 0)
            return w;
    kxfile *f = stream_open_write(name);
    if (!f)
        sed_lib_die(st, true, "can't open '%s'", name);
    auto *w = static_cast<sed_wfile *>(sed_alloc(st, sizeof(sed_wfile)));
    w->name = sed_strndup(st, name, strlen(name));
    w->stream = f;
    w->last_char = '\n';
    w->next = st->wfiles;
    st->wfiles = w;
    return w;
}

void sed_add_cmd_block(sed_state *st, const char *text)
{
    // The lines are cut apart by writing NULs, which the caller's text must not see.
    char *copy = sed_strndup(st, text, strlen(text));
    for (char *line = copy;;) {
        char *nl = strchr(line, '\n');
        if (nl)
            *nl = '\0';
        sed_add_cmd(st, line);
        // Tested after the line is added, so the last piece counts even without a newline.
        if (!nl)
            break;
        line = nl + 1;
    }
    lbuf_free(st->pool, copy);
}

void sed_add_cmd(sed_state *st, const char *line)
{
    bool joined = st->pending_line != nullptr;
    char *text;
    if (joined) {
        // The newline that the backslash escaped goes back between the two parts, and parse_args
        // finds it there.
        text = lbuf_asprintf(st->pool, "%s\n%s", st->pending_line, line);
        if (!text)
            ap_simple_error_msg_and_die2(st, "out of memory");
        lbuf_free(st->pool, st->pending_line);
        st->pending_line = nullptr;
    } else {
        text = sed_strndup(st, line, strlen(line));
    }
    size_t n = strlen(text);
    size_t slashes = 0;
    while (slashes < n && text[n - 1 - slashes] == '\\')
        slashes++;
    // Backslashes pair up from the left, so an odd number at the end leaves one that escapes the
    // line break: "a\" waits for the next line, while "a\\" is complete.
    if (slashes % 2) {
        text[n - 1] = '\0';
        // pending_line now owns the text and lasts across calls, so a continuation may come from
        // the next line of a file or the next script piece.
        st->pending_line = text;
        return;
    }
    parse_text(st, text, joined);
    // parse_text copies whatever its commands keep, so nothing points into text any more.
    lbuf_free(st->pool, text);
}
