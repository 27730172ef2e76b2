// The awk interpreter's own records, shared by its files: values and
// variables, hashes, node trees, streams and the per-run state.
//
// Everything a run allocates comes from the state's pool and goes with it;
// compiled expressions are also listed in the state, which frees them. The
// state belongs to its creator (the text interface or the applet). One
// thread; runs never overlap.
#pragma once

#include <locale.h>
#include <regex.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "applets/editors/awk.h"

struct awk_hash;
struct awk_node;
struct kxfile;
struct lbuf;

// Variable flags.
constexpr uint32_t AV_NUM = 0x1;       // the number is the primary value
constexpr uint32_t AV_ARRAY = 0x2;     // link is a hash
constexpr uint32_t AV_CACHED = 0x4;    // text and number both valid
constexpr uint32_t AV_USER = 0x8;      // user input: compares as a number when it looks like one
constexpr uint32_t AV_SPECIAL = 0x10;  // assignment runs awk_special_assign
constexpr uint32_t AV_BORROWED = 0x40; // text not owned (points into the split buffer)
constexpr uint32_t AV_CHILD = 0x80;    // function parameter linked to the caller's variable
constexpr uint32_t AV_DIRTY = 0x100;   // cleared or assigned at least once
constexpr uint32_t AV_KEEP = AV_ARRAY | AV_SPECIAL | AV_CHILD | AV_DIRTY;

struct awk_var {
    uint32_t flags;
    uint32_t cap;  // bytes owned at str; 0 when none or borrowed
    char *str;     // text, or none
    double num;
    union {
        awk_hash *arr;
        awk_var *parent;  // AV_CHILD
        uint32_t field;   // index of a field variable
        void *ptr;        // payload of a table item (stream, function)
    } x;
};

// Hash of named items: buckets of singly linked items, newest first.
struct awk_item {
    awk_item *next;
    uint32_t hval;
    awk_var v;
    char name[];
};

struct awk_hash {
    awk_item **bucket;
    uint32_t size;   // buckets
    uint32_t count;  // items
};

struct awk_regex {
    regex_t plain;
    regex_t icase;
    bool has_icase;
    bool dynamic;  // compiled from a text: the basic syntax is the fallback
    uint8_t nmust;
    char must[4];  // bytes every match contains (a quick test before the matcher)
    char *src;     // the pattern as given
    char *ere;     // the same with runs of "*", "+" and "?" made one, as compiled
};

// Field and record separators.
enum awk_split_kind : uint8_t { SPLIT_BLANK, SPLIT_CHAR, SPLIT_EMPTY, SPLIT_REGEX };

struct awk_sep {
    awk_split_kind kind;
    char c;
    awk_regex *re;
};

struct awk_stream {
    kxfile *f;
    char *buf;     // read-ahead: buf[pos, end) unread
    size_t pos, end, cap;
    pid_t pid;     // child of a command pipe, else 0
    bool is_pipe;
    bool is_std;   // one of the three standard streams: never closed here
    bool eof;
    bool flush_each;  // a terminal or standard error: flushed after every print
};

struct awk_func {
    bool defined;
    uint32_t nparams;
    awk_node *body;
    const char *name;
    const char *progname;  // the source that defines it
};

struct awk_chain {
    awk_node *first, *last;
    const char *progname;  // program name of the last source marker
};

// Node operations.
enum awk_op : uint16_t {
    // operands
    OP_NUM, OP_STR, OP_VAR, OP_PARAM, OP_ELEM, OP_FIELD, OP_RE, OP_GROUP,
    // operators
    OP_NEG, OP_UPLUS, OP_NOT,
    OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_MOD, OP_POW,
    OP_CONCAT,
    OP_LT, OP_LE, OP_GT, OP_GE, OP_EQ, OP_NE,
    OP_MATCH, OP_NOMATCH, OP_IN, OP_AND, OP_OR, OP_COND,
    OP_ASSIGN, OP_ASSIGN_OP, OP_PREINC, OP_PREDEC, OP_POSTINC, OP_POSTDEC,
    OP_CALL, OP_BUILTIN, OP_GETLINE,
    // statements
    OP_BLOCK, OP_EXPR, OP_PRINT, OP_PRINTF, OP_IF, OP_WHILE, OP_DO, OP_FOR, OP_FORIN,
    OP_BREAK, OP_CONTINUE, OP_NEXT, OP_NEXTFILE, OP_RETURN, OP_EXIT, OP_DELETE, OP_SOURCE,
    // program items
    OP_ITEM, OP_RANGE,
};

