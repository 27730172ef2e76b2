// The awk run state and the text interface: creating and destroying a
// state, its pool, the internal variables, output and fatal errors, the
// run of BEGIN, the main input and END, and awk_buf over a request.
#include <pthread.h>

#include <cstdio>
#include <cstring>

#include "applets/editors/awk_state.h"
#include "applets/libap/applet_msg.h"
#include "applets/libap/applet_run.h"
#include "applets/libap/applet_usage.h"
#include "libpal/env/malloc.h"
#include "libpal/env/pl_check.h"
#include "libpal/memory/lbuf.h"
#include "libpal/string/str_buf.h"
#include "libpal/string/str_num.h"
#include "libpal/string/str_safe.h"
#include "libpal/vfile/kxopen.h"

extern char **environ;

namespace {

// The starting value of one built-in variable, and whether it gets the AV_SPECIAL flag.
struct special_row {
    const char *name;
    const char *text;  // initial text, or none for the number 0
    bool special;
};

// awk_init_vars uses the row number as the index into special_vars, so the rows must stay in the
// order of the SV_ constants.
constexpr special_row k_specials[SV_COUNT] = {
    {"CONVFMT", "%.6g", false}, {"OFMT", "%.6g", false}, {"FS", " ", true},       {"OFS", " ", false},
    {"ORS", "\n", false},       {"RS", "\n", true},      {"RT", "", false},       {"FILENAME", "", false},
    {"SUBSEP", "\x1c", false},  {"$", "", true},         {"ARGIND", nullptr, false}, {"ARGC", nullptr, false},
    {"ARGV", nullptr, false},   {"ERRNO", nullptr, false}, {"FNR", nullptr, false}, {"NR", nullptr, false},
    {"NF", nullptr, true},      {"IGNORECASE", nullptr, true}, {"ENVIRON", nullptr, false},
};

// The state a step of a run works on (the runner passes only argv).
awk_state *g_step;

int parse_step(int, char **)
{
    awk_state *st = g_step;
    awk_api *req = st->api;
    // The tables must exist before awk_init_vars enters the built-in variables.
    st->var_table = awk_hash_new(st);
    st->func_table = awk_hash_new(st);
    st->file_table = awk_hash_new(st);
    awk_init_vars(st);
    // Applied ahead of the assignments, so an FS among them overrides field_sep.
    if (req->field_sep) {
        awk_set_str(st, st->special_vars[SV_FS], req->field_sep);
        awk_special_assign(st, st->special_vars[SV_FS]);
    }
    if (req->assigns) {
        char *all = awk_strdup(st, req->assigns);
        // Cuts the copy at tabs: "A=1", tab, "B=2" gives two assignments, and a null tab ends the
        // loop after the last piece. A value therefore cannot contain a literal tab.
        for (char *piece = all, *tab; piece; piece = tab) {
            tab = strchr(piece, '\t');
            if (tab)
                *tab++ = '\0';
            if (!awk_cmdline_assign(st, piece))
                ap_show_usage();
        }
        awk_free(st, all);
    }
    // Parsed last, when variables are set up. The copy is not freed here and stays in the pool
    // until the state is destroyed.
    if (req->program)
        awk_parse(st, awk_strdup(st, req->program));
    return 0;
}

int run_step(int, char **)
{
    awk_state *st = g_step;
    awk_api *req = st->api;
    awk_hash *argv = awk_to_array(st, st->special_vars[SV_ARGV]);
    awk_set_str(st, awk_hash_find_add(st, argv, "0"), "awk");
    // Files "a" and "b" become ARGV[1] and ARGV[2], and ARGC becomes 3 because ARGV[0] counts.
    if (req->files && *req->files) {
        char *all = awk_strdup(st, req->files);
        int n = 0;
        for (char *piece = all, *tab; piece; piece = tab) {
            tab = strchr(piece, '\t');
            if (tab)
                *tab++ = '\0';
            char index[16];
            snprintf(index, sizeof index, "%d", ++n);
            awk_set_str(st, awk_hash_find_add(st, argv, index), piece);
        }
        awk_free(st, all);
        awk_set_num(st, st->special_vars[SV_ARGC], n + 1);
    } else if (req->text) {
        // The reader borrows the caller's text, which must stay unchanged until the run ends. Its
        // length field has 32 bits, so longer input is cut at UINT32_MAX bytes.
        st->reader = static_cast<awk_reader *>(awk_zalloc(st, sizeof(awk_reader)));
        size_t len = strlen(req->text);
        st->reader->tlen = len > UINT32_MAX ? UINT32_MAX : uint32_t(len);
        st->reader->text = req->text;
    }
    awk_std_streams(st);
    return awk_run_program(st);
}

int begin_and_main(int, char **)
{
    awk_state *st = g_step;
    awk_run_chain(st, &st->begin_seq);
    // A program with nothing but BEGIN does not read its input. END alone still needs the reading,
    // for instance to count NR.
    if (!st->main_seq.first && !st->end_seq.first)
        return 0;
    awk_var *rec = st->special_vars[SV_F0];
    for (;;) {
        int r = awk_main_getline(st, rec);
        if (r == 0)
            break;
        // A negative result is a read failure whose error number is in ERRNO. syntax_error does
        // not return, so the loop ends with it.
        if (r < 0)
            syntax_error(st, strerror(awk_to_i32(awk_get_num(st, st->special_vars[SV_ERRNO]))));
        // Cleared on both sides of the actions, so that a "next" affects the current record alone.
        st->next_record_flag = false;
        awk_run_main_actions(st);
        st->next_record_flag = false;
        // Closing the current input makes the following getline move on to the next file.
        if (st->next_file_flag) {
            st->next_file_flag = false;
            awk_stream_close_main(st);
        }
    }
    return 0;
}

int end_actions(int, char **)
{
    awk_run_chain(g_step, &g_step->end_seq);
    return 0;
}

// One part of a run in a runner of its own, so that exit can leave it: a
// die of that part that was not an exit is passed on.
void run_part(awk_state *st, applet_main_fn part)
{
    char name[] = "awk";
    char *argv[] = {name, nullptr};
    // The part runs in a runner nested inside that of run_step. The pointer is set again after the
    // call, so later steps find this state even if the part changed it.
    g_step = st;
    int rc = run_applet_nohelp(part, "awk", 1, argv);
    g_step = st;
    // An exit statement also comes back with a nonzero code, and exit_requested tells it apart.
    // For a real error the jump goes on to the outer runner and ends the whole run.
    if (rc != 0 && !st->exit_requested)
        applet_die_jump();
}

// The length is ignored because awk_puts passes -1; the piece ends at its NUL.
int append_piece(const char *piece, int, void *arg)
{
    str_buf_adds(static_cast<str_buf *>(arg), piece);
    return 0;
}

int append_bounded(const char *piece, int, void *arg)
{
    auto *req = static_cast<awk_api *>(arg);
    str_safecat(req->out_buf, req->out_size, piece);
    return 0;
}

}  // namespace

