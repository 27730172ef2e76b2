// Fields and records of the awk interpreter: splitting texts, the field
// variables and NF, reading records from streams and the in-memory text,
// and stepping through the input files of ARGV.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "applets/editors/awk_state.h"
#include "applets/libap/applet_msg.h"
#include "applets/libap/applet_open.h"
#include "libpal/vfile/kxopen.h"

namespace {

// Checked before any growth, so n + 16 in awk_fields_grow can't wrap a uint32_t and the narrowing
// casts in awk_field lose nothing.
constexpr uint32_t k_max_field = 16777215;
constexpr size_t k_first_read = 16384;

// Indexed by byte value, so lookups cast to unsigned char first: a plain char may be negative and
// would index before the table.
struct blank_table {
    bool is[256];
    constexpr blank_table() : is()
    {
        is[int(' ')] = is[int('\t')] = is[int('\n')] = true;
    }
};
// Space, tab and newline: the default separators.
constexpr blank_table k_blank_table;
constexpr const bool *k_blank = k_blank_table.is;

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

// Writes NUL-terminated fields back to back into fb->buf and notes where they start. The buffer
// isn't checked or grown here, so the caller must size it for the text plus one NUL per field.
struct field_out {
    awk_state *st;
    awk_fieldbuf *fb;
    char *at;
    uint32_t count;

