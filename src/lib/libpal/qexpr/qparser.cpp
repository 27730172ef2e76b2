/*
 * Turns a rule text into single statements with a character-by-character state machine and hands
 * each one to a callback as soon as it ends. The parse loop feeds step, which collects name,
 * operator and value in one shared statement; finish then checks the operator, decodes the escapes
 * and calls back. Checking is a parse without a callback, and formatting is a parse whose callback
 * writes canonical lines. The first error stops the parse, but statements finished before it have
 * already been delivered.
 */
#include "libpal/qexpr/qparser.h"

#include <cstring>

#include "libpal/env/id_name.h"
#include "libpal/env/log2_entry.h"
#include "libpal/env/malloc.h"
#include "libpal/os/os_file5.h"
#include "libpal/string/str_buf.h"
#include "libpal/string/str_escape.h"
#include "libpal/string/str_escape2.h"
#include "libpal/string/str_safe.h"

namespace {

// Id 0 is a real operator and also what finish passes for a directive, so a callback must look at
// the kind before the id. The null row closes the table and is left out of the row count.
constexpr id_name k_opcodes[] = {
    {2, "=="},       {3, "!="},        {6, "<"},           {10, "<="},          {7, ">"},
    {11, ">="},      {14, "find"},     {15, "!find"},      {18, "gfind"},       {19, "!gfind"},
    {0, "findhex"},  {1, "!findhex"},  {22, "startswith"}, {23, "!startswith"}, {26, "endswith"},
    {27, "!endswith"}, {30, "glob"},   {31, "!glob"},      {34, "match"},       {35, "!match"},
    {0, nullptr},
};
constexpr int k_opcode_rows = sizeof k_opcodes / sizeof k_opcodes[0] - 1;

// The state's number appears in the "Incomplete expression" message: a text ending after "a =="
// stops in S_OP and reports mode=7. Moving an entry changes those messages.
enum state {
    S_BETWEEN,    // between statements
    S_AFTER_MARK, // after '!' or '@'
    S_COMMENT,
    S_SKIPPED,    // a statement in single quotes
    S_DISABLED,   // after '~'
    S_NAME,
    S_BEFORE_OP,
    S_OP,
    S_BEFORE_VALUE,
    S_VALUE,
    S_AFTER,      // after a finished statement
};

// Q_BARE must stay zero, because start clears the statement with memset and relies on that meaning
// unquoted.
enum quote { Q_BARE, Q_DOUBLE, Q_SINGLE };

// The statement being built. Each text has one byte beyond its maximum for the terminator. The
// value stays as written until finish decodes it in place, and line is where the statement began,
// since a quoted value may span lines.
struct stmt {
    int enabled;
    char name[QPARSER_NAME_MAX + 1];
    size_t name_len;
    char opcode[QPARSER_OPCODE_MAX + 1];
    size_t op_len;
    char value[QPARSER_VALUE_MAX + 1];
    size_t value_len;
    int quote;
    int kind;
    int line;
};

// State of one parse. err is not null once qparser_parse has set it up, so step and finish write
// to it unchecked.
struct parser {
    qexpr_stmt_proc proc;
    void *user;
    char *err;
    int line;
    int col;
    stmt s;
};

bool is_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_blank(int c) { return c == ' ' || c == '\t'; }
bool is_op_char(int c) { return c == '=' || c == '!' || c == '<' || c == '>'; }
bool is_name_char(int c) { return is_letter(c) || is_digit(c) || c == '.' || c == '@' || c == '_' || c == '-'; }

// The position error of character c; -1.
int fail(parser *p, int c, const char *what)
{
    // The column is raised before a character is handled and the line after it, so the first
    // character is 1:1 and an offending newline counts for the line it ends.
    str_sprintf_s(p->err, QPARSER_ERR_SIZE, "%d:%d [%c-0x%2x] %s", p->line, p->col, c, (unsigned)(unsigned char)c,
                  what);
    return -1;
}

void start(parser *p)
{
    memset(&p->s, 0, sizeof p->s);
    p->s.enabled = 1;
    p->s.kind = QEXPR_KIND_RULE;
    p->s.line = p->line;
}

// Appends c to a bounded piece; false when it is full.
bool append(char *buf, size_t *len, size_t max, int c)
{
    if (*len >= max)
        return false;
    buf[(*len)++] = (char)c;
    buf[*len] = '\0';
    return true;
}

bool add_name(parser *p, int c) { return append(p->s.name, &p->s.name_len, QPARSER_NAME_MAX, c); }
bool add_op(parser *p, int c) { return append(p->s.opcode, &p->s.op_len, QPARSER_OPCODE_MAX, c); }

// An overlong value is refused, not cut. The length counts the text as written, so the escape \042
// takes four characters.
int add_value(parser *p, int c)
{
    if (append(p->s.value, &p->s.value_len, QPARSER_VALUE_MAX, c))
        return 0;
    return fail(p, c, "error: value too long");
}

// Checks and hands over the statement; the parse's result so far.
int finish(parser *p)
{
    stmt *s = &p->s;
    int op = 0;
    if (s->kind != QEXPR_KIND_DIRECTIVE) {
        op = qexpr_opcode_id(s->opcode);
        if (op < 0) {
            str_sprintf_s(p->err, QPARSER_ERR_SIZE, "%d:0 opcode=[%s] Unsupported", s->line, s->opcode);
            return -1;
        }
    }
    // Decoding waits until the end of the value is known, so an escaped quote, blank or ';' cannot
    // end it early. If decoding fails, the value goes on as written.
    if (char *plain = str_unescape_cstr_alloc(s->value, nullptr)) {
        str_safecopy(s->value, sizeof s->value, plain);
        os_free(plain);
    } else {
        LOG2(LOG2_DBG, "pal", "avg2=%s escape fail\n", s->value);
    }
    // Without a callback only syntax, lengths and operators are checked, not whether a variable
    // exists.
    if (!p->proc)
        return 0;
    // Single quotes keep "$" literal, and a directive's value is not expanded either.
    int expand = s->kind != QEXPR_KIND_DIRECTIVE && s->quote != Q_SINGLE;
    int rc = p->proc(p->user, s->enabled, s->name, op, s->value, expand, s->kind);
    // Only -2 has its own message; other negative results, such as the one from format_stmt, are
    // reported as a failed allocation. The callback's code is returned unchanged.
    if (rc == -2)
        str_sprintf_s(p->err, QPARSER_ERR_SIZE, "var [%s] does not exist", s->name);
    else if (rc < 0)
        str_sprintf_s(p->err, QPARSER_ERR_SIZE, "expr malloc failed");
    return rc < 0 ? rc : 0;
}

// One character in state *st; 0 to go on, else the parse's result.
int step(parser *p, int *st, int c)
{
    stmt *s = &p->s;
    switch (*st) {
    case S_BETWEEN:
        if (is_blank(c) || c == '\r' || c == '\n')
            return 0;
        if (c == '#') {
            *st = S_COMMENT;
        } else if (c == '\'') {
            *st = S_SKIPPED;
        } else if (c == '!' || c == '@') {
            start(p);
            s->kind = c == '!' ? QEXPR_KIND_NOT : QEXPR_KIND_DIRECTIVE;
            *st = S_AFTER_MARK;
        } else if (c == '~') {
            start(p);
            s->enabled = 0;
            *st = S_DISABLED;
        } else if (is_letter(c) || c == '_') {
            start(p);
            add_name(p, c);
            *st = S_NAME;
        } else {
            return fail(p, c, "error: Var must start with letter or underscore");
        }
        return 0;
    case S_AFTER_MARK:
        if (is_blank(c))
            return 0;
        if (!is_letter(c) && c != '_')
            return fail(p, c, "error: Var must start with letter or underscore");
        add_name(p, c);
        *st = S_NAME;
        return 0;
    case S_COMMENT:
        // A ';' ends a comment too, so "# note; a == 1" still yields a rule.
        if (c == '\n' || c == ';')
            *st = S_BETWEEN;
        return 0;
    case S_SKIPPED:
        if (c == '\'')
            *st = S_BETWEEN;
        return 0;
    case S_DISABLED:
        if (is_blank(c))
            return 0;
        // The statement was already started at '~'; calling start again here would enable it.
        if (c == '!' || c == '@') {
            s->kind = c == '!' ? QEXPR_KIND_NOT : QEXPR_KIND_DIRECTIVE;
            *st = S_AFTER_MARK;
        } else if (is_letter(c) || c == '_') {
            add_name(p, c);
            *st = S_NAME;
        } else {
            return fail(p, c, "error:  ban_cmd character cannot appear");
        }
        return 0;
    case S_NAME:
        if (c == '\r')
            return 0;
        // A space ends the name, while a tab is an error. An operator may follow directly, as in
        // "a==1". A directive goes straight to its value after a space; in "@x=1" the operator is
        // collected but finish ignores it.
        if (is_name_char(c)) {
            if (!add_name(p, c))
                return fail(p, c, "syntax error=2");
        } else if (c == ' ') {
            *st = s->kind == QEXPR_KIND_DIRECTIVE ? S_BEFORE_VALUE : S_BEFORE_OP;
        } else if (is_op_char(c)) {
            add_op(p, c);
            *st = S_OP;
        } else {
            return fail(p, c, "syntax error=2");
        }
        return 0;
    case S_BEFORE_OP:
        if (is_blank(c))
            return 0;
        if (!is_op_char(c) && !is_letter(c))
            return fail(p, c, "syntax error=3");
        add_op(p, c);
        *st = S_OP;
        return 0;
    case S_OP:
        if (is_blank(c)) {
            *st = S_BEFORE_VALUE;
        } else if (is_op_char(c) || is_letter(c) || is_digit(c)) {
            // A symbol operator ends at the first letter or digit, which
            // starts the value.
            if (!is_op_char(c) && strchr("=<>", s->opcode[0])) {
                *st = S_VALUE;
                return add_value(p, c);
            }
            // An operator beginning with '!' also takes letters and digits, as "!find" needs, so
            // its value must be set off by a blank.
            if (!add_op(p, c))
                return fail(p, c, "syntax error=4");
        } else {
            return fail(p, c, "syntax error=4");
        }
        return 0;
    case S_BEFORE_VALUE:
        if (is_blank(c)) {
            // Blanks after an opening double quote belong to the value; elsewhere leading blanks
            // are skipped.
            if (s->quote != Q_DOUBLE)
                return 0;
        } else if (c == '"' || c == '\'') {
            // A second quote here opens the value anew and does not close it, which is why an
            // empty value has to be written as \0.
            s->quote = c == '"' ? Q_DOUBLE : Q_SINGLE;
            return 0;
        } else if (c == '\r' || c == '\n') {
            return fail(p, c, "syntax error=5");
        }
        *st = S_VALUE;
        return add_value(p, c);
    case S_VALUE:
        if (s->quote != Q_BARE) {
            // A backslash does not protect the closing quote, so a quote inside the value must be
            // an octal escape.
            if (c == (s->quote == Q_DOUBLE ? '"' : '\'')) {
                *st = S_AFTER;
                return finish(p);
            }
            return add_value(p, c);
        }
        // The character that ends a bare value also picks the next state: "a == 1#x" gives the
        // value 1 and then a comment, while "a == b c" fails at c.
        if (is_blank(c) || c == '\r' || c == ';' || c == '\n' || c == '#') {
            *st = c == ';' || c == '\n' ? S_BETWEEN : c == '#' ? S_COMMENT : S_AFTER;
            return finish(p);
        }
        return add_value(p, c);
    case S_AFTER:
        if (is_blank(c) || c == '\r')
            return 0;
        if (c == ';' || c == '\n')
            *st = S_BETWEEN;
        else if (c == '#')
            *st = S_COMMENT;
        else
            return fail(p, c, "syntax error=6");
        return 0;
    }
    return -1;
}

// The canonical line of one statement. The value is written escaped, with
// its double quotes and a leading single quote as octal escapes (a quote
// closes a quoted value, and one at the front would open another), and in
// double quotes when it holds a blank, ';' or '#'.
int format_stmt(void *user, int enabled, const char *name, int op, const char *value, int, int kind)
{
    // The output parses again: a disabled negated rule becomes "~ ! a == 1", and the value a"b c
    // becomes "a\042b c" in double quotes.
    auto *out = static_cast<str_buf *>(user);
    char *esc = str_escape_tab_alloc(value);
    if (!esc)
        return -1;
    const char *prefix = enabled ? "" : "~ ";
    if (kind == QEXPR_KIND_DIRECTIVE)
        str_buf_printf(out, "%s@ %s ", prefix, name);
    else
        str_buf_printf(out, "%s%s %s %s ", prefix, kind == QEXPR_KIND_NOT ? "!" : "", name, qexpr_opcode_name(op));
    bool quoted = strpbrk(esc, " ;#") != nullptr;
    if (quoted)
        str_buf_addc(out, '"');
    if (!*esc)
        str_buf_adds(out, "\\0");  // a value decoded to nothing (it began with \0)
    for (const char *c = esc; *c; c++) {
        if (*c == '"')
            str_buf_adds(out, "\\042");
        else if (*c == '\'' && c == esc)
            str_buf_adds(out, "\\047");
        else
            str_buf_addc(out, *c);
    }
    str_buf_adds(out, quoted ? "\"\n" : "\n");
    os_free(esc);
    return 0;
}

}  // namespace