// uselocale changes the calling thread alone. The old locale comes back on every normal way out of
// the scope, and nested uses restore each other's in turn.
awk_c_locale::awk_c_locale() : old(uselocale(str_c_locale())) {}

awk_c_locale::~awk_c_locale() { uselocale(old); }

// Borrows a scratch text from a fixed set in the state, or uses its own once the set is taken.
// Only a counter records the loans, so leases must end in the reverse order of their start, as
// scoped objects do.
awk_lease::awk_lease(awk_state *s) : st(s), t(nullptr), own()
{
    if (st->leased < AWK_TEXT_LEASES) {
        t = &st->leases[st->leased++];
        awk_text_reset(t);
    } else {
        t = &own;
    }
}

awk_lease::~awk_lease()
{
    // A borrowed text keeps its memory for the next lease; just the private one is freed.
    if (t == &own)
        awk_free(st, own.s);
    else
        st->leased--;
}

// Does not return null: a shortage leaves through the runner's jump. Memory that the jump abandons
// still belongs to the pool and goes with it, and this holds for the two functions below too.
void *awk_alloc(awk_state *st, size_t n)
{
    void *p = lbuf_malloc(st->pool, n);
    if (!p)
        applet_die_no_memory();
    return p;
}

void *awk_zalloc(awk_state *st, size_t n)
{
    void *p = lbuf_malloc0(st->pool, n);
    if (!p)
        applet_die_no_memory();
    return p;
}

void *awk_realloc(awk_state *st, void *p, size_t n)
{
    void *q = lbuf_realloc(st->pool, p, n);
    if (!q)
        applet_die_no_memory();
    return q;
}

char *awk_strdup(awk_state *st, const char *s)
{
    size_t n = strlen(s) + 1;
    char *copy = static_cast<char *>(awk_alloc(st, n));
    memcpy(copy, s, n);
    return copy;
}

void awk_free(awk_state *st, void *p) { lbuf_free(st->pool, p); }