    void emit(const char *s, size_t n)
    {
        // Room for start pointers doubles from 32 to 64, 128 and so on. Moving this list is
        // harmless, as the field texts stay where they are in fb->buf.
        if (count == fb->room) {
            uint32_t room = fb->room ? fb->room * 2 : 32;
            fb->starts = static_cast<char **>(awk_realloc(st, fb->starts, room * sizeof(char *)));
            fb->room = room;
        }
        fb->starts[count++] = at;
        memcpy(at, s, n);
        at[n] = '\0';
        at += n + 1;
    }
};

// Joins the fields with OFS into $0: fields a, b, c with OFS "-" give "a-b-c". With no fields the
// loop adds nothing and $0 becomes the empty text.
void rebuild_record(awk_state *st)
{
    awk_buf *t = &st->rebuild;
    awk_text_reset(t);
    const char *ofs = awk_get_str(st, st->special_vars[SV_OFS]);
    size_t ofs_len = strlen(ofs);
    for (uint32_t i = 0; i < st->field_count; i++) {
        if (i)
            awk_text_add(st, t, ofs, ofs_len);
        const char *s = awk_get_str(st, st->fields[i]);
        awk_text_add(st, t, s, strlen(s));
    }
    awk_text_add(st, t, "", 0);
    st->rebuild_pending = false;
    awk_set_input_str(st, st->special_vars[SV_F0], t->s ? t->s : "", t->len);
}

// Appends what the stream has to s's buffer: at most one record's worth
// when RS is one character, so that input past it stays in the stream. 0 at
// the end, -1 on a read error.
ssize_t fill(awk_state *st, awk_stream *s)
{
    // Moves the unread bytes to the front so the space of consumed records is used again. Offsets
    // into the buffer taken before this call no longer hold; the ranges may overlap, hence
    // memmove.
    if (s->pos > 0) {
        memmove(s->buf, s->buf + s->pos, s->end - s->pos);
        s->end -= s->pos;
        s->pos = 0;
    }
    // Leaves at least 64 bytes to read into. The first size is 16384, the next 16384 + 8192 + 80 =
    // 24656. One byte past cap is allocated so the NUL that awk_getline_fn stores at buf[end] fits
    // even when the buffer is full.
    if (s->cap - s->end < 64) {
        size_t cap = s->cap ? s->cap + s->cap / 2 + 80 : k_first_read;
        s->buf = static_cast<char *>(awk_realloc(st, s->buf, cap + 1));
        s->cap = cap;
    }
    char *dst = s->buf + s->end;
    size_t room = s->cap - s->end;
    if (s == &st->main_in && st->reader)
        return ssize_t(txt_read(st->reader, dst, room));
    kxfile *f = s->f;
    if (!f)
        return 0;  // no standard input in this process
    // Without KXF_BINARY one byte is read per call, so awk_getline_fn goes round its loop once per
    // byte.
    if (!(f->flags & KXF_BINARY)) {
        size_t n = kxfile_read(dst, 1, 1, f);
        return n ? 1 : (kxfile_error(f) ? -1 : 0);
    }
    KXLOCK(f);
    // Nothing is buffered in the stream: getc makes it read and ungetc gives the byte back, so the
    // copy below can take it from rpos along with whatever else arrived. The lock is released
    // around these two calls.
    if (!f->rpos || f->rpos >= f->rend) {
        KXUNLOCK(f);
        int c = kxfile_getc(f);
        if (c < 0)
            return kxfile_error(f) ? -1 : 0;
        kxfile_ungetc(c, f);
        KXLOCK(f);
    }
    size_t n = size_t(f->rend - f->rpos);
    if (n > room)
        n = room;
    // With RS a newline and "ab\ncd" buffered, n becomes 2 + 1 = 3: "ab\n" is taken and "cd" stays
    // for whoever reads the stream next.
    if (st->rs_split.kind == SPLIT_CHAR || st->rs_split.kind == SPLIT_BLANK) {
        if (const void *sep = memchr(f->rpos, st->rs_split.c, n))
            n = size_t(static_cast<const unsigned char *>(sep) - f->rpos) + 1;
    }
    memcpy(dst, f->rpos, n);
    f->rpos += n;
    KXUNLOCK(f);
    return ssize_t(n);
}

// Gives the record [from, to) and its separator [to, sep_end) to target.
void take_record(awk_state *st, awk_stream *s, awk_var *target, size_t from, size_t to, size_t sep_end)
{
    // The special assignment runs last, when RT is set and s->pos is already past the separator.
    // At the end of input the separator may be empty, and RT with it.
    awk_set_input_str(st, target, s->buf + from, to - from);
    awk_set_strn(st, st->special_vars[SV_RT], s->buf + to, sep_end - to);
    s->pos = sep_end;
    if (target->flags & AV_SPECIAL)
        awk_special_assign(st, target);
}

// Where the record at s->pos ends, when the data holds it: true with the
// record end and the separator end.
bool find_record(awk_state *st, awk_stream *s, size_t *rec_end, size_t *sep_end)
{
    // The search runs from the unread part, but the results are offsets from s->buf, so s->pos is
    // added back.
    const char *base = s->buf + s->pos;
    size_t avail = s->end - s->pos;
    const awk_sep &rs = st->rs_split;
    if (rs.kind == SPLIT_CHAR || rs.kind == SPLIT_BLANK) {
        const char *sep = static_cast<const char *>(memchr(base, rs.c, avail));
        size_t span = sep ? size_t(sep - base) : avail;
        // A NUL byte ahead of the separator ends the record too and counts as its one-byte
        // separator: "ab\0cd\n" gives "ab", then "cd".
        if (const char *nul = static_cast<const char *>(memchr(base, 0, span))) {
            *rec_end = s->pos + size_t(nul - base);
            *sep_end = *rec_end + 1;
            return true;
        }
        if (!sep)
            return false;
        *rec_end = s->pos + span;
        *sep_end = *rec_end + 1;
        return true;
    }
    if (rs.kind == SPLIT_EMPTY) {
        // An empty RS separates records by runs of two or more newlines, and the whole run is the
        // separator.
        const char *run = static_cast<const char *>(memmem(base, avail, "\n\n", 2));
        if (!run)
            return false;
        size_t end = size_t(run - s->buf);
        size_t q = end;
        while (q < s->end && s->buf[q] == '\n')
            q++;
        // The run touches the end of the data, so more newlines may still come. Accepting it now
        // would give RT just a part of the run; at eof it is final.
        if (q == s->end && !s->eof)
            return false;
        *rec_end = end;
        *sep_end = q;
        return true;
    }
    size_t ms, me;
    if (!awk_regex_find(st, rs.re, base, 0, avail, &ms, &me))
        return false;
    // A match reaching the end of the data might grow: with RS "x+" and "ax" read so far, a
    // following "xb" makes the separator "xx". The caller reads more and searches again.
    if (me == avail && !s->eof)
        return false;
    *rec_end = s->pos + ms;
    *sep_end = s->pos + me;
    return true;
}

}  // namespace

// Assembles $0 late, when it is asked for. Reading special_vars[SV_F0] directly while
// rebuild_pending is set would give the old text.
awk_var *awk_record(awk_state *st)
{
    if (st->rebuild_pending)
        rebuild_record(st);
    return st->special_vars[SV_F0];
}

