// The cycle: input lines through the command list, the commands and the
// substitution.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

#include "applets/editors/sed_engine.h"
#include "applets/libap/applet_msg.h"
#include "applets/libap/applet_open.h"
#include "applets/libap/applet_run.h"
#include "libpal/memory/lbuf.h"
#include "libpal/vfile/kxopen.h"

namespace {

// What the cycle knows of its two lines.
struct sed_cycle {
    // Counted by advance and by N, and not reset between the files of one sed_process_files call.
    // With -i each file has its own call, so its lines count from 1.
    int lineno;
    char eol;        // line end kind of the pattern space
    char ahead_eol;  // of the look-ahead line
    // Whether st->ahead holds a line. "$" is decided by this flag, which is why the cycle keeps
    // reading one line in advance.
    bool have_ahead;
    // Set by a successful s; cleared at the start of a cycle, by n, and when t jumps.
    bool substituted;
};

// Whether the pattern space still has to be printed when the command list is left. print is a
// request: sed_process_files drops it when quiet_count is set.
enum class cycle_end { print, no_print };

// The first place of lit in text[0..n), searched in windows that double,
// so that a near match costs no more than the bytes up to it: memmem may
// cost the whole length on every call (the sanitizers' check of it does),
// which a global s over a long line would pay once per match.
const char *find_literal(const char *text, size_t n, const char *lit, size_t m)
{
    size_t start = 0;
    for (size_t window = 4096; start < n; window *= 2) {
        // The window is widened by m, so a match that starts at its nominal last offset still fits
        // whole.
        size_t end = n - start > window + m ? start + window + m : n;
        if (const void *hit = memmem(text + start, end - start, lit, m))
            return static_cast<const char *>(hit);
        if (end == n)
            break;
        // Stepping back m - 1 bytes keeps a match that straddles two windows. With m = 3 and n =
        // 10000 the first window is [0, 4099) and the next starts at 4097, the first offset whose
        // three bytes did not fit before.
        start = end - m + 1;
    }
    return nullptr;
}

// Whether re matches text[from..len). With groups (1 for the match alone,
// up to SED_GROUPS), st->regmatch receives the match and its first groups
// as offsets into text; the rest are not touched.
bool regex_match(sed_state *st, const sed_regex *re, const char *text, size_t len, size_t from, int groups)
{
    regmatch_t *m = st->regmatch;
    // Plain text skips the regex engine. Its length is at least 1, since both callers of
    // sed_compile leave empty patterns out.
    if (re->literal) {
        const char *hit = find_literal(text + from, len - from, re->literal, re->literal_len);
        if (!hit)
            return false;
        if (groups) {
            m[0].rm_so = regoff_t(hit - text);
            m[0].rm_eo = regoff_t(m[0].rm_so + regoff_t(re->literal_len));
            // A literal has no groups; -1 marks them unset, and add_replacement then inserts
            // nothing for them.
            for (int i = 1; i < groups; i++)
                m[i].rm_so = m[i].rm_eo = -1;
        }
        return true;
    }
    // Past the start of the line "^" must not match again, or a global s/^a// would eat every
    // leading a.
    int eflags = from ? REG_NOTBOL : 0;
    // REG_STARTEND takes the range from the first entry even when no groups are asked for, so a
    // local entry carries it and st->regmatch stays as it was. The explicit end also lets lines
    // hold NUL bytes.
    regmatch_t whole[1];
    regmatch_t *into = groups ? m : whole;
    into[0].rm_so = regoff_t(from);
    into[0].rm_eo = regoff_t(len);
    return regexec(&re->re, text, size_t(groups), into, eflags | REG_STARTEND) == 0;
}

bool matches_line(sed_state *st, const sed_regex *re) { return regex_match(st, re, st->line.data, st->line.len, 0, 0); }

void print_main(sed_state *st, const char *text, size_t len, char kind)
{
    // out_last_char remembers how the previous write to st->out ended, so lines meant for the main
    // output have to come through here.
    sed_puts(st, text, len, st->out, &st->out_last_char, kind);
}

void sed_flush_append(sed_state *st)
{
    // The node is unlinked before its text is written, and both then go back to the pool. The tail
    // has to point at the head again afterwards, or the next queue_append would write into a freed
    // node.
    while (sed_append *a = st->append_head) {
        st->append_head = a->next;
        print_main(st, a->text, strlen(a->text), '\n');
        lbuf_free(st->pool, a->text);
        lbuf_free(st->pool, a);
    }
    st->append_tail = &st->append_head;
}

void queue_append(sed_state *st, char *text)
{
    // The queue takes over text, which must come from st->pool because sed_flush_append frees it
    // there.
    auto *a = static_cast<sed_append *>(sed_alloc(st, sizeof(sed_append)));
    a->text = text;
    *st->append_tail = a;
    // append_tail holds the address of the last next field, or of append_head when the queue is
    // empty, so appending needs no special case for the first entry.
    st->append_tail = &a->next;
}

// Whether nothing follows in the current input.
bool input_at_end(sed_state *st)
{
    if (st->reader)
        return st->reader->pos == st->reader->len;
    // A stream tells its end only by a read, so one byte is taken and pushed back.
    int c = kxfile_getc(st->cur_in);
    if (c < 0)
        return true;
    kxfile_ungetc(c, st->cur_in);
    return false;
}

void close_input(sed_state *st)
{
    kxfile *f = st->cur_in;
    st->cur_in = nullptr;
    // The error has to be looked at before the stream is closed. input_failed makes edit_file
    // throw the temporary file away, while exit_code lets the run go on to the next input.
    if (f && kxfile_error(f)) {
        errno = kxfile_errno(f);
        ap_perror_msg("can't read '%s'", st->file_list[st->cur_file]);
        st->exit_code = 1;
        st->input_failed = true;
    }
    if (f && f != kx_stdin)
        kxfile_close(f);
    // Also done for the text reader, where f is null: moving the index is what ends the loop in
    // sed_get_next_line.
    st->cur_file++;
}

// The next input line into st->ahead without its line end; false when the
// input is used up.
bool sed_get_next_line(sed_state *st, char *kind)
{
    // Text queued by a or r belongs after the current line, so it goes out before another line is
    // fetched. This covers n and N, which read in the middle of a cycle.
    sed_flush_append(st);
    while (st->cur_file <= st->last_file && !st->quit) {
        if (!st->cur_in && !st->reader) {
            const char *name = st->file_list[st->cur_file];
            // The pointer is compared, not the text. sed_main puts msg_standard_input in place of
            // "-"; with -i it does not, so there "-" is an ordinary file name.
            st->cur_in = name == msg_standard_input ? kx_stdin : stream_open_warn(name, "r");
            // An input that cannot be opened counts as a failure, but the files after it are still
            // read.
            if (!st->cur_in) {
                st->exit_code = 1;
                st->input_failed = true;
                st->cur_file++;
                continue;
            }
        }
        // False means that not one byte came, so the input is finished and the next one is tried.
        // After true the line has at least one byte, which makes the access to len - 1 below
        // valid.
        if (!sed_read_line(st, st->reader ? nullptr : st->cur_in, &st->ahead)) {
            close_input(st);
            continue;
        }
        sed_space *sp = &st->ahead;
        char last = sp->data[sp->len - 1];
        // Newline and NUL both end a line and are cut off; the kind is kept so that the same end
        // can be written back. A NUL that is the very last byte of its input gets a kind of its
        // own, which sed_puts treats differently when more output follows.
        if (last == '\n' || last == '\0') {
            sp->data[--sp->len] = '\0';
            *kind = last == '\0' && input_at_end(st) ? SED_EOL_FINAL_NUL : last;
        } else {
            *kind = SED_EOL_NONE;
        }
        return true;
    }
    return false;
}

// The look-ahead line becomes the pattern space and the next one is read.
void advance(sed_state *st, sed_cycle *cy)
{
    // Swapping hands the old pattern space buffer to the reader for reuse, with no copy. The line
    // end kind has to move before the next read overwrites ahead_eol.
    std::swap(st->line, st->ahead);
    cy->eol = cy->ahead_eol;
    cy->have_ahead = sed_get_next_line(st, &cy->ahead_eol);
    cy->lineno++;
}

// Whether c is inside its range on this line; moves the range on.
bool cmd_matches(sed_state *st, sed_cmd *c, const sed_cycle *cy)
{
    bool second = c->last_line || c->last_regex;
    bool was_in = c->in_range;
    bool matched = was_in || (!c->first_line && !c->first_regex && !second) ||
                   (c->first_line > 0 && (second ? c->first_line <= cy->lineno : c->first_line == cy->lineno));
    if (!matched && c->first_regex && matches_line(st, c->first_regex)) {
        // Remembered so that an s with an empty pattern reuses the expression that matched last.
        st->prev_regex = c->first_regex;
        matched = true;
    }
    // -1 is "$", true on the line after which no look-ahead is left.
    if (!matched && c->first_line == -1 && !cy->have_ahead)
        matched = true;
    if (!matched)
        return false;
    if (c->last_line < -1) {
        long long end = cy->lineno + (-2LL - c->last_line);
        c->last_line = end > INT_MAX ? INT_MAX : int(end);
    }
    // A numeric start fires once. Without this the <= test above would open the range again on
    // every later line; -2 fits none of the first_line tests. sed_reset_ranges restores the
    // number.
    if (c->first_line > 0)
        c->first_line = -2;
    if (c->last_line == -1)
        c->in_range = cy->have_ahead;
    else if (c->last_line)
        c->in_range = c->last_line > cy->lineno;
    else if (!c->last_regex)
        c->in_range = 0;
    else
        c->in_range = !(was_in && matches_line(st, c->last_regex));
    return true;
}

// The command after the "}" that closes the block c opens.
sed_cmd *skip_block(sed_state *st, sed_cmd *c)
{
    // c itself is the first "{" counted, so depth is 1 after the first step and nested blocks are
    // passed over whole.
    int depth = 0;
    for (; c; c = c->next) {
        if (c->cmd == '{')
            depth++;
        else if (c->cmd == '}' && --depth == 0)
            return c->next;
    }
    ap_simple_error_msg_and_die2(st, "unterminated {");
}

// The command after the label c jumps to; none: the end of the list.
sed_cmd *jump_target(sed_state *st, sed_cmd *c)
{
    // A null target ends the loop in run_commands, which finishes the cycle with the usual print.
    if (!c->string)
        return nullptr;
    // The label is searched for at the first jump and then remembered. jump_known is needed
    // besides jump because a label at the end of the list has a null target.
    if (!c->jump_known) {
        sed_cmd *label = st->cmd_head;
        while (label && !(label->cmd == ':' && label->string && strcmp(label->string, c->string) == 0))
            label = label->next;
        if (!label)
            ap_error_msg_and_die2(st, "can't find label for jump to '%s'", c->string);
        c->jump = label->next;
        c->jump_known = 1;
    }
    return c->jump;
}

void add_replacement(sed_state *st, sed_space *out, const char *repl, const char *text)
{
    // Needs the offsets of a fresh regex_match on the same text, asked for with at least
    // groups_used(repl) entries. For a match "ab" whose group 1 is "a", the replacement "[\1]&"
    // adds "[a]ab".
    const regmatch_t *m = st->regmatch;
    for (const char *r = repl; *r;) {
        size_t plain = strcspn(r, "\\&");
        sed_space_add(st, out, r, plain);
        r += plain;
        if (!*r)
            break;
        if (*r == '&') {
            sed_space_add(st, out, text + m[0].rm_so, size_t(m[0].rm_eo - m[0].rm_so));
            r++;
            continue;
        }
        char c = r[1];
        // A lone backslash at the end has nothing to escape and is copied as it is.
        if (!c) {
            sed_space_add(st, out, r, 1);
            break;
        }
        // "\0" is the whole match, like "&". A group that took no part has rm_so -1 and adds
        // nothing.
        if (c >= '0' && c <= '9') {
            const regmatch_t &g = m[c - '0'];
            if (g.rm_so >= 0)
                sed_space_add(st, out, text + g.rm_so, size_t(g.rm_eo - g.rm_so));
        } else {
            // The backslash is dropped, which turns "\&" into a plain "&" and "\/" into "/".
            sed_space_add(st, out, &c, 1);
        }
        r += 2;
    }
}

// s on the pattern space; whether a replacement was made.
bool substitute(sed_state *st, const sed_cmd *c)
{
    // An s with an empty pattern has no expression of its own and takes the last one used at run
    // time, not the last one in the script.
    const sed_regex *re = c->subst_regex ? c->subst_regex : st->prev_regex;
    if (!re)
        ap_simple_error_msg_and_die2(st, "no previous regexp");
    st->prev_regex = const_cast<sed_regex *>(re);
    const char *text = st->line.data;
    size_t len = st->line.len;
    // A line without a match is left alone, and st->pipe is not touched.
    if (!regex_match(st, re, text, len, 0, c->subst_groups))
        return false;
    // The result grows in a second buffer, since text, the match offsets and the groups all refer
    // to the unchanged pattern space until the loop is over.
    sed_space *out = &st->pipe;
    sed_space_set(st, out, "", 0);
    size_t pos = 0;
    uint32_t count = 0;
    // prev_empty starts true so that an empty match at offset 0 is replaced. tried_end allows one
    // attempt at the end of the line, where an expression such as "b*" can still match empty, and
    // then stops the loop.
    bool prev_empty = true, tried_end = false, replaced = false;
    for (;;) {
        size_t s = size_t(st->regmatch[0].rm_so), e = size_t(st->regmatch[0].rm_eo);
        count++;
        // Matches before the wanted one are copied through unchanged; an empty one takes the byte
        // after it along so that the scan moves on. For s/X/-/2 on "aXbXc" the first round copies
        // "aX", the second adds "b-" and stops, and the tail gives "aXb-c".
        if (c->subst_nth && c->subst_nth != count) {
            if (s == e && e < len)
                e++;
            sed_space_add(st, out, text + pos, e - pos);
        } else {
            sed_space_add(st, out, text + pos, s - pos);
            if (!(s == e && s == pos && !prev_empty)) {
                add_replacement(st, out, c->string, text);
                replaced = true;
            }
            prev_empty = s == e;
            if (s == e) {
                // After an empty match one byte is copied and skipped; searching again at the same
                // offset would find the same match for ever.
                if (e < len)
                    sed_space_add(st, out, text + e++, 1);
                else
                    tried_end = true;
            }
        }
        pos = e;
        if (c->subst_nth && replaced)
            break;
        if (pos >= len) {
            if (tried_end)
                break;
            tried_end = true;
        }
        if (!regex_match(st, re, text, len, pos, c->subst_groups))
            break;
    }
    sed_space_add(st, out, text + pos, len - pos);
    // The old line becomes the scratch buffer of the next substitution.
    std::swap(st->line, st->pipe);
    return replaced;
}

void exchange_hold(sed_state *st)
{
    // Until something is held the hold space has no buffer. The commands read the pattern space
    // through its data pointer, so it must not receive a null one.
    if (!st->hold.data)
        sed_space_set(st, &st->hold, "", 0);
    std::swap(st->line, st->hold);
}

void append_line(sed_state *st, sed_space *to, const sed_space *from)
{
    sed_space_add(st, to, "\n", 1);
    // A hold space that was never set counts as empty: just the newline is added.
    if (from->data)
        sed_space_add(st, to, from->data, from->len);
}

// Runs the command list on the pattern space.
cycle_end run_commands(sed_state *st, sed_cycle *cy)
{
    // Points at the space itself, not its bytes, so it stays valid when s, x, n or g swap or grow
    // the buffer.
    sed_space *line = &st->line;
    sed_cmd *c = st->cmd_head;
    while (c) {
        // cmd_matches turns a "+N" end into a line number; outside the range the parsed value has
        // to be back in place.
        if (!c->in_range)
            c->last_line = c->last_line_saved;
        // The address is evaluated even under "!", because the evaluation also moves the range on.
        bool applies = cmd_matches(st, c, cy) != bool(c->invert);
        if (!applies) {
            // A block that does not apply is jumped over whole. One that does needs no action: its
            // commands simply follow in the list.
            c = c->cmd == '{' ? skip_block(st, c) : c->next;
            continue;
        }
        // Repeated here because an open range or an inverted address applies without setting it,
        // and "/x/s//y/" has to find x.
        if (c->first_regex)
            st->prev_regex = c->first_regex;
        sed_cmd *next = c->next;
        switch (c->cmd) {
        case '=': {
            char num[16];
            int n = snprintf(num, sizeof num, "%d", cy->lineno);
            print_main(st, num, size_t(n), '\n');
            break;
        }
        case 'p':
            print_main(st, line->data, line->len, cy->eol);
            break;
        case 'P': {
            char *nl = static_cast<char *>(memchr(line->data, '\n', line->len));
            if (!nl) {
                print_main(st, line->data, line->len, '\n');
                break;
            }
            *nl = '\0';
            // The newline is a NUL for the length of this call, since sed_write passes the output
            // callback no length and the text must end there. It is put back right after.
            print_main(st, line->data, size_t(nl - line->data), '\n');
            *nl = '\n';
            break;
        }
        case 'D': {
            char *nl = static_cast<char *>(memchr(line->data, '\n', line->len));
            // With a single line in the pattern space D acts like d.
            if (!nl)
                return cycle_end::no_print;
            size_t cut = size_t(nl - line->data) + 1;
            // The count includes the closing NUL: for "a\nbc" len is 4, cut is 2 and three bytes
            // move. The list then starts over on the rest without reading a line, still within the
            // same cycle.
            memmove(line->data, nl + 1, line->len - cut + 1);
            line->len -= cut;
            next = st->cmd_head;
            break;
        }
        case 'd':
            return cycle_end::no_print;
        case 's':
            if (substitute(st, c)) {
                cy->substituted = true;
                if (c->sub_p)
                    print_main(st, line->data, line->len, cy->eol);
                if (c->w_file)
                    sed_puts(st, line->data, line->len, c->w_file->stream, &c->w_file->last_char, cy->eol);
            }
            break;
        case 'a':
            // A copy, because the queue frees its text while the command may run again.
            queue_append(st, sed_strndup(st, c->string, strlen(c->string)));
            break;
        case 'i':
            print_main(st, c->string, strlen(c->string), '\n');
            break;
        case 'c':
            // For a range the text appears once, on its last line, where in_range has just become
            // 0. A single address leaves it 0 as well.
            if (!c->in_range)
                print_main(st, c->string, strlen(c->string), '\n');
            return cycle_end::no_print;
        case 'r':
            // The file is read now but written after the line, through the queue. One that cannot
            // be opened adds nothing.
            if (kxfile *f = stream_open_read(c->string)) {
                while (char *text = sed_read_text_line(st, f))
                    queue_append(st, text);
                kxfile_close(f);
            }
            break;
        case 'w':
            sed_puts(st, line->data, line->len, c->w_file->stream, &c->w_file->last_char, cy->eol);
            break;
        case 'n':
            if (!st->quiet_count)
                print_main(st, line->data, line->len, cy->eol);
            // The line was printed just above if it was to be printed at all, so the cycle must
            // not print it again.
            if (!cy->have_ahead)
                return cycle_end::no_print;
            advance(st, cy);
            cy->substituted = false;
            break;
        case 'N':
            if (!cy->have_ahead)
                return cycle_end::print;
            // The look-ahead has to be joined before sed_get_next_line reuses its buffer. advance
            // would not do here, as it replaces the pattern space.
            append_line(st, line, &st->ahead);
            cy->eol = cy->ahead_eol;
            cy->have_ahead = sed_get_next_line(st, &cy->ahead_eol);
            cy->lineno++;
            break;
        case 'q':
            // Stops further reading, the cycle loop and, with -i, the files still to come.
            st->quit = true;
            return cycle_end::print;
        case 'b':
            next = jump_target(st, c);
            break;
        case 't':
        case 'T':
            // t jumps when a substitution was made, T when none was. Clearing the flag keeps a
            // loop built with t from jumping again on an old success.
            if (cy->substituted == (c->cmd == 't')) {
                cy->substituted = false;
                next = jump_target(st, c);
            }
            break;
        case 'y':
            // The index has to be unsigned: a plain char above 127 may be negative.
            for (size_t i = 0; i < line->len; i++)
                line->data[i] = char(c->y_map[(unsigned char)line->data[i]]);
            break;
        case 'g':
            if (st->hold.data)
                sed_space_set(st, line, st->hold.data, st->hold.len);
            else
                sed_space_set(st, line, "", 0);
            break;
        case 'G':
            append_line(st, line, &st->hold);
            cy->eol = '\n';
            break;
        case 'h':
            sed_space_set(st, &st->hold, line->data, line->len);
            break;
        case 'H':
            append_line(st, &st->hold, line);
            break;
        case 'x':
            exchange_hold(st);
            cy->eol = '\n';
            break;
        default:  // l : { }
            break;
        }
        c = next;
    }
    return cycle_end::print;
}

void flush_or_die(sed_state *st, kxfile *f)
{
    // Both tests are needed: the flush reports what it writes itself, the error flag what an
    // earlier write lost.
    if (kxfile_flush(f) != 0 || kxfile_error(f))
        sed_write_failed(st);
}

}  // namespace