void awk_text_add(awk_state *st, awk_buf *t, const char *s, size_t n)
{
    // The comparison is >= to keep a byte for the NUL: with cap 64 and len 60, 3 more bytes fit
    // but 4 make it grow to 128. Growth doubles, or takes the exact need if that is larger, with
    // 64 as the minimum. s must not point into t, as its memory may move.
    if (!t->s || t->len + n >= t->cap) {
        size_t cap = t->cap * 2;
        if (cap < t->len + n + 1)
            cap = t->len + n + 1;
        if (cap < 64)
            cap = 64;
        t->s = static_cast<char *>(awk_realloc(st, t->s, cap));
        t->cap = cap;
    }
    // A null s reserves n bytes without filling them; the length still advances, and the caller
    // has to write them.
    if (s)
        memcpy(t->s + t->len, s, n);
    t->len += n;
    t->s[t->len] = '\0';
}

// Finds the lowest address that deep recursion on this thread may reach. The answer is cached per
// thread, and t_known is set first so that a failed query, which leaves a null limit, is not
// repeated.
void awk_stack_limit(awk_state *st)
{
    static thread_local char *t_limit;
    static thread_local bool t_known;
    if (!t_known) {
        t_known = true;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void *low;
            size_t size;
            if (pthread_attr_getstack(&attr, &low, &size) == 0) {
                // The reserve is a sixteenth of the stack, held between 256 KB and 1 MB: 8 MB
                // gives 512 KB and 64 MB gives 1 MB. A stack under 512 KB gives up half, so 256 KB
                // leaves 128 KB usable.
                size_t margin = size / 16;
                if (margin < 256 * 1024)
                    margin = size < 512 * 1024 ? size / 2 : 256 * 1024;
                if (margin > 1024 * 1024)
                    margin = 1024 * 1024;
                // The stack grows downwards, so the reserve lies above its low end.
                t_limit = static_cast<char *>(low) + margin;
            }
            pthread_attr_destroy(&attr);
        }
    }
    st->stack_limit = t_limit;
}

awk_state *awk_state_new(awk_api *req)
{
    auto *st = static_cast<awk_state *>(os_zalloc(sizeof(awk_state)));
    if (!st)
        return nullptr;
    lbuf_param param{};
    param.name = "awk_lbuf";
    st->pool = lbuf_new(&param);
    if (!st->pool) {
        os_free(st);
        return nullptr;
    }
    // The lock is held for the whole life of the state and released in awk_state_free just before
    // the pool is destroyed.
    lbuf_lock(st->pool);
    // Without a request err and out_cb stay null: errors then go through ap_error_msg_and_die, and
    // output goes to the real streams.
    if (req) {
        st->api = req;
        st->err = &req->errp;
        st->out_cb = req->out_cb;
        st->out_arg = req->out_arg;
    }
    // Parsing starts as if a newline had just been read.
    st->tok.cls = st->prev.cls = TC_NEWLINE;
    st->seed = 1;
    st->empty_field.flags = AV_DIRTY;
    return st;
}

void awk_state_free(awk_state *st)
{
    lbuf_unlock(st->pool);
    lbuf_destroy(st->pool);
    os_free(st);
}

// Streams, regexes and the reader go first, because awk_state_free destroys the pool. awk_api_open
// calls this after a failed parse too, so it must cope with a state that is only partly set up.
void awk_state_destroy(awk_state *st)
{
    awk_close_all(st);
    awk_stream_close_main(st);
    awk_regex_free_all(st);
    if (st->reader) {
        awk_free(st, st->reader);
        st->reader = nullptr;
    }
    awk_state_free(st);
}

void awk_init_vars(awk_state *st)
{
    for (int i = 0; i < SV_COUNT; i++) {
        awk_var *v = awk_hash_find_add(st, st->var_table, k_specials[i].name);
        if (k_specials[i].text)
            awk_set_str(st, v, k_specials[i].text);
        else
            awk_set_num(st, v, 0);
        // The flag comes after the initial value. FS and RS are then processed by the explicit
        // awk_special_assign calls below.
        if (k_specials[i].special)
            v->flags |= AV_SPECIAL;
        st->special_vars[i] = v;
    }
    awk_special_assign(st, st->special_vars[SV_FS]);
    awk_special_assign(st, st->special_vars[SV_RS]);
    awk_hash *env = awk_to_array(st, st->special_vars[SV_ENVIRON]);
    for (char **e = environ; e && *e; e++) {
        const char *eq = strchr(*e, '=');
        if (!eq)
            continue;
        // "HOME=/root" becomes ENVIRON["HOME"]. The name is cut in a copy so that the process
        // environment stays intact; entries without "=" are skipped.
        char *name = awk_strdup(st, *e);
        name[eq - *e] = '\0';
        awk_set_input_str(st, awk_hash_find_add(st, env, name), eq + 1, strlen(eq + 1));
        awk_free(st, name);
    }
}