// Makes fields[0] to fields[n - 1] usable. Just the pointer list is reallocated; the variables
// live in separate blocks that don't move, so an awk_var pointer handed out earlier stays valid.
void awk_fields_grow(awk_state *st, uint32_t n)
{
    if (n > k_max_field)
        applet_die_no_memory();
    if (n <= st->field_room)
        return;
    uint32_t room = n + 16;
    auto **list = static_cast<awk_var **>(awk_realloc(st, st->fields, room * sizeof(awk_var *)));
    auto *vars = static_cast<awk_var *>(awk_zalloc(st, (room - st->field_room) * sizeof(awk_var)));
    for (uint32_t i = st->field_room; i < room; i++) {
        awk_var *v = &vars[i - st->field_room];
        v->flags = AV_SPECIAL | AV_DIRTY;
        // Field numbers count from 1 and the list from 0: fields[0] is $1.
        v->x.field = i + 1;
        list[i] = v;
    }
    st->fields = list;
    st->field_room = room;
}

namespace {


// The field borrows text from the rec_fields buffer instead of owning it, so that buffer must
// outlive this use of the field. A value held from before is released first, or its pointer would
// be lost.
void set_field(awk_state *st, uint32_t i, char *text)
{
    awk_var *f = st->fields[i];
    if (f->cap)
        awk_release_var(st, f);
    f->str = text;
    f->flags = AV_SPECIAL | AV_DIRTY | AV_USER | AV_BORROWED;
    // Marks one past the highest field set, which tells split_done and awk_set_nf how far old
    // values may reach.
    if (i >= st->field_high)
        st->field_high = i + 1;
}

// The record split: NF fields, those above cleared.
void split_done(awk_state *st, uint32_t n)
{
    // After a record of five fields, one of three leaves field_high at 5, so $4 and $5 are cleared
    // here.
    for (uint32_t i = n; i < st->field_high; i++)
        awk_clear_var(st, st->fields[i]);
    st->field_count = st->field_high = n;
    awk_set_num(st, st->special_vars[SV_NF], n);
    st->splitting = false;
    st->record_split_flag = true;
}

// Copies $0 into the split buffer, where the single-character and blank
// separators cut it in place as far as fields are asked for; the other
// separators split it whole at once.
void split_begin(awk_state *st)
{
    const awk_sep &sp = st->fs_split;
    if (sp.kind == SPLIT_EMPTY || sp.kind == SPLIT_REGEX) {
        uint32_t n = awk_split_fn(st, awk_get_str(st, awk_record(st)), &st->fs_split, &st->rec_fields);
        awk_fields_grow(st, n);
        for (uint32_t i = 0; i < n; i++)
            set_field(st, i, st->rec_fields.starts[i]);
        split_done(st, n);
        return;
    }
    const char *text = awk_get_str(st, awk_record(st));
    size_t len = strlen(text);
    awk_fieldbuf *fb = &st->rec_fields;
    // Same size rule as in awk_split_fn, since both fill this buffer.
    if (fb->cap < 2 * len + 3) {
        awk_free(st, fb->buf);
        fb->cap = 2 * len + 3 + 64;
        fb->buf = static_cast<char *>(awk_alloc(st, fb->cap));
    }
    // The cutting writes NULs over separators, so it works on a copy and $0 stays whole.
    memcpy(fb->buf, text, len + 1);
    // An empty record has no fields: the null makes the first split_next return false, and NF
    // becomes 0.
    st->split_at = len ? fb->buf : nullptr;
    st->split_end = fb->buf + len;
    st->split_count = 0;
    st->splitting = true;
}

// Cuts the next field; false when the record has no more.
bool split_next(awk_state *st)
{
    char *p = st->split_at, *end = st->split_end;
    if (!p)
        return false;
    const awk_sep &sp = st->fs_split;
    char *start;
    if (sp.kind == SPLIT_BLANK) {
        while (p < end && k_blank[static_cast<unsigned char>(*p)])
            p++;
        // Only blanks were left, so trailing blanks don't make an empty last field.
        if (p == end) {
            st->split_at = nullptr;
            return false;
        }
        start = p;
        while (p < end && !k_blank[static_cast<unsigned char>(*p)])
            p++;
    } else {
        char c = sp.c, lc = lower(c);
        bool fold = st->icase && lc >= 'a' && lc <= 'z';
        // When RS is empty, a newline separates fields as well as FS does. The blank table already
        // holds newline, so only this branch needs the test.
        bool paragraph = st->rs_split.kind == SPLIT_EMPTY;
        start = p;
        if (!fold && !paragraph) {
            p = static_cast<char *>(memchr(p, c, size_t(end - p)));
            if (!p)
                p = end;
        } else {
            while (p < end && *p != c && !(fold && lower(*p) == lc) && !(paragraph && *p == '\n'))
                p++;
        }
    }
    awk_fields_grow(st, st->split_count + 1);
    set_field(st, st->split_count++, start);
    if (p < end) {
        *p = '\0';
        // A separator as the last byte leaves split_at equal to end but not null, so the next call
        // yields an empty field: "a:b:" has three. For blanks it becomes null instead.
        st->split_at = p + 1;
        if (sp.kind == SPLIT_BLANK && st->split_at == end)
            st->split_at = nullptr;
    } else {
        st->split_at = nullptr;
    }
    return true;
}

}  // namespace