// Forms of getline (node flags).
constexpr uint16_t GL_MAIN = 0, GL_FILE = 1, GL_CMD = 2;
// Output redirections of print and printf (node flags).
constexpr uint16_t RD_NONE = 0, RD_FILE = 1, RD_APPEND = 2, RD_PIPE = 3;

struct awk_node {
    awk_op op;
    uint16_t flags;  // getline form, redirection, argument count, range state
    uint32_t line;
    awk_node *l, *r, *a3;
    awk_node *next;  // next statement of a chain, next argument of a list
    union {
        awk_var *var;    // OP_VAR, OP_NUM, OP_STR
        uint32_t idx;    // OP_PARAM: parameter; OP_BUILTIN: built-in; OP_ASSIGN_OP: operation
        awk_func *fn;    // OP_CALL
        awk_regex *re;   // OP_RE
        awk_node *body;  // OP_FOR, OP_FORIN
        const char *src; // OP_SOURCE
    } x;
};

// The internal variables, in their order of creation.
enum awk_special : uint8_t {
    SV_CONVFMT, SV_OFMT, SV_FS, SV_OFS, SV_ORS, SV_RS, SV_RT, SV_FILENAME, SV_SUBSEP, SV_F0,
    SV_ARGIND, SV_ARGC, SV_ARGV, SV_ERRNO, SV_FNR, SV_NR, SV_NF, SV_IGNORECASE, SV_ENVIRON,
    SV_COUNT
};

// Token classes, one bit each, in the order the lexer tries them.
using awk_tclass = uint32_t;
constexpr awk_tclass TC_LPAREN = 1u << 0;
constexpr awk_tclass TC_RPAREN = 1u << 1;
constexpr awk_tclass TC_REGEXP = 1u << 2;
constexpr awk_tclass TC_OUTRDR = 1u << 3;    // >> > |
constexpr awk_tclass TC_UOPPOST = 1u << 4;   // ++ -- after an operand
constexpr awk_tclass TC_UOPPRE1 = 1u << 5;   // ++ -- $
constexpr awk_tclass TC_BINOPX = 1u << 6;    // two-operand operators, ? and :
constexpr awk_tclass TC_IN = 1u << 7;
constexpr awk_tclass TC_COMMA = 1u << 8;
constexpr awk_tclass TC_PIPE = 1u << 9;      // | getline
constexpr awk_tclass TC_UOPPRE2 = 1u << 10;  // + - !
constexpr awk_tclass TC_ARRTERM = 1u << 11;
constexpr awk_tclass TC_GRPSTART = 1u << 12;
constexpr awk_tclass TC_GRPTERM = 1u << 13;
constexpr awk_tclass TC_SEMICOL = 1u << 14;
constexpr awk_tclass TC_NEWLINE = 1u << 15;
constexpr awk_tclass TC_STATEMNT = 1u << 16;
constexpr awk_tclass TC_WHILE = 1u << 17;
constexpr awk_tclass TC_ELSE = 1u << 18;
constexpr awk_tclass TC_BUILTIN = 1u << 19;
constexpr awk_tclass TC_LENGTH = 1u << 20;
constexpr awk_tclass TC_GETLINE = 1u << 21;
constexpr awk_tclass TC_FUNCDECL = 1u << 22;
constexpr awk_tclass TC_BEGIN = 1u << 23;
constexpr awk_tclass TC_END = 1u << 24;
constexpr awk_tclass TC_EOF = 1u << 25;
constexpr awk_tclass TC_VARIABLE = 1u << 26;
constexpr awk_tclass TC_ARRAY = 1u << 27;     // a name and its "["
constexpr awk_tclass TC_FUNCTION = 1u << 28;  // a name and its "("
constexpr awk_tclass TC_STRING = 1u << 29;
constexpr awk_tclass TC_NUMBER = 1u << 30;

constexpr awk_tclass TC_OPERAND = TC_VARIABLE | TC_ARRAY | TC_FUNCTION | TC_BUILTIN | TC_LENGTH | TC_GETLINE |
                                  TC_LPAREN | TC_REGEXP | TC_STRING | TC_NUMBER | TC_UOPPRE1 | TC_UOPPRE2;