void sed_process_files(sed_state *st)
{
    sed_cycle cy{};
    // Fills the look-ahead so that advance can move the first line in. Without any input no cycle
    // runs.
    cy.have_ahead = !st->quit && sed_get_next_line(st, &cy.ahead_eol);
    while (cy.have_ahead) {
        advance(st, &cy);
        cy.substituted = false;
        cycle_end end = run_commands(st, &cy);
        if (end == cycle_end::print && !st->quiet_count)
            print_main(st, st->line.data, st->line.len, cy.eol);
        // Comes after the print, so that text queued by a or r follows its line.
        sed_flush_append(st);
        if (st->quit)
            break;
    }
    sed_flush_append(st);
}

void sed_reset_ranges(sed_state *st)
{
    for (sed_cmd *c = st->cmd_head; c; c = c->next) {
        c->first_line = c->first_line_saved;
        c->last_line = c->last_line_saved;
        c->in_range = 0;
    }
}

void sed_flush_outputs(sed_state *st)
{
    for (sed_wfile *w = st->wfiles; w; w = w->next)
        flush_or_die(st, w->stream);
    // With a callback nothing was written to kx_stdout, so there is nothing to flush.
    if (!(st->out_cb && st->out == kx_stdout))
        flush_or_die(st, st->out);
}