// Reading cuts the record just far enough: $2 of "a b c d" cuts two fields and leaves NF
// uncounted. Writing needs the full split first, because a later split would overwrite the
// assigned field. Reads past NF get the shared empty_field, so they create nothing.
awk_var *awk_field(awk_state *st, double index, bool for_write)
{
    int64_t i = awk_to_i64(index);
    if (i < 0)
        syntax_error(st, "Access to negative field");
    if (i == 0)
        return awk_record(st);
    if (i > k_max_field)
        applet_die_no_memory();
    if (for_write) {
        if (!st->record_split_flag)
            awk_split_record(st);
        awk_fields_grow(st, uint32_t(i));
        return st->fields[i - 1];
    }
    if (!st->record_split_flag) {
        if (!st->splitting)
            split_begin(st);
        while (st->splitting && st->split_count < uint32_t(i)) {
            if (!split_next(st))
                split_done(st, st->split_count);
        }
        // Still splitting means at least i fields have been cut, so this one is ready although
        // field_count isn't set yet.
        if (st->splitting)
            return st->fields[i - 1];
    }
    return uint32_t(i) <= st->field_count ? st->fields[i - 1] : &st->empty_field;
}

// Fields from n up to the old field_high are cleared, so raising NF again later shows them empty.
// $0 isn't marked for rebuilding here.
void awk_set_nf(awk_state *st, uint32_t n)
{
    awk_fields_grow(st, n);
    for (uint32_t i = n; i < st->field_high; i++)
        awk_clear_var(st, st->fields[i]);
    st->field_count = st->field_high = n;
    awk_set_num(st, st->special_vars[SV_NF], n);
}

// Finishes the split, going on from where an earlier awk_field read stopped, and thereby sets NF.
void awk_split_record(awk_state *st)
{
    if (st->record_split_flag)
        return;
    if (!st->splitting)
        split_begin(st);
    while (st->splitting)
        if (!split_next(st))
            split_done(st, st->split_count);
}

// The length picks the kind, so a single character such as "|" is taken literally and longer texts
// are patterns. For RS, find_record and fill treat SPLIT_BLANK like SPLIT_CHAR, so a space there
// means just the space held in c.
void awk_splitter(awk_state *st, awk_sep *sp, const char *text)
{
    awk_regex_drop(st, sp->re);
    sp->re = nullptr;
    size_t len = strlen(text);
    if (len == 0) {
        sp->kind = SPLIT_EMPTY;
        sp->c = '\0';
    } else if (len == 1) {
        sp->kind = text[0] == ' ' ? SPLIT_BLANK : SPLIT_CHAR;
        sp->c = text[0];
    } else {
        sp->kind = SPLIT_REGEX;
        sp->re = awk_regex_owned(st, text);
    }
}