// Serves parse and run-time errors alike and does not return. With an error record the message is
// stored there and the runner is left by a jump; otherwise it is printed with program name and
// line.
void syntax_error(awk_state *st, const char *msg)
{
    if (st->err) {
        errp_set(st->err, "src/lib/applets/editors/awk", 441, "syntax_error", -1, "%s", msg);
        applet_die_jump();
    }
    ap_error_msg_and_die("%s:%i: %s", st->progname ? st->progname : "", int(st->lineno), msg);
}

void awk_puts(awk_state *st, const char *text, size_t len, kxfile *stream)
{
    // The callback replaces standard output alone; other streams are written as usual. It gets -1
    // for the length, so text must be NUL-terminated, and an embedded NUL would end the piece
    // early.
    if (st->out_cb && stream == kx_stdout) {
        st->out_cb(text, -1, st->out_arg);
        return;
    }
    if (len && stream && kxfile_write(text, 1, len, stream) != len)
        ap_simple_perror_msg_and_die("write error");
}

size_t txt_read(awk_reader *t, char *dst, size_t count)
{
    PL_ASSERT("tag", t->toff <= t->tlen, "t->toff <= t->tlen");
    // With tlen 10, toff 8 and count 4, 2 bytes are copied. At the end of the text the result is
    // 0.
    size_t n = t->tlen - t->toff;
    if (n > count)
        n = count;
    memcpy(dst, t->text + t->toff, n);
    t->toff += uint32_t(n);
    return n;
}

int awk_run_program(awk_state *st)
{
    // Taken at each run, because the state may have been opened on another thread.
    awk_stack_limit(st);
    run_part(st, begin_and_main);
    if (!st->exiting) {
        st->exiting = true;
        // exiting marks that END has begun. Clearing exit_requested matters after an exit in BEGIN
        // or a main action: otherwise run_part would mistake an error in END for an exit.
        st->exit_requested = false;
        run_part(st, end_actions);
    }
    // A run-time error jumps past this and the next call; awk_state_destroy then closes the
    // streams.
    awk_graveyard_drain(st);
    awk_close_all(st);
    return st->exit_code;
}

awk_state *awk_api_open(awk_api *req)
{
    if (!req)
        return nullptr;
    // Clears the result of an earlier call, as the code is tested after parsing.
    req->errp.code = 0;
    req->errp.text[0] = '\0';
    awk_c_locale locale;
    awk_state *st = awk_state_new(req);
    if (!st)
        return nullptr;
    char name[] = "awk";
    char *argv[] = {name, nullptr};
    g_step = st;
    int rc = run_applet_nohelp(parse_step, "awk", 1, argv);
    // Both signs of failure are checked: the runner's result and an error recorded in the request.
    if (rc != 0 || req->errp.code < 0) {
        awk_state_destroy(st);
        return nullptr;
    }
    return st;
}

int awk_api_run(awk_api *req)
{
    awk_c_locale locale;
    awk_state *st = awk_api_open(req);
    if (!st)
        return -1;
    char name[] = "awk";
    char *argv[] = {name, nullptr};
    g_step = st;
    // The result of awk_run_program comes back through the runner, so an exit code set by the
    // program reaches the caller.
    int rc = run_applet_nohelp(run_step, "awk", 1, argv);
    awk_state_destroy(st);
    return rc;
}

int awk_api_close(awk_state *st)
{
    if (st)
        awk_state_destroy(st);
    return 0;
}

char *awk_text(const char *text, const char *program, awk_api *req)
{
    // Stands in when the caller wants no error details; the failure is then lost with it.
    awk_api local{};
    if (!req)
        req = &local;
    str_buf *sb = str_buf_new();
    if (!sb)
        return nullptr;
    req->program = program;
    req->text = text;
    req->out_cb = append_piece;
    req->out_arg = sb;
    // The result is not used: a run-time error still returns the text printed so far, and only req
    // tells of the failure.
    awk_api_run(req);
    return str_buf_detach2(sb);
}

int awk_text_buf(const char *text, char *buf, uint32_t size, const char *program, awk_api *req)
{
    awk_api local{};
    if (!req)
        req = &local;
    // Refused before anything is touched, since emptying the buffer needs at least one byte.
    if (!buf || size == 0) {
        errp_set(&req->errp, "src/lib/applets/editors/awk", __LINE__, __func__, -1, "%s", "no output buffer");
        return -1;
    }
    buf[0] = '\0';
    req->program = program;
    req->text = text;
    req->out_buf = buf;
    req->out_size = size;
    req->out_cb = append_bounded;
    // The request is its own callback argument, which is how append_bounded finds the buffer and
    // its size.
    req->out_arg = req;
    return awk_api_run(req);
}
