// The awk lexer: one table of tokens scanned in order, names and literals
// cut out of the (writable) program text, and the concatenation operator
// that two adjacent operands imply.
#include <cstdlib>
#include <cstring>

#include "applets/editors/awk_state.h"
#include "applets/libap/applet_text.h"
#include "libpal/string/str_num.h"

namespace {

// Turns program text into tokens on demand for the parser, which passes the set of classes it can
// accept. That set settles ambiguous text: a slash is a division or opens an expression, and > is
// a comparison or a redirection. Literals and names are cut in place, so the text must be
// writable, and a name's text stays terminated only until the next token is read from the text.
// One token can be handed back through st->rollback, and an implied concatenation holds the real
// operand in st->saved until the following call.
struct tok_row {
    const char *text;
    awk_tclass cls;
    uint32_t info;
};

// Packs two operators into one: OP_ASSIGN_OP in the low byte and the arithmetic one above it,
// which the parser separates with & 0xff and >> 8. The priority is that of plain assignment.
constexpr uint32_t assign_op(awk_op op) { return awk_op_info(OP_ASSIGN_OP | op << 8, 74); }

// Longer operators come before their prefixes; the first match wins.
constexpr tok_row k_tokens[] = {
    {"(", TC_LPAREN, 0},
    {")", TC_RPAREN, 0},
    {">>", TC_OUTRDR, RD_APPEND},
    {">", TC_OUTRDR, RD_FILE},
    {"|", TC_OUTRDR, RD_PIPE},
    {"++", TC_UOPPOST, awk_op_info(OP_POSTINC, 9)},
    {"--", TC_UOPPOST, awk_op_info(OP_POSTDEC, 9)},
    {"++", TC_UOPPRE1, awk_op_info(OP_PREINC, 9)},
    {"--", TC_UOPPRE1, awk_op_info(OP_PREDEC, 9)},
    {"$", TC_UOPPRE1, awk_op_info(OP_FIELD, 5)},
    {"==", TC_BINOPX, awk_op_info(OP_EQ, 39)},
    {"=", TC_BINOPX, awk_op_info(OP_ASSIGN, 74)},
    {"+=", TC_BINOPX, assign_op(OP_ADD)},
    {"-=", TC_BINOPX, assign_op(OP_SUB)},
    {"*=", TC_BINOPX, assign_op(OP_MUL)},
    {"/=", TC_BINOPX, assign_op(OP_DIV)},
    {"%=", TC_BINOPX, assign_op(OP_MOD)},
    {"^=", TC_BINOPX, assign_op(OP_POW)},
    {"+", TC_BINOPX, awk_op_info(OP_ADD, 29)},
    {"-", TC_BINOPX, awk_op_info(OP_SUB, 29)},
    {"**=", TC_BINOPX, assign_op(OP_POW)},
    {"**", TC_BINOPX, awk_op_info(OP_POW, 15)},
    {"/", TC_BINOPX, awk_op_info(OP_DIV, 25)},
    {"%", TC_BINOPX, awk_op_info(OP_MOD, 25)},
    {"^", TC_BINOPX, awk_op_info(OP_POW, 15)},
    {"*", TC_BINOPX, awk_op_info(OP_MUL, 25)},
    {"!=", TC_BINOPX, awk_op_info(OP_NE, 39)},
    {">=", TC_BINOPX, awk_op_info(OP_GE, 39)},
    {"<=", TC_BINOPX, awk_op_info(OP_LE, 39)},
    {">", TC_BINOPX, awk_op_info(OP_GT, 39)},
    {"<", TC_BINOPX, awk_op_info(OP_LT, 39)},
    {"!~", TC_BINOPX, awk_op_info(OP_NOMATCH, 45)},
    {"~", TC_BINOPX, awk_op_info(OP_MATCH, 45)},
    {"&&", TC_BINOPX, awk_op_info(OP_AND, 55)},
    {"||", TC_BINOPX, awk_op_info(OP_OR, 59)},
    {"?", TC_BINOPX, awk_op_info(OP_COND, 64)},
    {":", TC_BINOPX, awk_op_info(OPX_COLON, 67)},
    {"in", TC_IN, awk_op_info(OP_IN, 49)},
    {",", TC_COMMA, 0},
    {"|", TC_PIPE, awk_op_info(OP_GETLINE, 37)},
    {"+", TC_UOPPRE2, awk_op_info(OP_UPLUS, 19)},
    {"-", TC_UOPPRE2, awk_op_info(OP_NEG, 19)},
    {"!", TC_UOPPRE2, awk_op_info(OP_NOT, 19)},
    {"]", TC_ARRTERM, 0},
    {"{", TC_GRPSTART, 0},
    {"}", TC_GRPTERM, 0},
    {";", TC_SEMICOL, 0},
    {"\n", TC_NEWLINE, 0},
    {"if", TC_STATEMNT, KW_IF},
    {"do", TC_STATEMNT, KW_DO},
    {"for", TC_STATEMNT, KW_FOR},
    {"break", TC_STATEMNT, KW_BREAK},
    {"continue", TC_STATEMNT, KW_CONTINUE},
    {"delete", TC_STATEMNT, KW_DELETE},
    {"print", TC_STATEMNT, KW_PRINT},
    {"printf", TC_STATEMNT, KW_PRINTF},
    {"next", TC_STATEMNT, KW_NEXT},
    {"nextfile", TC_STATEMNT, KW_NEXTFILE},
    {"return", TC_STATEMNT, KW_RETURN},
    {"exit", TC_STATEMNT, KW_EXIT},
    {"while", TC_WHILE, 0},
    {"else", TC_ELSE, 0},
    {"and", TC_BUILTIN, BI_AND},
    {"compl", TC_BUILTIN, BI_COMPL},
    {"lshift", TC_BUILTIN, BI_LSHIFT},
    {"or", TC_BUILTIN, BI_OR},
    {"rshift", TC_BUILTIN, BI_RSHIFT},
    {"xor", TC_BUILTIN, BI_XOR},
    {"close", TC_BUILTIN, BI_CLOSE},
    {"system", TC_BUILTIN, BI_SYSTEM},
    {"fflush", TC_BUILTIN, BI_FFLUSH},
    {"atan2", TC_BUILTIN, BI_ATAN2},
    {"cos", TC_BUILTIN, BI_COS},
    {"exp", TC_BUILTIN, BI_EXP},
    {"int", TC_BUILTIN, BI_INT},
    {"log", TC_BUILTIN, BI_LOG},
    {"rand", TC_BUILTIN, BI_RAND},
    {"sin", TC_BUILTIN, BI_SIN},
    {"sqrt", TC_BUILTIN, BI_SQRT},
    {"srand", TC_BUILTIN, BI_SRAND},
    {"gensub", TC_BUILTIN, BI_GENSUB},
    {"gsub", TC_BUILTIN, BI_GSUB},
    {"index", TC_BUILTIN, BI_INDEX},
    {"match", TC_BUILTIN, BI_MATCH},
    {"split", TC_BUILTIN, BI_SPLIT},
    {"sprintf", TC_BUILTIN, BI_SPRINTF},
    {"sub", TC_BUILTIN, BI_SUB},
    {"substr", TC_BUILTIN, BI_SUBSTR},
    {"systime", TC_BUILTIN, BI_SYSTIME},
    {"strftime", TC_BUILTIN, BI_STRFTIME},
    {"mktime", TC_BUILTIN, BI_MKTIME},
    {"tolower", TC_BUILTIN, BI_TOLOWER},
    {"toupper", TC_BUILTIN, BI_TOUPPER},
    {"length", TC_LENGTH, BI_LENGTH},
    {"getline", TC_GETLINE, 0},
    {"func", TC_FUNCDECL, 0},
    {"function", TC_FUNCDECL, 0},
    {"BEGIN", TC_BEGIN, 0},
    {"END", TC_END, 0},
};

// Tried whatever the parser expects: a keyword never becomes a name.
constexpr awk_tclass k_always = TC_NEWLINE | TC_IN | TC_STATEMNT | TC_WHILE | TC_ELSE | TC_BUILTIN | TC_LENGTH |
                                TC_GETLINE | TC_FUNCDECL | TC_BEGIN | TC_END;
// Classes whose rows must end at a word boundary. Newline is left out, since a word may start
// right after it.
constexpr awk_tclass k_keywords = k_always & ~TC_NEWLINE;
// After one of these an operand is complete, so another operand next to it means concatenation.
// length is here because it may stand without parentheses.
constexpr awk_tclass k_ends_operand =
    TC_VARIABLE | TC_ARRTERM | TC_RPAREN | TC_STRING | TC_NUMBER | TC_UOPPOST | TC_LENGTH;
// Operands that may follow another one, joined by concatenation.
constexpr awk_tclass k_begins_operand = TC_OPERAND & ~TC_REGEXP;

// ASCII only, whatever the locale. Digits count too; a word starting with one does not reach the
// name code, as the number branch runs first.
bool is_word(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// A string literal (from just after its opening quote) or a regular
// expression (after its slash), decoded in place and cut at its closing
// byte; the position after that byte. In an expression a backslash stays
// with a byte it does not encode, and two backslashes stay two.
char *lex_literal(awk_state *st, char *p, bool regex)
{
    const char close = regex ? '/' : '"';
    // out never passes p, because no escape decodes to more bytes than it was written with. That
    // makes the decoding in place possible.
    char *out = p;
    for (;;) {
        char c = *p;
        if (c == close)
            break;
        // A literal cannot span lines unless a string's newline is escaped, as handled below.
        if (c == '\0' || c == '\n')
            syntax_error(st, "Unexpected end of string");
        p++;
        if (c != '\\') {
            *out++ = c;
            continue;
        }
        // A backslash before a newline continues the string: both bytes vanish, but the line still
        // counts for messages.
        if (*p == '\n' && !regex) {
            p++;
            st->lineno++;
            continue;
        }
        if (*p == '\0' || *p == '\n')
            syntax_error(st, "Unexpected end of string");
        const char *q = p;
        // Two backslashes in an expression skip the decoder and leave q at p, so the branch below
        // copies both.
        char b = *p == '\\' && regex ? '\\' : text_unescape_one(&q);
        // q did not move, so the byte encodes nothing. It is copied without being compared with
        // the closing byte, which is how an escaped delimiter can stay inside the literal.
        if (q == p) {
            if (regex)
                *out++ = '\\';
            *out++ = *p++;
        } else {
            *out++ = b;
            p = const_cast<char *>(q);
        }
    }
    *out = '\0';
    return p + 1;
}

// Finds the first row that is in mask and matches at p, or null. The order also decides between
// classes: with both redirections and binary operators allowed, > is a redirection because that
// row comes first.
const tok_row *match_row(const char *p, awk_tclass mask)
{
    for (const tok_row &row : k_tokens) {
        if (!(row.cls & mask))
            continue;
        size_t n = strlen(row.text);
        if (strncmp(p, row.text, n) != 0)
            continue;
        // Keeps a keyword from matching the start of a longer word: index is not in, and printf is
        // not print.
        if ((row.cls & k_keywords) && is_word(p[n]))
            continue;
        // "||" and ">=" are never a redirection.
        if (row.cls == TC_OUTRDR && n == 1 && (p[1] == '|' || p[1] == '='))
            continue;
        return &row;
    }
    return nullptr;
}

// Reads one token into st->tok; its class.
awk_tclass lex_token(awk_state *st, awk_tclass mask)
{
    awk_token &t = st->tok;
    t.info = 0;
    t.text = nullptr;
    char *p = awk_skip_blanks(st, st->pos);
    // Taken after the blanks, since a continued line may have advanced the count.
    t.line = st->lineno;
    if (*p == '\0') {
        st->pos = p;
        return t.cls = TC_EOF;
    }
    if (*p == '"') {
        t.text = p + 1;
        st->pos = lex_literal(st, p + 1, false);
        return t.cls = TC_STRING;
    }
    // Where an expression is not accepted, the slash falls through to the operator table and means
    // division.
    if (*p == '/' && (mask & TC_REGEXP)) {
        t.text = p + 1;
        st->pos = lex_literal(st, p + 1, true);
        return t.cls = TC_REGEXP;
    }
    if ((*p >= '0' && *p <= '9') || *p == '.') {
        char *end;
        t.num = strtod_l(p, &end, str_c_locale());
        // A lone dot converts nothing, and in 1.2.3 the conversion stops at the second dot; both
        // are errors.
        if (end == p || *end == '.')
            syntax_error(st, "Unexpected token");
        st->pos = end;
        return t.cls = TC_NUMBER;
    }
    // Keywords are matched even when unexpected, so one in the wrong place is refused by awk_lex
    // instead of passing as a variable.
    if (const tok_row *row = match_row(p, mask | k_always)) {
        st->pos = p + strlen(row->text);
        t.info = row->info;
        if (row->cls == TC_NEWLINE)
            st->lineno++;
        return t.cls = row->cls;
    }
    if (!is_word(*p))
        syntax_error(st, "Unexpected token");
    char *end = p;
    while (is_word(*end))
        end++;
    t.text = p;
    awk_tclass cls = TC_VARIABLE;
    char *after = end;
    // A bracket touching the name is consumed with it: the parser starts at the first argument or
    // subscript.
    if (*end == '(') {
        cls = TC_FUNCTION;
        after = end + 1;
    } else if (*end == '[') {
        cls = TC_ARRAY;
        after = end + 1;
    } else {
        // With blanks between, a parenthesis belongs to the name only in a function declaration.
        // Elsewhere f (x) is the variable f joined to a parenthesised value.
        char *q = end;
        while (*q == ' ' || *q == '\t')
            q++;
        if (*q == '(' && st->prev.cls == TC_FUNCDECL) {
            cls = TC_FUNCTION;
            after = q + 1;
        } else if (*q == '[' && (mask & TC_ARRAY)) {
            cls = TC_ARRAY;
            after = q + 1;
        }
    }
    // The terminator may fall on the first byte of the next token, as on the + in a+b. awk_lex
    // puts the byte back before it reads on.
    st->saved_char = *end;
    st->saved_at = end;
    *end = '\0';
    st->pos = after;
    return t.cls = cls;
}

}  // namespace

// Steps past the terminator to the next of several words stored back to back. The caller must know
// where the last one ends.
const char *awk_next_word(const char *word) { return word + strlen(word) + 1; }

// Skips blanks, comments and escaped newlines. The newline that ends a comment is left in place,
// as it is a token of its own.
char *awk_skip_blanks(awk_state *st, char *p)
{
    for (;;) {
        if (*p == ' ' || *p == '\t') {
            p++;
        } else if (*p == '\\' && p[1] == '\n') {
            p += 2;
            st->lineno++;
        } else if (*p == '#') {
            while (*p && *p != '\n')
                p++;
        } else {
            return p;
        }
    }
}

// Decodes escapes without lengthening the string. A backslash at the very end is kept, and one
// before a byte it does not encode is dropped.
void awk_unescape_in_place(char *s)
{
    char *out = s;
    while (*s) {
        if (*s != '\\' || s[1] == '\0') {
            *out++ = *s++;
            continue;
        }
        s++;
        const char *q = s;
        char b = text_unescape_one(&q);
        if (q == s) {
            *out++ = *s++;
        } else {
            *out++ = b;
            s = const_cast<char *>(q);
        }
    }
    *out = '\0';
}

// Delivers the next token from one of three places: the one handed back, the operand held behind
// an implied concatenation, or the text. The result is checked against expected in all three
// cases.
awk_tclass awk_lex(awk_state *st, awk_tclass expected)
{
    awk_tclass cls;
    // Tested before concat_pending: if the implied operator itself was handed back, it must come
    // again before its operand. prev stays as it was.
    if (st->rollback) {
        st->rollback = false;
        cls = st->tok.cls;
    } else if (st->concat_pending) {
        st->concat_pending = false;
        st->prev = st->tok;
        st->tok = st->saved;
        cls = st->tok.cls;
    } else {
        if (st->saved_at) {
            *st->saved_at = st->saved_char;
            st->saved_at = nullptr;
        }
        st->prev = st->tok;
        // Joining is considered only where an operand has just ended and the caller would take a
        // binary operator.
        bool may_join = (st->prev.cls & k_ends_operand) && (expected & TC_BINOPX);
        cls = lex_token(st, expected | (may_join ? k_begins_operand : 0));
        // For a b, reading b finds a variable where an operator was expected. It is saved, a
        // concatenation of priority 35 is returned in its place, and the next call delivers b.
        if (may_join && !(cls & expected) && (cls & k_begins_operand) &&
            !(st->prev.cls == TC_LENGTH && cls == TC_LPAREN)) {
            st->saved = st->tok;
            st->concat_pending = true;
            st->tok.cls = cls = TC_BINOPX;
            st->tok.info = awk_op_info(OP_CONCAT, 35);
            st->tok.text = nullptr;
        }
    }
    if (!(cls & expected))
        syntax_error(st, (st->prev.cls & (TC_NEWLINE | TC_EOF)) ? "Unexpected end of string" : "Unexpected token");
    return cls;
}