uint32_t awk_split_fn(awk_state *st, const char *text, awk_sep *sp, awk_fieldbuf *fb)
{
    size_t len = strlen(text);
    // A text of len bytes gives at most len + 1 fields, so the bytes and their NULs need at most 2
    // * len + 1. Growing drops the old contents: starts from an earlier split into fb don't
    // survive.
    if (fb->cap < 2 * len + 3) {
        awk_free(st, fb->buf);
        fb->cap = 2 * len + 3 + 64;
        fb->buf = static_cast<char *>(awk_alloc(st, fb->cap));
    }
    field_out out{st, fb, fb->buf, 0};
    bool paragraph = st->rs_split.kind == SPLIT_EMPTY;
    const char *p = text, *end = text + len;
    switch (sp->kind) {
    case SPLIT_BLANK:
        for (;;) {
            while (p < end && k_blank[static_cast<unsigned char>(*p)])
                p++;
            if (p == end)
                break;
            const char *start = p;
            while (p < end && !k_blank[static_cast<unsigned char>(*p)])
                p++;
            out.emit(start, size_t(p - start));
        }
        break;
    case SPLIT_EMPTY:
        for (; p < end; p++)
            out.emit(p, 1);
        break;
    case SPLIT_CHAR: {
        // Without this the emit after the loop would give one empty field for an empty text
        // instead of none.
        if (len == 0)
            break;
        char c = sp->c, lc = lower(c);
        bool fold = st->icase && lc >= 'a' && lc <= 'z';
        const char *start = p;
        for (; p < end; p++) {
            char b = *p;
            if (b == c || (fold && lower(b) == lc) || (paragraph && b == '\n')) {
                out.emit(start, size_t(p - start));
                start = p + 1;
            }
        }
        // The rest after the last separator is a field even when empty, which matches split_next.
        out.emit(start, size_t(end - start));
        break;
    }
    case SPLIT_REGEX: {
        if (len == 0)
            break;
        size_t at = 0;
        for (;;) {
            size_t ms, me;
            bool found = awk_regex_find(st, sp->re, text, at, len, &ms, &me);
            // A newline before the match cuts a field first, and the search then repeats behind
            // it. With FS "::", "a\nb::c" matches at 3 but has a newline at 1: "a" is emitted,
            // then "b" and "c".
            if (paragraph) {
                const char *stop = text + (found ? ms : len);
                if (const char *nl = static_cast<const char *>(memchr(text + at, '\n', size_t(stop - (text + at))))) {
                    out.emit(text + at, size_t(nl - (text + at)));
                    at = size_t(nl - text) + 1;
                    continue;
                }
            }
            if (!found) {
                out.emit(text + at, len - at);
                break;
            }
            out.emit(text + at, ms - at);
            at = me;
        }
        break;
    }
    }
    return out.count;
}

// Returns 1 with a record, 0 at the end and -1 on an error. It tries the buffered data first and
// reads more only when that holds no complete record. After eof is set, find_record gets another
// try, as it then accepts separators that touch the end.
int awk_getline_fn(awk_state *st, awk_stream *s, awk_var *target)
{
    for (;;) {
        // Repeated on each turn, since a read may bring further newlines that belong before the
        // record.
        if (st->rs_split.kind == SPLIT_EMPTY) {
            while (s->pos < s->end && s->buf[s->pos] == '\n')
                s->pos++;
        }
        size_t rec_end, sep_end;
        if (s->pos < s->end && find_record(st, s, &rec_end, &sep_end)) {
            take_record(st, s, target, s->pos, rec_end, sep_end);
            return 1;
        }
        if (s->eof) {
            if (s->pos >= s->end)
                return 0;
            size_t to = s->end;
            // Newlines closing the input aren't part of the last record: "a\n" gives "a", and the
            // newline goes to RT.
            if (st->rs_split.kind == SPLIT_EMPTY)
                while (to > s->pos && s->buf[to - 1] == '\n')
                    to--;
            take_record(st, s, target, s->pos, to, s->end);
            return 1;
        }
        ssize_t n = fill(st, s);
        if (n < 0) {
            awk_set_num(st, st->special_vars[SV_ERRNO], errno);
            return -1;
        }
        if (n == 0)
            s->eof = true;
        else
            s->end += size_t(n);
        // fill allocates before it returns, so buf exists even if the very first read finds the
        // end.
        s->buf[s->end] = '\0';  // the read-ahead is a text too (the matcher's scan stops there)
    }
}

