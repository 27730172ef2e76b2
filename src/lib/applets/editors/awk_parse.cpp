// The awk parser: program items, statements and expressions into node
// trees. Expressions are parsed by priority (awk_lex hands every operator
// its priority); every error ends the parse through syntax_error.
#include <cstring>

#include "applets/editors/awk_state.h"

namespace {

// Recursive descent over the tokens of awk_lex, building nodes linked through next into lists and
// through l, r and a3 into trees. awk_parse splits a source into items and appends them to the
// begin, main and end chains, so several sources add up to one program. Statements call
// parse_expr, which climbs operator priorities in parse_binary, where a lower number binds
// tighter. Each routine looks one token ahead and hands back what it cannot use, so a term
// argument travels down to tell the lexer what may end the expression.
constexpr int k_max_nesting = 400;
// A closing brace or the end of the text also ends a statement, but is left for the enclosing
// routine to read.
constexpr awk_tclass k_stmt_end = TC_SEMICOL | TC_NEWLINE | TC_GRPTERM | TC_EOF;
constexpr awk_tclass k_stmt_start = TC_OPERAND | TC_GRPSTART | TC_STATEMNT | TC_WHILE | TC_SEMICOL;

// Bounds the parser's recursion, so that no program text can exhaust the
// stack.
struct nest_guard {
    awk_state *st;
    explicit nest_guard(awk_state *s) : st(s)
    {
        // parse_binary and parse_operand both hold a guard, so one level of parentheses costs two
        // of the 400.
        if (++st->parse_depth > k_max_nesting)
            syntax_error(st, "Program nested too deeply");
    }
    ~nest_guard() { st->parse_depth--; }
    // A copy would lower the depth a second time.
    nest_guard(const nest_guard &) = delete;
    nest_guard &operator=(const nest_guard &) = delete;
};

// Makes the next awk_lex return the current token again, checked against that call's own set.
// There is one flag, so only one token can be handed back.
void rollback(awk_state *st) { st->rollback = true; }

// Nodes start zeroed, so parts that are not set stay null. The line is that of the current token,
// whichever one was read last.
awk_node *new_node(awk_state *st, awk_op op)
{
    auto *n = static_cast<awk_node *>(awk_zalloc(st, sizeof(awk_node)));
    n->op = op;
    n->line = st->tok.line;
    return n;
}

awk_node *new_node2(awk_state *st, awk_op op, awk_node *l, awk_node *r)
{
    awk_node *n = new_node(st, op);
    n->l = l;
    n->r = r;
    return n;
}

// Appends n, which must be a single node: last would otherwise point into the middle of a list.
// When the source has changed since the last append, an OP_SOURCE node goes in first.
void chain_add(awk_state *st, awk_chain *c, awk_node *n)
{
    if (c->progname != st->progname) {
        awk_node *mark = new_node(st, OP_SOURCE);
        mark->x.src = st->progname;
        // Updated before the recursive call, which would otherwise add marks without end.
        c->progname = st->progname;
        chain_add(st, c, mark);
    }
    if (c->last)
        c->last->next = n;
    else
        c->first = n;
    c->last = n;
}

// A parenthesised list such as (a, b) has meaning only before in or as the arguments of print, so
// other uses end here. A null node passes.
void no_group(awk_state *st, const awk_node *n)
{
    if (n && n->op == OP_GROUP)
        syntax_error(st, "Unexpected token");
}

// Eats newlines up to a token of class next and hands that token back. Any other token is a syntax
// error.
void skip_newlines(awk_state *st, awk_tclass next)
{
    while (awk_lex(st, TC_NEWLINE | next) == TC_NEWLINE) {
    }
    rollback(st);
}

// Inside a function body a parameter hides the global of the same name and is referred to by
// position. Any other name becomes a global on its first mention.
awk_node *name_node(awk_state *st, const char *name)
{
    if (st->params) {
        if (awk_var *p = awk_hash_lookup(st->params, name)) {
            awk_node *n = new_node(st, OP_PARAM);
            n->x.idx = uint32_t(p->num);
            return n;
        }
    }
    awk_node *n = new_node(st, OP_VAR);
    n->x.var = awk_hash_find_add(st, st->var_table, name);
    return n;
}

// Takes its value from the current token, so it must run before another one is read.
awk_node *const_node(awk_state *st, awk_op op)
{
    awk_node *n = new_node(st, op);
    n->x.var = static_cast<awk_var *>(awk_zalloc(st, sizeof(awk_var)));
    if (op == OP_NUM)
        awk_set_num(st, n->x.var, st->tok.num);
    else
        awk_set_str(st, n->x.var, st->tok.text);
    return n;
}

awk_node *parse_binary(awk_state *st, uint32_t limit, awk_tclass term);

awk_node *parse_expr(awk_state *st, awk_tclass term)
{
    // 80 lies above the loosest operator, assignment at 74, so all of them are taken.
    awk_node *n = parse_binary(st, 80, term);
    no_group(st, n);
    return n;
}

// Expressions separated by commas up to a token of class end (consumed);
// the first of the chain.
awk_node *parse_list(awk_state *st, awk_tclass end, bool may_be_empty)
{
    awk_node *first = nullptr, *last = nullptr;
    if (may_be_empty) {
        // Looks for an immediate end, as in f(), and otherwise hands the token back for the loop.
        if (awk_lex(st, end | TC_OPERAND | TC_NEWLINE) & end)
            return nullptr;
        rollback(st);
    }
    for (;;) {
        // Newlines are allowed before each expression, and so after a comma.
        skip_newlines(st, TC_OPERAND);
        awk_node *e = parse_expr(st, end | TC_COMMA);
        if (last)
            last->next = e;
        else
            first = e;
        last = e;
        if (awk_lex(st, end | TC_COMMA) & end)
            return first;
    }
}

// The subscripts after "name[": the element node.
awk_node *parse_elem(awk_state *st, const char *name)
{
    // The name is resolved before the subscripts are read, because reading on restores the byte
    // that terminates it.
    awk_node *arr = name_node(st, name);
    awk_node *n = new_node(st, OP_ELEM);
    n->l = arr;
    n->r = parse_list(st, TC_ARRTERM, false);
    return n;
}

// What may follow a complete operand.
constexpr awk_tclass follow(awk_tclass term) { return TC_BINOPX | TC_IN | TC_PIPE | term; }

// An optional variable, element or field after getline.
awk_node *parse_getline_target(awk_state *st, awk_tclass term)
{
    // The target's classes are offered together with whatever may follow a bare getline. When no
    // target comes, the token is handed back and null tells the caller so.
    awk_tclass c = awk_lex(st, TC_VARIABLE | TC_ARRAY | TC_UOPPRE1 | follow(term));
    if (c == TC_VARIABLE)
        return name_node(st, st->tok.text);
    if (c == TC_ARRAY)
        return parse_elem(st, st->tok.text);
    if (c == TC_UOPPRE1 && awk_info_op(st->tok.info) == OP_FIELD) {
        awk_node *n = new_node(st, OP_FIELD);
        n->l = parse_binary(st, 5, term);
        return n;
    }
    rollback(st);
    return nullptr;
}

awk_node *parse_getline(awk_state *st, awk_tclass term)
{
    awk_node *n = new_node(st, OP_GETLINE);
    n->flags = GL_MAIN;
    n->l = parse_getline_target(st, term);
    // The file name stops below priority 25. In getline < "a" "b" the concatenation at 35 is left
    // out, so the file is a and b is joined to the result.
    if (awk_lex(st, follow(term)) == TC_BINOPX && awk_info_op(st->tok.info) == OP_LT) {
        n->flags = GL_FILE;
        n->r = parse_binary(st, 25, term);
        no_group(st, n->r);
    } else {
        rollback(st);
    }
    return n;
}

awk_node *parse_call_args(awk_state *st, awk_node *n)
{
    // The opening parenthesis is already consumed, by the lexer for a user function or by the
    // caller for a builtin. The argument count is kept in flags.
    n->l = parse_list(st, TC_RPAREN, true);
    uint16_t count = 0;
    for (awk_node *a = n->l; a; a = a->next)
        count++;
    n->flags = count;
    return n;
}

// One operand with its prefix operators.
awk_node *parse_operand(awk_state *st, awk_tclass term)
{
    nest_guard guard(st);
    awk_tclass c = awk_lex(st, TC_OPERAND);
    // Copied now, since parsing the operand below overwrites the current token.
    uint32_t info = st->tok.info;
    switch (c) {
    case TC_NUMBER:
        return const_node(st, OP_NUM);
    case TC_STRING:
        return const_node(st, OP_STR);
    case TC_REGEXP: {
        awk_node *n = new_node(st, OP_RE);
        n->x.re = awk_regex_new(st, st->tok.text);
        return n;
    }
    case TC_VARIABLE:
        return name_node(st, st->tok.text);
    case TC_ARRAY:
        return parse_elem(st, st->tok.text);
    case TC_FUNCTION: {
        awk_node *n = new_node(st, OP_CALL);
        awk_var *slot = awk_hash_find_add(st, st->func_table, st->tok.text);
        // A call may come before the definition. It creates an undefined awk_func that
        // parse_function later fills in, so both sides share one object.
        if (!slot->x.ptr) {
            auto *fn = static_cast<awk_func *>(awk_zalloc(st, sizeof(awk_func)));
            fn->name = awk_strdup(st, st->tok.text);
            slot->x.ptr = fn;
        }
        n->x.fn = static_cast<awk_func *>(slot->x.ptr);
        return parse_call_args(st, n);
    }
    case TC_BUILTIN: {
        awk_node *n = new_node(st, OP_BUILTIN);
        n->x.idx = info;
        awk_lex(st, TC_LPAREN);
        return parse_call_args(st, n);
    }
    case TC_LENGTH: {
        awk_node *n = new_node(st, OP_BUILTIN);
        n->x.idx = BI_LENGTH;
        // length may stand alone; without a parenthesis the node has no arguments and a count of
        // 0.
        if (awk_lex(st, TC_LPAREN | follow(term)) == TC_LPAREN)
            return parse_call_args(st, n);
        rollback(st);
        return n;
    }
    case TC_GETLINE:
        return parse_getline(st, term);
    case TC_LPAREN: {
        skip_newlines(st, TC_RPAREN | TC_OPERAND);
        if (awk_lex(st, TC_RPAREN | TC_OPERAND) == TC_RPAREN)
            syntax_error(st, "Empty sequence");
        rollback(st);
        awk_node *first = nullptr, *last = nullptr;
        int count = 0;
        for (;;) {
            // The new term set has no redirection in it, so > inside parentheses is a comparison
            // even within print.
            awk_node *e = parse_binary(st, 80, TC_RPAREN | TC_COMMA);
            no_group(st, e);
            if (last)
                last->next = e;
            else
                first = e;
            last = e;
            count++;
            if (awk_lex(st, TC_RPAREN | TC_COMMA) == TC_RPAREN)
                break;
            skip_newlines(st, TC_OPERAND);
        }
        // A single expression is returned as it is, leaving no trace of its parentheses.
        if (count == 1)
            return first;
        awk_node *g = new_node(st, OP_GROUP);
        g->l = first;
        return g;
    }
    case TC_UOPPRE1: {
        awk_op op = awk_op(awk_info_op(info));
        awk_node *n = new_node(st, op);
        if (op == OP_FIELD) {
            // With the limit at 5 not even a postfix operator at 9 is taken, so $i++ increments
            // the field and not i.
            n->l = parse_binary(st, 5, term);
        } else {
            // Nothing at 9 or looser joins the operand, so ++ applies to the nearest variable,
            // element or field, and anything else is refused.
            n->l = parse_binary(st, 9, term);
            if (!awk_is_lvalue(n->l))
                syntax_error(st, "Unexpected token");
        }
        no_group(st, n->l);
        return n;
    }
    default: {  // TC_UOPPRE2
        awk_node *n = new_node(st, awk_op(awk_info_op(info)));
        // The limit of 19 admits ^ at 15 but not * at 25: -x^2 is -(x^2), while -a*b is (-a)*b.
        n->l = parse_binary(st, 19, term);
        no_group(st, n->l);
        return n;
    }
    }
}

// Operators binding tighter than limit, after a first operand.
awk_node *parse_binary(awk_state *st, uint32_t limit, awk_tclass term)
{
    nest_guard guard(st);
    awk_node *left = parse_operand(st, term);
    for (;;) {
        awk_tclass want = follow(term);
        // Postfix operators are offered only after something assignable. In 1 ++i the ++ is
        // therefore read as a prefix, and 1 is joined to the incremented i.
        if (awk_is_lvalue(left))
            want |= TC_UOPPOST;
        awk_tclass c = awk_lex(st, want);
        uint32_t info = st->tok.info;
        uint32_t prio = awk_info_prio(info);
        // In 1+2*3 the right side of + is parsed with limit 29, so * at 25 is taken there. In
        // 1-2-3 the second minus is at 29 and goes back to the outer loop, which groups from the
        // left. A colon stops the loop at any limit.
        if (!(c & (TC_BINOPX | TC_IN | TC_PIPE | TC_UOPPOST)) || prio >= limit ||
            awk_info_op(info) == OPX_COLON) {
            rollback(st);
            return left;
        }
        uint32_t op = awk_info_op(info);
        if (c == TC_UOPPOST) {
            no_group(st, left);
            left = new_node2(st, awk_op(op), left, nullptr);
            continue;
        }
        // Handled before no_group, because (i, j) in arr needs the list on its left.
        if (c == TC_IN) {
            awk_lex(st, TC_VARIABLE);
            left = new_node2(st, OP_IN, left, name_node(st, st->tok.text));
            continue;
        }
        no_group(st, left);
        // The pipe has priority 37, so a concatenation at 35 is already complete and serves as the
        // whole command. The loop then goes on, which lets the result be compared.
        if (c == TC_PIPE) {
            awk_lex(st, TC_GETLINE);
            awk_node *n = new_node(st, OP_GETLINE);
            n->flags = GL_CMD;
            n->r = left;
            n->l = parse_getline_target(st, term);
            left = n;
            continue;
        }
        awk_op node_op = awk_op(op & 0xff);
        if (node_op == OP_ASSIGN || node_op == OP_ASSIGN_OP) {
            if (!awk_is_lvalue(left))
                syntax_error(st, "Unexpected token");
            // One above its own priority, so a = b = c takes the second assignment into the right
            // side.
            awk_node *n = new_node2(st, node_op, left, parse_binary(st, prio + 1, term));
            // The arithmetic operator of a compound assignment, from the byte above OP_ASSIGN_OP.
            n->x.idx = op >> 8;
            no_group(st, n->r);
            left = n;
            continue;
        }
        if (node_op == OP_COND) {
            awk_node *n = new_node(st, OP_COND);
            n->l = left;
            // 70 admits a nested conditional at 64 in the middle part but not a bare assignment at
            // 74. The colon ends it.
            n->r = parse_binary(st, 70, term);
            no_group(st, n->r);
            if (awk_lex(st, TC_BINOPX) != TC_BINOPX || awk_info_op(st->tok.info) != OPX_COLON)
                syntax_error(st, "Unexpected token");
            // With limit 65, a ? b : c ? d : e groups as a ? b : (c ? d : e).
            n->a3 = parse_binary(st, prio + 1, term);
            no_group(st, n->a3);
            left = n;
            continue;
        }
        // A line may break after && and ||.
        if (node_op == OP_AND || node_op == OP_OR)
            skip_newlines(st, TC_OPERAND);
        // Odd priorities group from the left, even ones from the right.
        awk_node *right = parse_binary(st, (prio & 1) ? prio : prio + 1, term);
        no_group(st, right);
        left = new_node2(st, node_op, left, right);
    }
}

// Consumes a semicolon or newline, but hands back a closing brace or the end of the text, which
// the enclosing routine must see.
void end_simple(awk_state *st)
{
    if (awk_lex(st, k_stmt_end) & (TC_GRPTERM | TC_EOF))
        rollback(st);
}

awk_node *parse_statement(awk_state *st);

// The statements of a block after its "{", up to the "}".
awk_node *parse_block(awk_state *st)
{
    nest_guard guard(st);
    awk_node *block = new_node(st, OP_BLOCK);
    // Starting with the current source name keeps chain_add from putting an OP_SOURCE node at the
    // head of the block.
    awk_chain c{nullptr, nullptr, st->progname};
    for (;;) {
        // The end of the text is not in the set, so an unclosed block is a syntax error here.
        awk_tclass t = awk_lex(st, TC_GRPTERM | TC_NEWLINE | k_stmt_start);
        if (t == TC_GRPTERM)
            break;
        if (t & (TC_NEWLINE | TC_SEMICOL))
            continue;
        rollback(st);
        chain_add(st, &c, parse_statement(st));
    }
    block->l = c.first;
    return block;
}

awk_node *parse_body(awk_state *st)
{
    skip_newlines(st, k_stmt_start);
    // Counted only while the body is parsed, so that break and continue are accepted there and
    // refused outside any loop.
    st->loop_depth++;
    awk_node *body = parse_statement(st);
    st->loop_depth--;
    return body;
}

awk_node *parse_condition(awk_state *st)
{
    awk_lex(st, TC_LPAREN);
    awk_node *cond = parse_expr(st, TC_RPAREN);
    awk_lex(st, TC_RPAREN);
    return cond;
}

awk_node *parse_for(awk_state *st)
{
    awk_lex(st, TC_LPAREN);
    awk_node *init = nullptr;
    if (awk_lex(st, TC_SEMICOL | TC_OPERAND) != TC_SEMICOL) {
        rollback(st);
        // The first part is parsed before the form of the loop is known. A closing parenthesis
        // right after it means for (k in arr), whose in expression is then taken apart for its
        // variable and array.
        init = parse_expr(st, TC_SEMICOL | TC_RPAREN);
        if (awk_lex(st, TC_SEMICOL | TC_RPAREN) == TC_RPAREN) {
            // The left side must be a plain variable or parameter, so a list, field or element
            // cannot be the loop variable.
            if (init->op != OP_IN || (init->l->op != OP_VAR && init->l->op != OP_PARAM))
                syntax_error(st, "Unexpected token");
            awk_node *n = new_node(st, OP_FORIN);
            n->l = init->l;
            n->r = init->r;
            n->x.body = parse_body(st);
            return n;
        }
    }
    awk_node *n = new_node(st, OP_FOR);
    n->l = init;
    // Each part may be empty, as in for (;;), and its pointer then stays null.
    if (awk_lex(st, TC_SEMICOL | TC_OPERAND) != TC_SEMICOL) {
        rollback(st);
        n->r = parse_expr(st, TC_SEMICOL);
        awk_lex(st, TC_SEMICOL);
    }
    if (awk_lex(st, TC_RPAREN | TC_OPERAND) != TC_RPAREN) {
        rollback(st);
        n->a3 = parse_expr(st, TC_RPAREN);
        awk_lex(st, TC_RPAREN);
    }
    n->x.body = parse_body(st);
    return n;
}

awk_node *parse_print(awk_state *st, awk_op op)
{
    // Having the redirections in the term set makes a top-level > name an output file instead of
    // comparing.
    constexpr awk_tclass term = k_stmt_end | TC_OUTRDR;
    awk_node *n = new_node(st, op);
    awk_tclass c = awk_lex(st, term | TC_OPERAND);
    if (c & TC_OPERAND) {
        rollback(st);
        awk_node *last = nullptr;
        int count = 0;
        for (;;) {
            awk_node *e = parse_binary(st, 80, term | TC_COMMA);
            // In print (a, b) > "f" the list in parentheses is the whole argument list, so its
            // members become the arguments. A further comma after it is refused.
            if (e->op == OP_GROUP && count == 0) {
                c = awk_lex(st, term | TC_COMMA);
                if (c == TC_COMMA)
                    syntax_error(st, "Unexpected token");
                n->l = e->l;
                break;
            }
            no_group(st, e);
            if (last)
                last->next = e;
            else
                n->l = e;
            last = e;
            count++;
            c = awk_lex(st, term | TC_COMMA);
            if (c != TC_COMMA)
                break;
            skip_newlines(st, TC_OPERAND);
        }
    }
    if (op == OP_PRINTF && !n->l)
        syntax_error(st, "Too few arguments");
    if (c == TC_OUTRDR) {
        // The redirection is still the current token here, so its kind is read before the target
        // is parsed.
        n->flags = uint16_t(st->tok.info);
        // 36 lets a concatenation at 35 into the target, so print > "a" "b" writes to ab, while
        // comparisons at 39 stay out.
        n->r = parse_binary(st, 36, k_stmt_end);
        no_group(st, n->r);
        end_simple(st);
    } else if (c & (TC_GRPTERM | TC_EOF)) {
        rollback(st);
    }
    return n;
}

awk_node *parse_keyword(awk_state *st, uint32_t kw)
{
    switch (kw) {
    case KW_IF: {
        awk_node *n = new_node(st, OP_IF);
        n->l = parse_condition(st);
        skip_newlines(st, k_stmt_start);
        n->r = parse_statement(st);
        awk_tclass c;
        // The first statement has already consumed its own semicolon or newline, so else may
        // follow on the same line or after blank lines. When it does not, the token found goes
        // back for the next statement.
        while ((c = awk_lex(st, TC_ELSE | TC_NEWLINE | TC_GRPTERM | TC_EOF | k_stmt_start)) == TC_NEWLINE) {
        }
        if (c == TC_ELSE) {
            skip_newlines(st, k_stmt_start);
            n->a3 = parse_statement(st);
        } else {
            rollback(st);
        }
        return n;
    }
    case KW_DO: {
        awk_node *n = new_node(st, OP_DO);
        n->r = parse_body(st);
        skip_newlines(st, TC_WHILE | TC_SEMICOL);
        // Also drops semicolons and newlines standing between the body and its while.
        while (awk_lex(st, TC_WHILE | TC_SEMICOL | TC_NEWLINE) != TC_WHILE) {
        }
        n->l = parse_condition(st);
        end_simple(st);
        return n;
    }
    case KW_FOR:
        return parse_for(st);
    case KW_BREAK:
    case KW_CONTINUE: {
        if (st->loop_depth == 0)
            syntax_error(st, kw == KW_BREAK ? "'break' not in a loop" : "'continue' not in a loop");
        awk_node *n = new_node(st, kw == KW_BREAK ? OP_BREAK : OP_CONTINUE);
        end_simple(st);
        return n;
    }
    case KW_NEXT:
    case KW_NEXTFILE: {
        awk_node *n = new_node(st, kw == KW_NEXT ? OP_NEXT : OP_NEXTFILE);
        end_simple(st);
        return n;
    }
    case KW_RETURN:
    case KW_EXIT: {
        awk_node *n = new_node(st, kw == KW_RETURN ? OP_RETURN : OP_EXIT);
        // The value is optional. The token goes back in both cases, since either parse_expr or
        // end_simple has to read it.
        if (awk_lex(st, k_stmt_end | TC_OPERAND) & TC_OPERAND) {
            rollback(st);
            n->l = parse_expr(st, k_stmt_end);
        } else {
            rollback(st);
        }
        end_simple(st);
        return n;
    }
    case KW_DELETE: {
        awk_node *n = new_node(st, OP_DELETE);
        awk_tclass c = awk_lex(st, TC_VARIABLE | TC_ARRAY | k_stmt_end);
        if (c & k_stmt_end)
            syntax_error(st, "Too few arguments");
        // Resolved before any subscripts are read, while the token's text is still terminated.
        // Without subscripts r stays null and the node names the whole array.
        n->l = name_node(st, st->tok.text);
        if (c == TC_ARRAY)
            n->r = parse_list(st, TC_ARRTERM, false);
        end_simple(st);
        return n;
    }
    case KW_PRINT:
        return parse_print(st, OP_PRINT);
    default:
        return parse_print(st, OP_PRINTF);
    }
}

awk_node *parse_statement(awk_state *st)
{
    nest_guard guard(st);
    awk_tclass c = awk_lex(st, k_stmt_start);
    switch (c) {
    case TC_GRPSTART:
        return parse_block(st);
    case TC_SEMICOL:
        // A lone semicolon becomes an empty block, so callers get a node even for an empty
        // statement.
        return new_node(st, OP_BLOCK);
    case TC_STATEMNT:
        return parse_keyword(st, st->tok.info);
    case TC_WHILE: {
        awk_node *n = new_node(st, OP_WHILE);
        n->l = parse_condition(st);
        n->r = parse_body(st);
        return n;
    }
    default: {
        rollback(st);
        awk_node *n = new_node(st, OP_EXPR);
        n->l = parse_expr(st, k_stmt_end);
        end_simple(st);
        return n;
    }
    }
}

void parse_function(awk_state *st)
{
    awk_lex(st, TC_FUNCTION);
    awk_var *slot = awk_hash_find_add(st, st->func_table, st->tok.text);
    // An earlier call may have entered the function already; its object is then completed here,
    // and those calls need no patching.
    if (!slot->x.ptr) {
        auto *fn = static_cast<awk_func *>(awk_zalloc(st, sizeof(awk_func)));
        fn->name = awk_strdup(st, st->tok.text);
        slot->x.ptr = fn;
    }
    auto *fn = static_cast<awk_func *>(slot->x.ptr);
    if (fn->defined)
        syntax_error(st, "Duplicate function");
    st->params = awk_hash_new(st);
    uint32_t count = 0;
    if (awk_lex(st, TC_VARIABLE | TC_RPAREN) == TC_VARIABLE) {
        for (;;) {
            // The value stored for a parameter is its position, counted from 0, which name_node
            // copies into the OP_PARAM node.
            awk_set_num(st, awk_hash_find_add(st, st->params, st->tok.text), count++);
            if (awk_lex(st, TC_COMMA | TC_RPAREN) == TC_RPAREN)
                break;
            skip_newlines(st, TC_VARIABLE);
            awk_lex(st, TC_VARIABLE);
        }
    }
    fn->nparams = count;
    skip_newlines(st, TC_GRPSTART);
    awk_lex(st, TC_GRPSTART);
    fn->progname = st->progname;
    fn->body = parse_block(st);
    // The body's calls to the function itself already found this same object, so recursion needs
    // nothing special.
    fn->defined = true;
    // Names after the body are globals again.
    st->params = nullptr;
}

void parse_item(awk_state *st)
{
    constexpr awk_tclass end = TC_GRPSTART | TC_NEWLINE | TC_SEMICOL | TC_EOF;
    awk_node *pat = parse_expr(st, end | TC_COMMA);
    awk_node *n = new_node(st, OP_ITEM);
    n->l = pat;
    awk_tclass c = awk_lex(st, end | TC_COMMA);
    if (c == TC_COMMA) {
        skip_newlines(st, TC_OPERAND);
        // A comma turns the item into a range: r then holds the second pattern and a3 the action,
        // where a plain item keeps its action in r.
        n->op = OP_RANGE;
        n->r = parse_expr(st, end);
        c = awk_lex(st, end);
    }
    // Stays null for a pattern without a block. The token after the pattern is then handed back to
    // awk_parse.
    awk_node *action = nullptr;
    if (c == TC_GRPSTART)
        action = parse_block(st);
    else
        rollback(st);
    if (n->op == OP_RANGE)
        n->a3 = action;
    else
        n->r = action;
    chain_add(st, &st->main_seq, n);
}

// The statements of a BEGIN or END block, appended to its chain.
void parse_into(awk_state *st, awk_chain *c)
{
    // The brace must follow on the same line, since newlines are not accepted here.
    awk_lex(st, TC_GRPSTART);
    awk_node *block = parse_block(st);
    for (awk_node *s = block->l; s;) {
        // The link is saved and cleared first, because chain_add takes single nodes and may put a
        // source mark in between. Several BEGIN blocks thus run on as one chain, in program order.
        awk_node *after = s->next;
        s->next = nullptr;
        chain_add(st, c, s);
        s = after;
    }
}

}  // namespace