// Operator tokens carry the operation and its priority (lower binds
// tighter; odd groups from left to right, even from right to left).
constexpr uint32_t awk_op_info(uint32_t op, uint32_t prio) { return op | prio << 16; }
constexpr uint32_t awk_info_op(uint32_t info) { return info & 0xffff; }
constexpr uint32_t awk_info_prio(uint32_t info) { return info >> 16; }
constexpr uint32_t OPX_COLON = 0xfff0;  // operation of ":", which builds no node

// Built-in functions (token info of TC_BUILTIN and TC_LENGTH).
enum awk_builtin : uint8_t {
    BI_AND, BI_COMPL, BI_LSHIFT, BI_OR, BI_RSHIFT, BI_XOR, BI_CLOSE, BI_SYSTEM, BI_FFLUSH, BI_ATAN2,
    BI_COS, BI_EXP, BI_INT, BI_LOG, BI_RAND, BI_SIN, BI_SQRT, BI_SRAND, BI_GENSUB, BI_GSUB, BI_INDEX,
    BI_MATCH, BI_SPLIT, BI_SPRINTF, BI_SUB, BI_SUBSTR, BI_SYSTIME, BI_STRFTIME, BI_MKTIME, BI_TOLOWER,
    BI_TOUPPER, BI_LENGTH
};

// Statement keywords (token info of TC_STATEMNT).
enum awk_keyword : uint8_t {
    KW_IF, KW_DO, KW_FOR, KW_BREAK, KW_CONTINUE, KW_DELETE, KW_PRINT, KW_PRINTF, KW_NEXT, KW_NEXTFILE,
    KW_RETURN, KW_EXIT
};

struct awk_token {
    awk_tclass cls;
    uint32_t info;  // operation, built-in id or keyword id
    char *text;     // name or literal, cut out of the source
    double num;
    uint32_t line;
};

struct awk_reader {
    uint32_t toff;
    uint32_t tlen;
    const char *text;
};

struct awk_frame {
    awk_var *vars;
    uint32_t count;
};

// A growable text in the pool.
struct awk_buf {
    char *s;
    size_t len, cap;
};

// Fields cut out of one text: NUL-terminated copies in buf, starts[i] the
// i-th (0-based).
struct awk_fieldbuf {
    char *buf;
    size_t cap;
    char **starts;
    uint32_t room;
};

constexpr int AWK_TEXT_LEASES = 8;

struct awk_state {
    awk_chain begin_seq, main_seq, end_seq;
    int loop_depth;  // break/continue allowed above 0
    awk_hash *file_table;  // streams by name (awk_stream in the item's x.ptr)
    awk_hash *func_table;
    awk_hash *var_table;
    const char *progname;
    uint32_t lineno;
    uint32_t field_count, field_room;
    awk_var **fields;  // fields[i - 1] is $i
    uint32_t field_high;  // fields from this index on are clear
    // $0 split as far as it was needed: split_at is where the next field
    // starts in the split buffer (none once the record is used up).
    bool splitting;
    uint32_t split_count;
    char *split_at, *split_end;
    // lexer
    char *pos;         // next byte of the source
    char saved_char;   // byte a cut-off name overwrote, at saved_at
    char *saved_at;
    uint8_t prog_src;  // 0 program text, 1 after -f, 2 after -E
    bool icase;
    bool exiting, next_record_flag, next_file_flag, record_split_flag;
    bool rebuild_pending;  // a field changed: $0 is rebuilt when next read
    bool exit_requested;   // exit ran: the run ends
    // token state
    bool rollback;
    bool concat_pending;   // a concatenation was returned before tok
    awk_token tok, prev, saved;
    int parse_depth;       // nesting of the parser, bounded
    awk_hash *params;      // parameters of the function being parsed, else none
    awk_var *special_vars[SV_COUNT];
    awk_stream main_in;
    awk_stream std_out;    // where print without redirection writes
    bool main_opened;      // an input has been opened at least once
    int file_index;        // ARGV index of the main input
    uint8_t exit_code;
    long seed;
    // work areas
    awk_buf leases[AWK_TEXT_LEASES];  // output texts of print, printf and the like, by nesting
    int leased;
    awk_buf rebuild;      // $0 joined from its fields
    awk_fieldbuf rec_fields, fn_fields;  // the fields of $0; split()'s
    awk_var empty_field;   // what a field beyond NF reads as
    awk_var *rstart, *rlength;
    awk_sep fs_split, rs_split;
    char num_buf[240];
    lbuf *pool;
    awk_regex **regexes;   // every compiled expression, freed with the state
    uint32_t regex_count, regex_room;
    awk_regex *dyn_re;     // the last expression compiled from a text
    uint32_t call_depth;
    awk_frame *frame;      // parameters of the running function
    awk_var *ret;          // return value of the running function
    char *stack_limit;     // the evaluator stops before the stack gets this low
    awk_item *graveyard;   // deleted elements, freed when no expression can hold them
    awk_reader *reader;
    awk_out_fn out_cb;
    void *out_arg;
    errp *err;
    awk_api *api;
};