// Standard input is let go without closing it. The buffer is kept for the next file, and clearing
// f is what makes awk_main_getline open that file.
void awk_stream_close_main(awk_state *st)
{
    awk_stream *s = &st->main_in;
    if (s->f && !s->is_std)
        kxfile_close(s->f);
    s->f = nullptr;
    s->pos = s->end = 0;
    s->eof = false;
    s->is_std = false;
}

bool awk_next_file(awk_state *st)
{
    awk_stream_close_main(st);
    awk_var **sv = st->special_vars;
    for (;;) {
        // ARGC and ARGV are looked up afresh on each turn, so changes made while the program runs
        // count.
        double argc = awk_get_num(st, sv[SV_ARGC]);
        // With ARGC 3, index 2 is the last one used, as 2 + 1 < 3 fails. If no input was opened by
        // then, standard input is read, once. The INT32_MAX test keeps the increment below from
        // overflowing.
        if (!(st->file_index + 1 < argc) || st->file_index == INT32_MAX - 1) {
            if (st->main_opened)
                return false;
            st->main_opened = true;
            st->main_in.f = kx_stdin;
            st->main_in.is_std = true;
            awk_set_str(st, sv[SV_FILENAME], "-");
            break;
        }
        st->file_index++;
        char index[16];
        snprintf(index, sizeof index, "%d", st->file_index);
        awk_var *arg = awk_hash_lookup(awk_to_array(st, sv[SV_ARGV]), index);
        if (!arg)
            continue;
        const char *name = awk_get_str(st, arg);
        if (!*name)
            continue;
        // An assignment operand takes effect when its turn comes, between the files around it.
        // With prog_src 2 it is opened as a file instead.
        if (st->prog_src != 2 && awk_cmdline_assign(st, name))
            continue;
        char *copy = awk_strdup(st, name);
        st->main_in.f = xstream_open_stdin(copy);
        // The open may hand back kx_stdin itself, which must then not be closed.
        st->main_in.is_std = st->main_in.f == kx_stdin;
        st->main_opened = true;
        awk_set_num(st, sv[SV_ARGIND], st->file_index);
        awk_set_str(st, sv[SV_FILENAME], copy);
        awk_free(st, copy);
        break;
    }
    awk_set_num(st, sv[SV_FNR], 0);
    st->next_file_flag = false;
    return true;
}

int awk_main_getline(awk_state *st, awk_var *target)
{
    for (;;) {
        // Entered again after a file runs out, so empty files are passed over without returning to
        // the caller.
        if (!st->main_in.f && !awk_next_file(st))
            return 0;
        int r = awk_getline_fn(st, &st->main_in, target);
        if (r > 0) {
            awk_var **sv = st->special_vars;
            // Counts up from the variables' present values, so a program's own assignment to NR or
            // FNR carries on from there.
            awk_set_num(st, sv[SV_NR], awk_get_num(st, sv[SV_NR]) + 1);
            awk_set_num(st, sv[SV_FNR], awk_get_num(st, sv[SV_FNR]) + 1);
            return 1;
        }
        if (r < 0)
            return -1;
        awk_stream_close_main(st);
    }
}

void awk_set_var_by_name(awk_state *st, const char *name, const char *value)
{
    awk_var *v = awk_hash_find_add(st, st->var_table, name);
    if (v->flags & AV_ARRAY)
        syntax_error(st, "Not an array");
    awk_set_input_str(st, v, value, strlen(value));
    // Without this step a special variable would get its new text but not the effects tied to
    // assigning it.
    if (v->flags & AV_SPECIAL)
        awk_special_assign(st, v);
}

// Returns false, with nothing changed, unless the text is a name directly followed by "=". A path
// such as "./a=b" fails at its first character and so can be opened as a file.
bool awk_cmdline_assign(awk_state *st, const char *text)
{
    const char *p = text;
    if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || *p == '_'))
        return false;
    while ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '_')
        p++;
    if (*p != '=')
        return false;
    // One copy serves both halves: in "FS=:" the "=" at offset 2 becomes a NUL, leaving "FS", and
    // the value ":" starts at offset 3. Unescaping changes the copy, not the caller's text.
    char *name = awk_strdup(st, text);
    name[p - text] = '\0';
    char *value = name + (p - text) + 1;
    awk_unescape_in_place(value);
    awk_set_var_by_name(st, name, value);
    awk_free(st, name);
    return true;
}
