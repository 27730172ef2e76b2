// cut: bytes, characters (counted as bytes) or fields of every line. Bytes
// and tab-style fields in list order stream through in 64 KiB parts, so a
// line of any length passes; -D and -F work on whole lines.
#include <regex.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "applets/libap/applet_getopt.h"
#include "applets/libap/applet_guard.h"
#include "applets/libap/applet_lines.h"
#include "applets/libap/applet_msg.h"
#include "applets/libap/applet_open.h"
#include "applets/libap/applet_outbuf.h"
#include "applets/libap/applet_run.h"
#include "applets/libap/applet_xfuncs.h"
#include "applets/libap/applet_xnum.h"
#include "applets/textutils/textutils.h"
#include "libpal/vfile/kxopen.h"

namespace {

// Selects bytes or fields from the lines of the named inputs. cut_main settles the delimiters, has
// parse_list turn the list into ranges and hands each opened input to cut_stream, which picks one
// of five passes by the options. The passes that move forward only read the merged ranges, while
// those for -D walk the ranges as they were listed. The cut_job record carries options, ranges,
// buffers and pending output from one input to the next, so parse_list and the regex compile must
// come before the first input.
constexpr uint32_t OPT_B = 1 << 0, OPT_C = 1 << 1, OPT_F = 1 << 2, OPT_D = 1 << 3, OPT_O = 1 << 4,
                   OPT_S = 1 << 5, OPT_ORDER = 1 << 6, OPT_REGEX = 1 << 7;
constexpr size_t k_part = 65536;
// As an inclusive end this marks a range without an upper limit; adding 1 to it would overflow, so
// the merge tests for it first.
constexpr int32_t k_to_end = INT32_MAX;

struct cut_range {
    int32_t start, end;  // 0-based, inclusive
};

// Starts out zeroed, so the buffers are null with size 0 until a pass first grows them. The regex
// is compiled and freed only under OPT_REGEX.
struct cut_job {
    uint32_t opts;
    cut_range *ranges;  // in list order (sorted by start without -D)
    int nranges;
    cut_range *merged;  // disjoint, ascending: the union
    int nmerged;
    char delim;
    const char *out_delim;
    size_t out_delim_len;
    regex_t re;
    ap_out out;
    char *line;  // the reading buffer
    size_t line_size;
    unsigned char *seen;  // -D bytes: positions written in this line
    size_t seen_size;
};

// Turns the 1-based items into 0-based inclusive ranges: "3" gives 2..2, "2-5" gives 1..4, "-3"
// gives 0..2 and "4-" gives 3..k_to_end. The list text is cut up in place, and job->opts must
// already be set because the sorting depends on it.
void parse_list(cut_job *job, char *list)
{
    for (char *item = strtok(list, ","); item; item = strtok(nullptr, ",")) {
        cut_range r{0, 0};
        char *dash = strchr(item, '-');
        if (dash)
            *dash = '\0';
        int32_t start = *item ? int32_t(xnum_int_positive(item)) : 0;
        r.start = start > 0 ? start - 1 : 0;
        if (!dash) {
            r.end = r.start;
        } else if (!dash[1]) {
            r.end = k_to_end;
        } else {
            int32_t end = int32_t(xnum_int_positive(dash + 1));
            if (end < r.start)
                ap_error_msg_and_die("%d<%d", end, r.start);
            r.end = end - 1;
        }
        job->ranges = static_cast<cut_range *>(vector_grow_die(job->ranges, sizeof(cut_range) * 256 + 4,
                                                               uint32_t(job->nranges)));
        job->ranges[job->nranges++] = r;
    }
    if (job->nranges == 0)
        ap_error_msg_and_die("missing list of positions");
    if (!(job->opts & OPT_ORDER))
        std::stable_sort(job->ranges, job->ranges + job->nranges,
                         [](const cut_range &a, const cut_range &b) { return a.start < b.start; });
    // The union, for the passes that move forward only.
    cut_range *sorted = static_cast<cut_range *>(xmemdup(job->ranges, sizeof(cut_range) * size_t(job->nranges)));
    std::sort(sorted, sorted + job->nranges, [](const cut_range &a, const cut_range &b) { return a.start < b.start; });
    job->merged = sorted;
    job->nmerged = 0;
    for (int i = 0; i < job->nranges; i++) {
        cut_range r = sorted[i];
        // A range can be empty here: "5-4" passes the check above as start 4, end 3.
        if (r.end < r.start)
            continue;
        cut_range *last = job->nmerged ? &job->merged[job->nmerged - 1] : nullptr;
        // Touching ranges are joined as well as overlapping ones: 0..2 and 3..5 become 0..5. The
        // merge runs in place, which works because nmerged is never above i, so no unread entry is
        // overwritten.
        if (last && r.start <= (last->end == k_to_end ? k_to_end : last->end + 1))
            last->end = std::max(last->end, r.end);
        else
            job->merged[job->nmerged++] = r;
    }
}

void put(cut_job *job, const char *p, size_t n) { ap_out_put(&job->out, p, n); }

// Bytes of the union, a line at a time in parts; pos counts the line's bytes.
void bytes_in_order(cut_job *job, kxfile *f)
{
    int64_t pos = 0;
    int at = 0;  // the first merged range that can still match
    bool in_line = false;
    ssize_t n;
    while ((n = read_line_part(&job->line, &job->line_size, k_part, f)) >= 0) {
        bool eol = job->line[n - 1] == '\n';
        in_line = !eol;
        size_t len = size_t(n) - eol;
        for (int i = at; i < job->nmerged; i++) {
            // s and e clip the range to the positions held in this part. With range 1..4 and a
            // line that arrives as "abc" and "def", the first part gives 1..2, "bc", and the
            // second, at pos 3, gives 3..4, "de".
            int64_t s = std::max<int64_t>(job->merged[i].start, pos);
            int64_t e = std::min<int64_t>(job->merged[i].end, pos + int64_t(len) - 1);
            // The ranges ascend, so the later ones start beyond this part too.
            if (job->merged[i].start >= pos + int64_t(len))
                break;
            if (s <= e)
                put(job, job->line + (s - pos), size_t(e - s + 1));
        }
        pos += int64_t(len);
        // Ranges that end before pos cannot match the rest of this line, so the next part need not
        // look at them; the end of the line brings them back.
        while (at < job->nmerged && job->merged[at].end < pos && job->merged[at].end != k_to_end)
            at++;
        if (eol) {
            ap_out_putc(&job->out, '\n');
            pos = 0;
            at = 0;
        }
    }
    if (in_line)  // a last line without its newline
        ap_out_putc(&job->out, '\n');
}

bool selected(const cut_job *job, int64_t k)
{
    for (int i = 0; i < job->nmerged; i++)
        if (k >= job->merged[i].start && k <= job->merged[i].end)
            return true;
    return false;
}

// -f without -D, a line at a time in parts. The first field is held back
// while it is not known whether the line has a delimiter at all.
void fields_in_order(cut_job *job, kxfile *f)
{
    const bool suppress = job->opts & OPT_S;
    // Field 0 is the special case: it is written if selected, but also as part of a line without a
    // delimiter, unless -s drops such lines. The two can be told apart only at the first delimiter
    // or the end of the line.
    const bool first_sel = selected(job, 0);
    // The first field goes out at once only when it is written either way.
    const bool stream_first = first_sel && !suppress;
    int64_t k = 0;  // field index
    bool delim_seen = false, written = false, field_open = false, cur_sel = first_sel, in_line = false;
    char *held = nullptr;
    size_t held_len = 0, held_size = 0;
    // Closes a line and resets the per-line state. A line with a delimiter but no selected field
    // still gives an empty line.
    auto end_line = [&] {
        if (!delim_seen && suppress) {
            // a line without a delimiter is left out whole
        } else {
            if (!delim_seen && !stream_first)
                put(job, held, held_len);
            ap_out_putc(&job->out, '\n');
        }
        k = 0;
        delim_seen = written = field_open = false;
        cur_sel = first_sel;
        held_len = 0;
    };
    ssize_t n;
    while ((n = read_line_part(&job->line, &job->line_size, k_part, f)) >= 0) {
        bool eol = job->line[n - 1] == '\n';
        in_line = !eol;
        const char *p = job->line, *end = job->line + n - eol;
        for (;;) {
            const char *d = static_cast<const char *>(memchr(p, job->delim, size_t(end - p)));
            size_t seg = size_t((d ? d : end) - p);
            if (k == 0 && !delim_seen) {
                if (stream_first) {
                    put(job, p, seg);
                    written = true;
                } else {
                    // The extra byte makes the first request nonzero, so held is allocated even if
                    // the line begins with an empty segment.
                    if (held_len + seg + 1 > held_size) {
                        held_size = (held_len + seg + 1) * 2;
                        held = static_cast<char *>(xrealloc(held, held_size));
                    }
                    memcpy(held + held_len, p, seg);
                    held_len += seg;
                }
            } else if (cur_sel) {
                // field_open stays set when a field continues in the next part, so the output
                // delimiter goes out once per field and not once per part. written is set for
                // empty fields too: ":b" with fields 1 and 2 keeps its leading delimiter.
                if (!field_open && written)
                    put(job, job->out_delim, job->out_delim_len);
                put(job, p, seg);
                written = true;
            }
            field_open = true;
            if (!d)
                break;
            // The first delimiter settles that the line has fields, so a selected first field that
            // was held back, as under -s, can go out now. An unselected one is dropped by
            // resetting held_len.
            if (k == 0 && !delim_seen && first_sel && !stream_first) {
                put(job, held, held_len);
                written = true;
            }
            delim_seen = true;
            held_len = 0;
            k++;
            cur_sel = selected(job, k);
            field_open = false;
            p = d + 1;
        }
        if (eol)
            end_line();
    }
    if (in_line)
        end_line();
    ap_free(held);
}

// -f with the delimiter newline: whole lines by their number.
void lines_by_number(cut_job *job, kxfile *f)
{
    int64_t line = 0;
    bool sel = false, start = true;
    ssize_t n;
    while ((n = read_line_part(&job->line, &job->line_size, k_part, f)) >= 0) {
        // The choice is made at the first part of a line and kept for its other parts.
        if (start)
            sel = selected(job, line);
        if (sel)
            put(job, job->line, size_t(n));
        start = job->line[n - 1] == '\n';
        if (start)
            line++;
    }
    if (!start && sel)
        ap_out_putc(&job->out, '\n');
}

// The next field of a whole line from *pos: its span; *pos moves past the
// delimiter after it, or to len + 1 after the last field.
void next_field(cut_job *job, const char *line, size_t len, size_t *pos, size_t *fs, size_t *fe)
{
    *fs = *pos;
    // *pos must not be above len on entry, since the plain search takes len - *pos as its length.
    if (job->opts & OPT_REGEX) {
        for (size_t from = *pos; from <= len; from++) {
            regmatch_t m[1];
            // With REG_STARTEND the search covers from..len and the offsets found count from the
            // start of line, so they can be used as they are.
            m[0].rm_so = regoff_t(from);
            m[0].rm_eo = regoff_t(len);
            if (regexec(&job->re, line, 1, m, REG_NOTBOL | REG_NOTEOL | REG_STARTEND) != 0)
                break;
            if (m[0].rm_eo > m[0].rm_so) {  // an empty match delimits nothing
                *fe = size_t(m[0].rm_so);
                *pos = size_t(m[0].rm_eo);
                return;
            }
            // The loop's increment then resumes one byte after the empty match. For "x*" on "abxc"
            // the matches at 0 and 1 are empty, and the one at 2..3 ends the field "ab".
            from = size_t(m[0].rm_so);
        }
    } else if (const void *d = memchr(line + *pos, job->delim, len - *pos)) {
        *fe = size_t(static_cast<const char *>(d) - line);
        *pos = *fe + 1;
        return;
    }
    *fe = len;
    *pos = len + 1;
}

// The fields first..last (0-based) of a whole line, with the output
// delimiter between the ones written.
void put_fields(cut_job *job, const char *line, size_t len, int64_t first, int64_t last, bool *written)
{
    size_t pos = 0, fs, fe;
    // Each call walks from the start of the line, which lets a later range go back: "3,1" on
    // "a:b:c" gives "c:a". The test is pos <= len because a trailing delimiter leaves pos at len,
    // where one more empty field begins.
    for (int64_t k = 0; k <= last && pos <= len; k++) {
        next_field(job, line, len, &pos, &fs, &fe);
        // An empty field in regex mode is not written and gets no delimiter, but it still uses up
        // its number: in " a b" split at blanks, "a" has index 1.
        if (k < first || ((job->opts & OPT_REGEX) && fe == fs))
            continue;
        if (*written)
            put(job, job->out_delim, job->out_delim_len);
        put(job, line + fs, fe - fs);
        *written = true;
    }
}

void whole_line_fields(cut_job *job, const char *line, size_t len)
{
    // The first next_field call only probes for a delimiter; both branches below start again from
    // the beginning of the line.
    bool regex = job->opts & OPT_REGEX;
    size_t pos = 0, fs, fe;
    next_field(job, line, len, &pos, &fs, &fe);
    if (pos > len) {  // no delimiter in the line
        if (!regex && (job->opts & OPT_S))
            return;
        // A plain line without a delimiter goes out whole, whatever the list says. In regex mode
        // it counts as field 0 and leaves an empty line if that is not selected.
        if (!regex || selected(job, 0))
            put(job, line, len);
        ap_out_putc(&job->out, '\n');
        return;
    }
    bool written = false;
    if (job->opts & OPT_ORDER) {
        // written is shared by the ranges, so the delimiter also goes between them. Unlike bytes,
        // a field listed twice is written twice.
        for (int r = 0; r < job->nranges; r++)
            put_fields(job, line, len, job->ranges[r].start, job->ranges[r].end, &written);
    } else {
        // One forward pass over the union.
        pos = 0;
        int r = 0;
        // Fields have to be walked even when not selected, as that is how the next one is found;
        // the loop stops once the last range is behind.
        for (int64_t k = 0; r < job->nmerged && pos <= len; k++) {
            next_field(job, line, len, &pos, &fs, &fe);
            while (r < job->nmerged && k > job->merged[r].end)
                r++;
            if (r == job->nmerged || k < job->merged[r].start || (regex && fe == fs))
                continue;
            if (written)
                put(job, job->out_delim, job->out_delim_len);
            put(job, line + fs, fe - fs);
            written = true;
        }
    }
    ap_out_putc(&job->out, '\n');
}

// Bytes in list order (-D): a position is written once per line.
void whole_line_bytes(cut_job *job, const char *line, size_t len)
{
    if (len > job->seen_size) {
        job->seen_size = len * 2;
        job->seen = static_cast<unsigned char *>(xrealloc(job->seen, job->seen_size));
    }
    // Only the first len marks are cleared, as no higher position is touched for this line.
    memset(job->seen, 0, len);
    for (int r = 0; r < job->nranges; r++) {
        // An empty line makes end -1, so the loop does not run. For "3,1-4" on "abcd" the output
        // is "cabd": the second range skips the "c" already marked.
        int64_t end = std::min<int64_t>(job->ranges[r].end, int64_t(len) - 1);
        for (int64_t i = job->ranges[r].start; i <= end; i++) {
            if (job->seen[i])
                continue;
            job->seen[i] = 1;
            ap_out_putc(&job->out, line[i]);
        }
    }
    ap_out_putc(&job->out, '\n');
}

void cut_stream(cut_job *job, kxfile *f)
{
    bool fields = !(job->opts & (OPT_B | OPT_C)) || (job->opts & OPT_REGEX);
    if (!fields && !(job->opts & OPT_ORDER))
        return bytes_in_order(job, f);
    // Tested ahead of OPT_ORDER, so a newline delimiter takes this pass with or without -D.
    if (fields && !(job->opts & OPT_REGEX) && job->delim == '\n')
        return lines_by_number(job, f);
    if (fields && !(job->opts & (OPT_ORDER | OPT_REGEX)))
        return fields_in_order(job, f);
    // What is left needs the whole line in memory: regex fields, and fields or bytes under -D.
    ssize_t n;
    while ((n = read_line_grow(&job->line, &job->line_size, f)) >= 0) {
        size_t len = size_t(n) - (job->line[n - 1] == '\n');
        if (fields)
            whole_line_fields(job, job->line, len);
        else
            whole_line_bytes(job, job->line, len);
    }
}

}  // namespace

