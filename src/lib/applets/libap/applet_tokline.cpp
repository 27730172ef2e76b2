/*
 * This reader turns a stream into lines of tokens, cutting each line up in place. tokline_read
 * loops over logical_line, which joins continued lines fetched by next_line, until a line holds
 * enough tokens or the input ends. The line buffer is reused and may move when it grows, so tokens
 * must be used or copied before the next read. A null parser is accepted by tokline_read and
 * tokline_close, so a failed open needs no separate handling there.
 */
#include "applets/libap/applet_tokline.h"

#include <cstring>

#include "applets/libap/applet_lines.h"
#include "applets/libap/applet_msg.h"
#include "applets/libap/applet_open.h"
#include "applets/libap/applet_run.h"
#include "applets/libap/applet_text.h"
#include "applets/libap/applet_xfuncs.h"
#include "libpal/vfile/kxopen.h"

namespace {

// One physical line into *buf (newline dropped); its length, or -1 at the
// end of input.
ssize_t next_line(tokline_parser *p, char **buf, uint32_t *size)
{
    // read_line_grow works on a size_t while the parser keeps 32 bits, so the capacity goes
    // through a local and back.
    size_t cap = *size;
    ssize_t n = read_line_grow(buf, &cap, p->stream);
    *size = uint32_t(cap);
    if (n < 0)
        return -1;
    p->lineno++;
    // The last line of the input may lack its newline and is then kept whole.
    if ((*buf)[n - 1] == '\n')
        (*buf)[--n] = '\0';
    return n;
}

// A logical line: continuation lines joined; its length, or -1.
ssize_t logical_line(tokline_parser *p)
{
    ssize_t len = next_line(p, &p->line, &p->line_size);
    if (len < 0)
        return -1;
    // Measured again as text, so anything after a NUL byte in the input is dropped.
    len = ssize_t(strlen(p->line));
    // The joined text is tested again each time round, so "ab\", "cd\" and "ef" become "abcdef"
    // with nothing put between them.
    while (len > 0 && p->line[len - 1] == '\\') {
        p->line[--len] = '\0';
        ssize_t more = next_line(p, &p->cont, &p->cont_size);
        // A backslash on the last line has nothing to join; the text before it is still returned.
        if (more < 0)
            break;
        more = ssize_t(strlen(p->cont));
        // The stored size must follow the reallocation, since the next read relies on it as the
        // buffer's capacity.
        if (size_t(len + more + 1) > p->line_size) {
            p->line = static_cast<char *>(xrealloc(p->line, size_t(len + more + 1)));
            p->line_size = uint32_t(len + more + 1);
        }
        memcpy(p->line + len, p->cont, size_t(more) + 1);
        len += more;
    }
    return len;
}

}  // namespace

tokline_parser *tokline_open2(const char *name, tokline_opener open)
{
    kxfile *f = open(name);
    if (!f)
        return nullptr;
    // Zeroed memory starts the parser with no buffers, sizes of 0 and line count 0. Allocating
    // after the open means a failed open leaves nothing to free.
    auto *p = static_cast<tokline_parser *>(xzalloc(sizeof(tokline_parser)));
    p->stream = f;
    return p;
}

tokline_parser *tokline_open(const char *name) { return tokline_open2(name, stream_open_warn_stdin); }

void tokline_close(tokline_parser *p)
{
    if (!p)
        return;
    if (p->stream != kx_stdin)
        kxfile_close(p->stream);
    ap_free(p->line);
    ap_free(p->cont);
    ap_free(p);
}

int tokline_read(tokline_parser *p, char **tokens, uint32_t flags, const char *delims)
{
    if (!p)
        return 0;
    // The low byte is the most tokens and the next one the fewest: 0x0205 asks for 2 to 5.
    int most = int(flags & 0xff), fewest = int((flags >> 8) & 0xff);
    char comment2 = '\0';
    if (flags & TOKLINE_ALT_COMMENTS) {
        // With alternative comments, delims "/# " gives '/' here, then '#' as the main comment
        // character and a blank as delimiter. The tests of *delims keep short strings from being
        // overrun.
        comment2 = *delims;
        if (*delims)
            delims++;
    }
    char comment = *delims;
    const char *seps = *delims ? delims + 1 : delims;
    // The end of a plain token: the next delimiter, or with end-of-line
    // comments the next delimiter or comment character.
    const char *stops = delims;
    bool eol = (flags & TOKLINE_EOL_COMMENTS) && comment;
    const char comment_only[2] = {comment, '\0'};
    for (;;) {
        // Cleared for each line tried, so slots without a token are null, also at the end of input
        // and after a rejected line.
        for (int i = 0; i < most; i++)
            tokens[i] = nullptr;
        if (logical_line(p) < 0)
            return 0;
        char *s = p->line;
        if (flags & TOKLINE_TRIM)
            s += strspn(s, seps);
        const char *first = flags & TOKLINE_BLANK_COMMENTS ? text_skip_blanks(s) : s;
        // The second comment character counts only here, at the start of a line; the splitting
        // below knows just the first.
        if (!*first || (comment && *first == comment) || (comment2 && *first == comment2))
            continue;
        int n = 0;
        // A comment character where a token would begin ends the line even without
        // TOKLINE_EOL_COMMENTS; inside a token it needs that flag. "a b#c #d" gives "a" and "b#c"
        // without it, "a" and "b" with it.
        while (*s && !(comment && *s == comment) && n < most) {
            tokens[n++] = s;
            char *end;
            // n already counts this token, so equality marks the last slot. With most 2 and
            // trimming, "a b c " split at blanks gives "a" and "b c".
            if (n == most && (flags & TOKLINE_GREEDY)) {
                end = s + (eol ? strcspn(s, comment_only) : strlen(s));
                char *t = end;
                if (flags & TOKLINE_TRIM)
                    while (t > s && strchr(seps, t[-1]))
                        t--;
                if (t < end)
                    *t = '\0';
            } else {
                end = s + strcspn(s, eol ? stops : seps);
            }
            s = end;
            if (eol && *s == comment) {
                *s = '\0';
                break;
            }
            // The delimiter becomes the token's NUL. Without collapsing, "a::b" split at ':' gives
            // "a", an empty token and "b"; a delimiter at the very end adds no empty token.
            if (*s) {
                *s++ = '\0';
                if (flags & TOKLINE_COLLAPSE)
                    s += strspn(s, seps);
            }
        }
        if (n >= fewest)
            return n;
        // For a joined line this is the number of its last physical line.
        ap_error_msg("bad line %u: %d tokens found, %d needed", unsigned(p->lineno), n, fewest);
        if (flags & TOKLINE_DIE_FEW)
            applet_die_jump();
    }
}