// Numbers are read and written in the C locale while a run is on this
// thread.
struct awk_c_locale {
    locale_t old;
    awk_c_locale();
    ~awk_c_locale();
    awk_c_locale(const awk_c_locale &) = delete;
    awk_c_locale &operator=(const awk_c_locale &) = delete;
};

// awk_api.cpp: the state, output and fatal errors.
awk_state *awk_state_new(awk_api *req);
void awk_state_free(awk_state *st);
void awk_state_destroy(awk_state *st);
[[noreturn]] void syntax_error(awk_state *st, const char *msg);
void awk_puts(awk_state *st, const char *text, size_t len, kxfile *stream);
size_t txt_read(awk_reader *t, char *dst, size_t count);
// The internal variables and ENVIRON, in var_table.
void awk_init_vars(awk_state *st);
// BEGIN, the main input and END, then every stream closed: the exit code.
// Runs inside an applet runner.
int awk_run_program(awk_state *st);

// Pool helpers: failures die with "out of memory".
void *awk_alloc(awk_state *st, size_t n);
void *awk_zalloc(awk_state *st, size_t n);
// p grown to n bytes, its contents kept (none: a new allocation).
void *awk_realloc(awk_state *st, void *p, size_t n);
char *awk_strdup(awk_state *st, const char *s);
void awk_free(awk_state *st, void *p);
// Appends n bytes and keeps a NUL after the text.
void awk_text_add(awk_state *st, awk_buf *t, const char *s, size_t n);
inline void awk_text_reset(awk_buf *t) { t->len = 0; }
// A work text for one output operation: one of the state's while they
// last (nested operations take the next), else one of its own.
struct awk_lease {
    awk_state *st;
    awk_buf *t;
    awk_buf own;
    explicit awk_lease(awk_state *s);
    ~awk_lease();
    awk_lease(const awk_lease &) = delete;
    awk_lease &operator=(const awk_lease &) = delete;
};
// Sets the stack limit for this thread's stack.
void awk_stack_limit(awk_state *st);

// awk_lex.cpp and awk_parse.cpp: the front end.
uint32_t awk_hash_slot(const char *name);
const char *awk_next_word(const char *word);
char *awk_skip_blanks(awk_state *st, char *p);
void awk_unescape_in_place(char *s);
awk_tclass awk_lex(awk_state *st, awk_tclass expected);
void awk_parse(awk_state *st, char *text);

// awk_var.cpp: hashes and values.
awk_hash *awk_hash_new(awk_state *st);
awk_var *awk_hash_find_add(awk_state *st, awk_hash *h, const char *name);
awk_var *awk_hash_lookup(awk_hash *h, const char *name);
void awk_hash_delete(awk_state *st, awk_hash *h, const char *name);
void awk_hash_empty(awk_state *st, awk_hash *h, bool now);
void awk_graveyard_drain(awk_state *st);
const char *awk_get_str(awk_state *st, awk_var *v);
double awk_get_num(awk_state *st, awk_var *v);
void awk_set_str(awk_state *st, awk_var *v, const char *s);
void awk_set_strn(awk_state *st, awk_var *v, const char *s, size_t n);
void awk_set_input_str(awk_state *st, awk_var *v, const char *s, size_t n);
void awk_set_num(awk_state *st, awk_var *v, double d);
void awk_copy_var(awk_state *st, awk_var *dst, awk_var *src);
void awk_clear_var(awk_state *st, awk_var *v);
void awk_release_var(awk_state *st, awk_var *v);
double awk_inc_var(awk_state *st, awk_var *v, double by);
bool awk_truth(awk_state *st, awk_var *v);
bool awk_looks_numeric(awk_state *st, awk_var *v);
awk_hash *awk_to_array(awk_state *st, awk_var *v);
void awk_special_assign(awk_state *st, awk_var *v);
const char *fmt_num(awk_state *st, const char *fmt, double d, char *buf);
int awk_compare(awk_state *st, awk_var *a, awk_var *b);
// Clamped conversions: NaN to 0, out of range to the nearest end.
int32_t awk_to_i32(double d);
int64_t awk_to_i64(double d);
// A temporary value that gives its text back when it goes.
struct awk_tmp {
    awk_var v;
    awk_state *st;
    explicit awk_tmp(awk_state *s) : v(), st(s) {}
    ~awk_tmp() { awk_release_var(st, &v); }
    awk_tmp(const awk_tmp &) = delete;
    awk_tmp &operator=(const awk_tmp &) = delete;
};