int qexpr_opcode_id(const char *name) { return name ? name_2_id(name, k_opcodes, k_opcode_rows) : -1; }

const char *qexpr_opcode_name(int id) { return id_2_name(id, k_opcodes, k_opcode_rows); }

int qparser_parse(const char *text, qexpr_stmt_proc proc, void *user, char *err)
{
    // Lines count from 1, and the column starts at 0 because the loop raises it first.
    parser p{proc, user, err, 1, 0, {}};
    if (err)
        err[0] = '\0';
    char spare[QPARSER_ERR_SIZE];
    if (!p.err)
        p.err = spare;
    int st = S_BETWEEN;
    // A null text parses as an empty one and succeeds. The cast keeps bytes above 127 positive;
    // they are accepted only in values, comments and skipped text.
    for (const char *c = text ? text : ""; *c; c++) {
        p.col++;
        int rc = step(&p, &st, (unsigned char)*c);
        if (rc < 0)
            return rc;
        if (*c == '\n') {
            p.line++;
            p.col = 0;
        }
    }
    // The last value needs no newline or ';' after it, so its statement is still open here and
    // must be finished.
    if (st == S_VALUE)
        return finish(&p);
    if (st == S_BETWEEN || st == S_COMMENT || st == S_AFTER)
        return 0;
    str_sprintf_s(p.err, QPARSER_ERR_SIZE, "%d:0 mode=%d Incomplete expression error", p.line, st);
    return -1;
}

int qparser_check(const char *text, char *err) { return qparser_parse(text, nullptr, nullptr, err); }

char *qparser_format(const char *text, char *err)
{
    str_buf *out = str_buf_new();
    if (!out)
        return nullptr;
    // On failure the lines already written are dropped, so the caller gets the whole text or null.
    if (qparser_parse(text, format_stmt, out, err) < 0) {
        str_buf_free(out);
        return nullptr;
    }
    return str_buf_detach2(out);
}

int qparser_check_file(const char *path, char *err)
{
    char *text = os_file_load_str(path);
    // An unreadable file is an error here, unlike in qexpr_load_rules_file, which then returns 0.
    if (!text) {
        str_sprintf_s(err, QPARSER_ERR_SIZE, "file open failed");
        return -1;
    }
    int rc = qparser_check(text, err);
    os_free(text);
    return rc;
}

char *qparser_format_file(const char *path, char *err)
{
    char *text = os_file_load_str(path);
    if (!text) {
        str_sprintf_s(err, QPARSER_ERR_SIZE, "file open failed");
        return nullptr;
    }
    char *out = qparser_format(text, err);
    os_free(text);
    return out;
}