int cut_main(int, char **argv)
{
    char *blist = nullptr, *clist = nullptr, *flist = nullptr, *delim = nullptr, *odelim = nullptr,
         *rlist = nullptr;
    cut_job *job = static_cast<cut_job *>(xzalloc(sizeof(cut_job)));
    job->opts = applet_getopt(argv, "^b:c:f:d:O:sDF:n\0b--bcfF:c--bcfF:f--bcfFF--bcfF", &blist, &clist, &flist,
                              &delim, &odelim, &rlist);
    char *list = (job->opts & OPT_REGEX) ? rlist : flist ? flist : clist ? clist : blist;
    if (job->opts & OPT_REGEX)
        job->opts &= ~(OPT_B | OPT_C);
    // An empty -d text counts as none given. The default is a tab, or a run of white space in
    // regex mode.
    const char *delim_text = delim && *delim ? delim : (job->opts & OPT_REGEX) ? "[[:space:]]+" : "\t";
    // Plain splitting uses this one byte; regex mode compiles the whole text instead. A pattern
    // makes no sensible output delimiter, so regex mode joins fields with a space unless -O is
    // given.
    job->delim = delim_text[0];
    job->out_delim = odelim ? odelim : (job->opts & OPT_REGEX) ? " " : delim_text;
    job->out_delim_len = strlen(job->out_delim);
    if (!list)
        ap_error_msg_and_die("expected a list of bytes, characters, or fields");
    if (job->opts & (OPT_B | OPT_C)) {
        if (job->opts & OPT_S)
            ap_error_msg_and_die("suppressing non-delimited lines makes sense%s", " only when operating on fields");
        if (job->opts & OPT_D)
            ap_error_msg_and_die("a delimiter may be specified%s", " only when operating on fields");
    }
    parse_list(job, list);
    if (job->opts & OPT_REGEX)
        xregcomp(&job->re, delim_text, REG_EXTENDED);

    char *stdin_only[] = {const_cast<char *>("-"), nullptr};
    char **names = argv[optind] ? argv + optind : stdin_only;
    ap_out_init(&job->out, kx_stdout);
    int status = 0;
    for (; *names; names++) {
        // Pending output is passed on before an open that may print a warning.
        ap_out_flush(&job->out);
        owned_stream in(stream_open_warn_stdin(*names));
        if (!in.f) {
            // An input that cannot be opened sets the final status to 1, but the remaining names
            // are still read.
            status = 1;
            continue;
        }
        cut_stream(job, in.f);
        // Must come before stream_check_die, which can end the run with lines still waiting in
        // job->out.
        ap_out_flush(&job->out);
        stream_check_die(in.f, *names);
    }
    if (job->opts & OPT_REGEX)
        regfree(&job->re);
    applet_flush_exit(status);
}