// awk_input.cpp: fields, records, input files.
awk_var *awk_record(awk_state *st);
awk_var *awk_field(awk_state *st, double index, bool for_write);
void awk_fields_grow(awk_state *st, uint32_t n);
void awk_split_record(awk_state *st);
void awk_set_nf(awk_state *st, uint32_t n);
void awk_splitter(awk_state *st, awk_sep *sp, const char *text);
// Splits text into fb: the field count.
uint32_t awk_split_fn(awk_state *st, const char *text, awk_sep *sp, awk_fieldbuf *fb);
int awk_getline_fn(awk_state *st, awk_stream *s, awk_var *target);
int awk_main_getline(awk_state *st, awk_var *target);
bool awk_next_file(awk_state *st);
// NAME=VALUE: the variable set as user input (escapes resolved); false
// for any other text.
bool awk_cmdline_assign(awk_state *st, const char *text);
void awk_set_var_by_name(awk_state *st, const char *name, const char *value);
void awk_stream_close_main(awk_state *st);

// awk_regex.cpp: compiled expressions. Constants of the program live until
// the state goes; a splitter owns its own; one expression compiled from a
// text is kept for its next use.
awk_regex *awk_regex_new(awk_state *st, const char *src);
awk_regex *awk_regex_owned(awk_state *st, const char *src);
void awk_regex_drop(awk_state *st, awk_regex *re);
void awk_regex_free_all(awk_state *st);
awk_regex *awk_dyn_regex(awk_state *st, const char *text);
// The form for the current IGNORECASE.
regex_t *awk_regex_pick(awk_state *st, awk_regex *re);
bool awk_regex_match(awk_state *st, awk_regex *re, const char *s);
// The first non-empty match in s[from, len) (offsets into s): false when
// there is none. An empty match is retried one byte later.
bool awk_regex_find(awk_state *st, awk_regex *re, const char *s, size_t from, size_t len, size_t *ms,
                    size_t *me);

inline bool awk_is_lvalue(const awk_node *n)
{
    return n->op == OP_VAR || n->op == OP_PARAM || n->op == OP_ELEM || n->op == OP_FIELD;
}

// awk_eval.cpp: the evaluator. awk_eval gives res filled or a variable of
// the program, valid until the next evaluation changes it.
awk_var *awk_eval(awk_state *st, awk_node *n, awk_var *res);
awk_var *awk_lvalue(awk_state *st, awk_node *n);
// The variable an array name stands for.
awk_var *awk_array_var(awk_state *st, awk_node *n);
void awk_run_chain(awk_state *st, awk_chain *c);
void awk_run_main_actions(awk_state *st);

// awk_builtin.cpp: built-in functions, printf and substitution.
void awk_builtin_call(awk_state *st, awk_node *n, awk_var *res);
void awk_printf_fn(awk_state *st, awk_node *args, awk_buf *out);
int awk_builtin_lookup(const char *name);

// awk_io.cpp: output streams, pipes and the commands behind them.
awk_stream *awk_out_stream(awk_state *st, uint16_t redirect, const char *name);
awk_stream *awk_in_stream(awk_state *st, const char *name, bool cmd);
int awk_close_name(awk_state *st, const char *name);
int awk_fflush_name(awk_state *st, awk_var *name);
int awk_system(awk_state *st, const char *cmd);
void awk_close_all(awk_state *st);
void awk_std_streams(awk_state *st);