void awk_parse(awk_state *st, char *text)
{
    // Only the lexer's state is reset for each source; the tables and chains keep what earlier
    // sources added.
    st->pos = text;
    st->lineno = 1;
    st->tok = {};
    // A newline as the previous token means no operand has ended, so the first token cannot be
    // taken for a concatenation.
    st->tok.cls = TC_NEWLINE;
    st->prev = st->tok;
    st->rollback = st->concat_pending = false;
    st->saved_at = nullptr;
    for (;;) {
        awk_tclass c = awk_lex(st, TC_EOF | TC_NEWLINE | TC_SEMICOL | TC_FUNCDECL | TC_BEGIN | TC_END |
                                       TC_GRPSTART | TC_OPERAND);
        switch (c) {
        case TC_EOF:
            if (st->saved_at) {
                *st->saved_at = st->saved_char;
                st->saved_at = nullptr;
            }
            return;
        case TC_NEWLINE:
        case TC_SEMICOL:
            break;
        case TC_BEGIN:
            parse_into(st, &st->begin_seq);
            break;
        case TC_END:
            parse_into(st, &st->end_seq);
            break;
        case TC_FUNCDECL:
            parse_function(st);
            break;
        case TC_GRPSTART: {
            // An action without a pattern: l stays null.
            awk_node *n = new_node(st, OP_ITEM);
            n->r = parse_block(st);
            chain_add(st, &st->main_seq, n);
            break;
        }
        default:
            // Anything else starts a pattern, whose first token parse_item must read again.
            rollback(st);
            parse_item(st);
            break;
        }
    }
}
