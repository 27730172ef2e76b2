// The awk evaluator: expressions into values, statements with their
// control flow, function calls, print and printf, and the main actions over
// one record.
//
// Operators evaluate all their operands before reading any of their texts,
// so that a later operand cannot move an earlier one's text. Deleted
// elements wait in the graveyard until no expression can hold them (the
// end of a statement outside any function).
#include <cerrno>
#include <cmath>
#include <cstring>

#include "applets/editors/awk_state.h"
#include "applets/libap/applet_run.h"
#include "libpal/vfile/kxopen.h"

namespace {

// Runs the syntax tree of an awk program. awk_run_main_actions tests the patterns on the current
// record and runs the actions through exec_stmt, whose status tells loops and callers how control
// left a statement. Expressions go through awk_eval, which returns a live variable, a constant or
// the caller's temporary, so a value that must outlast further evaluation has to be copied. A next
// inside a function cannot travel by status through the expression that made the call, so flags in
// the state carry it. call_frame swaps in the parameters and the return slot for the length of a
// call.
constexpr uint32_t k_max_calls = 1000;

enum exec_status { S_NORMAL, S_BREAK, S_CONTINUE, S_NEXT, S_RETURN };

int exec_stmt(awk_state *st, awk_node *n);

int exec_chain(awk_state *st, awk_node *n)
{
    for (; n; n = n->next) {
        // A status other than S_NORMAL skips the rest of the chain and goes up until a loop, a
        // call or the main loop takes it.
        int s = exec_stmt(st, n);
        if (s != S_NORMAL)
            return s;
    }
    return S_NORMAL;
}

void stack_check(awk_state *st, const char *msg)
{
    char probe;
    // The address of a local shows how deep the stack is. The test assumes a stack that grows
    // downwards, with stack_limit as the lowest address allowed.
    if (&probe < st->stack_limit)
        syntax_error(st, msg);
}

void ensure_nf(awk_state *st, awk_var *v)
{
    // The record is split into fields only on demand, and NF is not known before that, so using NF
    // forces the split.
    if (v == st->special_vars[SV_NF] && !st->record_split_flag)
        awk_split_record(st);
}

// The key of a subscript list: one value, or the values joined by SUBSEP.
// Its text is valid while t lives and nothing is evaluated.
const char *subscript(awk_state *st, awk_node *list, awk_tmp &t)
{
    if (!list->next)
        return awk_get_str(st, awk_eval(st, list, &t.v));
    awk_lease lease(st);
    const char *sep = nullptr;
    for (awk_node *n = list; n; n = n->next) {
        awk_tmp part(st);
        awk_var *v = awk_eval(st, n, &part.v);
        // sep also marks the first part: it is null before it and set afterwards. The separator is
        // fetched after the part is evaluated, since that may have assigned SUBSEP.
        if (sep) {
            sep = awk_get_str(st, st->special_vars[SV_SUBSEP]);
            awk_text_add(st, lease.t, sep, strlen(sep));
        }
        sep = "";
        const char *s = awk_get_str(st, v);
        awk_text_add(st, lease.t, s, strlen(s));
    }
    awk_text_add(st, lease.t, "", 0);
    // The lease ends with this function, so the joined key moves into t, which the caller owns.
    // For a[1,2] it is "1", the value of SUBSEP and "2".
    awk_set_strn(st, &t.v, lease.t->s, lease.t->len);
    return t.v.str;
}

awk_var *elem_ref(awk_state *st, awk_node *n)
{
    awk_hash *h = awk_to_array(st, awk_array_var(st, n->l));
    awk_tmp key(st);
    const char *k = subscript(st, n->r, key);
    // A missing element is added, so merely reading a[k] creates it; eval_in looks up without
    // adding.
    return awk_hash_find_add(st, h, k);
}

awk_var *field_ref(awk_state *st, awk_node *n, bool for_write)
{
    double index;
    if (n->l->op == OP_NUM) {
        index = n->l->x.var->num;
    } else {
        awk_tmp t(st);
        index = awk_get_num(st, awk_eval(st, n->l, &t.v));
    }
    return awk_field(st, index, for_write);
}

// A variable, parameter, element or field.
awk_var *var_ref(awk_state *st, awk_node *n, bool for_write)
{
    switch (n->op) {
    case OP_VAR: {
        awk_var *v = n->x.var;
        // Writes pass through here as well, so NF++ starts from the real field count.
        if (v->flags & AV_SPECIAL)
            ensure_nf(st, v);
        return v;
    }
    case OP_PARAM:
        // A parameter is a position in the frame of the running call, so the same node means a
        // different variable at each level of a recursion.
        return &st->frame->vars[n->x.idx];
    case OP_ELEM:
        return elem_ref(st, n);
    default:
        return field_ref(st, n, for_write);
    }
}

void assigned(awk_state *st, awk_var *v)
{
    // Must run after the new value is stored, since awk_special_assign is handed only the
    // variable.
    if (v->flags & AV_SPECIAL)
        awk_special_assign(st, v);
}

double arith(awk_state *st, uint32_t op, double x, double y)
{
    switch (op) {
    case OP_ADD:
        return x + y;
    case OP_SUB:
        return x - y;
    case OP_MUL:
        return x * y;
    case OP_DIV:
        if (y == 0)
            syntax_error(st, "Division by zero");
        return x / y;
    case OP_MOD:
        if (y == 0)
            syntax_error(st, "Division by zero");
        // The whole part of the quotient is taken off: for 7 % 3 the quotient 2.33 becomes 2, and
        // 7 - 2 * 3 leaves 1.
        return x - double(awk_to_i64(x / y)) * y;
    default:
        // An operator not listed above is taken as a power, so callers must pass nothing but
        // arithmetic ones.
        return pow(x, y);
    }
}

// Kept out of line, like the other eval_ helpers, so that its temporaries do not enlarge the stack
// frame of eval_other, which recurses for nested operators.
__attribute__((noinline)) awk_var *eval_binary(awk_state *st, awk_node *n, awk_var *res)
{
    awk_tmp ta(st), tb(st);
    awk_var *a = awk_eval(st, n->l, &ta.v);
    awk_var *b = awk_eval(st, n->r, &tb.v);
    switch (n->op) {
    case OP_CONCAT: {
        const char *sa = awk_get_str(st, a);
        const char *sb = awk_get_str(st, b);
        size_t la = strlen(sa), lb = strlen(sb);
        awk_lease lease(st);
        awk_text_add(st, lease.t, sa, la);
        awk_text_add(st, lease.t, sb, lb);
        awk_set_strn(st, res, lease.t->s, la + lb);
        return res;
    }
    case OP_LT:
        awk_set_num(st, res, awk_compare(st, a, b) < 0);
        return res;
    case OP_LE:
        awk_set_num(st, res, awk_compare(st, a, b) <= 0);
        return res;
    case OP_GT:
        awk_set_num(st, res, awk_compare(st, a, b) > 0);
        return res;
    case OP_GE:
        awk_set_num(st, res, awk_compare(st, a, b) >= 0);
        return res;
    case OP_EQ:
        awk_set_num(st, res, awk_compare(st, a, b) == 0);
        return res;
    case OP_NE:
        awk_set_num(st, res, awk_compare(st, a, b) != 0);
        return res;
    default: {
        double x = awk_get_num(st, a), y = awk_get_num(st, b);
        awk_set_num(st, res, arith(st, n->op, x, y));
        return res;
    }
    }
}

__attribute__((noinline)) awk_var *eval_match(awk_state *st, awk_node *n, awk_var *res)
{
    awk_tmp ta(st), tb(st);
    awk_var *a = awk_eval(st, n->l, &ta.v);
    awk_regex *re;
    if (n->r->op == OP_RE) {
        re = n->r->x.re;
    } else {
        awk_var *b = awk_eval(st, n->r, &tb.v);
        re = awk_dyn_regex(st, awk_get_str(st, b));
    }
    bool hit = awk_regex_match(st, re, awk_get_str(st, a));
    // One comparison serves both operators: for the negated one the right side is false, so a
    // failed match gives 1.
    awk_set_num(st, res, hit == (n->op == OP_MATCH));
    return res;
}

__attribute__((noinline)) awk_var *eval_in(awk_state *st, awk_node *n, awk_var *res)
{
    // The array first: making it one may drop a text the key would point at.
    awk_hash *h = awk_to_array(st, awk_array_var(st, n->r));
    awk_tmp key(st);
    // For (i, j) in a, the subscripts come wrapped in a group node, and the list inside it is what
    // has to be joined.
    const char *k = subscript(st, n->l->op == OP_GROUP ? n->l->l : n->l, key);
    awk_set_num(st, res, awk_hash_lookup(h, k) != nullptr);
    return res;
}

__attribute__((noinline)) awk_var *eval_assign(awk_state *st, awk_node *n, awk_var *res)
{
    // The target is resolved before the right side runs, so v must stay valid throughout; an
    // element deleted meanwhile does, as it waits in the graveyard.
    awk_var *v = awk_lvalue(st, n->l);
    awk_var *r = awk_eval(st, n->r, res);
    if (n->op == OP_ASSIGN) {
        awk_copy_var(st, v, r);
    } else {
        double y = awk_get_num(st, r);
        // The target's number is read after the right side has run, so x += (x = 5) gives 10.
        // x.idx holds the arithmetic operator.
        awk_set_num(st, v, arith(st, n->x.idx, awk_get_num(st, v), y));
    }
    assigned(st, v);
    return v;
}

__attribute__((noinline)) awk_var *eval_incdec(awk_state *st, awk_node *n, awk_var *res)
{
    awk_var *v = awk_lvalue(st, n->l);
    double by = (n->op == OP_PREINC || n->op == OP_POSTINC) ? 1 : -1;
    if (n->op == OP_PREINC || n->op == OP_PREDEC) {
        awk_inc_var(st, v, by);
        return v;
    }
    // The old value is saved as a number before the change, so x++ yields a number even if x held
    // a text.
    double old = awk_get_num(st, v);
    awk_inc_var(st, v, by);
    awk_set_num(st, res, old);
    return res;
}

// Parameters of one call, released when it ends however it ends.
struct call_frame {
    awk_state *st;
    awk_frame frame;
    awk_frame *outer_frame;
    awk_var *outer_ret;
    const char *outer_progname;
    awk_var ret;

    // This only saves the outer state and allocates the parameters. The frame becomes current in
    // enter, so that arguments are still evaluated against the caller's parameters.
    call_frame(awk_state *s, uint32_t n)
        : st(s), frame{n ? static_cast<awk_var *>(awk_zalloc(s, n * sizeof(awk_var))) : nullptr, n},
          outer_frame(s->frame), outer_ret(s->ret), outer_progname(s->progname), ret()
    {
    }
    void enter()
    {
        st->frame = &frame;
        st->ret = &ret;
        st->call_depth++;
    }
    ~call_frame()
    {
        // A frame that was never entered has nothing to put back, as when evaluating an argument
        // ends the call early.
        if (st->frame == &frame) {
            st->frame = outer_frame;
            st->ret = outer_ret;
            st->call_depth--;
        }
        st->progname = outer_progname;
        for (uint32_t i = 0; i < frame.count; i++) {
            awk_var *v = &frame.vars[i];
            // An array created in this call belongs to the frame and is freed with it. One reached
            // through AV_CHILD belongs to the caller and must be left alone.
            if ((v->flags & AV_ARRAY) && !(v->flags & AV_CHILD)) {
                awk_hash_empty(st, v->x.arr, true);
                awk_free(st, v->x.arr->bucket);
                awk_free(st, v->x.arr);
            }
            awk_release_var(st, v);
        }
        awk_free(st, frame.vars);
        awk_release_var(st, &ret);
    }
    call_frame(const call_frame &) = delete;
    call_frame &operator=(const call_frame &) = delete;
};

__attribute__((noinline)) awk_var *eval_call(awk_state *st, awk_node *n, awk_var *res)
{
    awk_func *fn = n->x.fn;
    if (!fn->defined)
        syntax_error(st, "Call to undefined function");
    // With 1000 calls running, a further one is refused. The stack is tested separately, because
    // calls with deeply nested statements can use it up sooner.
    if (st->call_depth >= k_max_calls)
        syntax_error(st, "Recursion too deep");
    stack_check(st, "Recursion too deep");
    call_frame call(st, fn->nparams);
    uint32_t i = 0;
    for (awk_node *a = n->l; a; a = a->next, i++) {
        // Surplus arguments are evaluated for their side effects and dropped. Missing ones need no
        // work, as awk_zalloc left their slots zeroed; awk functions get their local variables
        // this way.
        if (i >= fn->nparams) {
            awk_tmp t(st);
            awk_eval(st, a, &t.v);
            continue;
        }
        awk_var *local = &call.frame.vars[i];
        if (a->op == OP_VAR || a->op == OP_PARAM) {
            awk_var *src = awk_eval(st, a, res);
            // A scalar is passed by value, an array through the link to the caller's variable. The
            // link is set for scalars too, since a variable not used so far may first become an
            // array inside the function.
            if (!(src->flags & AV_ARRAY))
                awk_copy_var(st, local, src);
            local->flags |= AV_CHILD;
            local->x.parent = src;
        } else {
            awk_tmp t(st);
            awk_copy_var(st, local, awk_eval(st, a, &t.v));
        }
    }
    call.enter();
    st->progname = fn->progname;
    // The status is dropped: a return ends here with its value in call.ret, while next has also
    // set a flag that outlives the call.
    exec_stmt(st, fn->body);
    // The value is copied out before the destructor releases ret; without a return statement ret
    // is still in its initial state.
    awk_copy_var(st, res, &call.ret);
    return res;
}

__attribute__((noinline)) awk_var *eval_getline(awk_state *st, awk_node *n, awk_var *res)
{
    int r;
    if (n->flags == GL_MAIN) {
        awk_var *target = n->l ? awk_lvalue(st, n->l) : st->special_vars[SV_F0];
        r = awk_main_getline(st, target);
    } else {
        awk_tmp t(st);
        awk_var *name = awk_eval(st, n->r, &t.v);
        if (name != &t.v)
            awk_copy_var(st, &t.v, name);
        awk_stream *s = awk_in_stream(st, awk_get_str(st, &t.v), n->flags == GL_CMD);
        // If the stream cannot be opened, the result is -1 and the target is neither evaluated nor
        // changed.
        if (!s) {
            awk_set_num(st, st->special_vars[SV_ERRNO], errno);
            r = -1;
        } else {
            awk_var *target = n->l ? awk_lvalue(st, n->l) : st->special_vars[SV_F0];
            r = awk_getline_fn(st, s, target);
        }
    }
    awk_set_num(st, res, r);
    return res;
}

__attribute__((noinline)) awk_var *eval_other(awk_state *st, awk_node *n, awk_var *res)
{
    // Nested operators recurse through this function, so a deeply nested expression stops here
    // with a message instead of running out of stack.
    stack_check(st, "Nesting too deep");
    switch (n->op) {
    case OP_RE:
        // A bare regex used as a value is matched against the whole record.
        awk_set_num(st, res, awk_regex_match(st, n->x.re, awk_get_str(st, awk_record(st))));
        return res;
    case OP_NEG:
    case OP_UPLUS: {
        double x = awk_get_num(st, awk_eval(st, n->l, res));
        awk_set_num(st, res, n->op == OP_NEG ? -x : x);
        return res;
    }
    case OP_NOT:
        awk_set_num(st, res, !awk_truth(st, awk_eval(st, n->l, res)));
        return res;
    case OP_MATCH:
    case OP_NOMATCH:
        return eval_match(st, n, res);
    case OP_IN:
        return eval_in(st, n, res);
    case OP_AND:
    case OP_OR: {
        bool x = awk_truth(st, awk_eval(st, n->l, res));
        // The right side runs only while the result is open, that is after a true left side for &&
        // and a false one for ||. Otherwise x already holds the answer.
        if (x == (n->op == OP_AND))
            x = awk_truth(st, awk_eval(st, n->r, res));
        awk_set_num(st, res, x);
        return res;
    }
    case OP_COND:
        // Only the chosen branch is evaluated. It can reuse res because the truth of the condition
        // has already been taken from it.
        return awk_eval(st, awk_truth(st, awk_eval(st, n->l, res)) ? n->r : n->a3, res);
    case OP_ASSIGN:
    case OP_ASSIGN_OP:
        return eval_assign(st, n, res);
    case OP_PREINC:
    case OP_PREDEC:
    case OP_POSTINC:
    case OP_POSTDEC:
        return eval_incdec(st, n, res);
    case OP_CALL:
        return eval_call(st, n, res);
    case OP_BUILTIN:
        awk_builtin_call(st, n, res);
        return res;
    case OP_GETLINE:
        return eval_getline(st, n, res);
    default:
        // Binary operators are recognised by range, so their OP_ values must stay together from
        // OP_ADD to OP_NE.
        if (n->op >= OP_ADD && n->op <= OP_NE)
            return eval_binary(st, n, res);
        syntax_error(st, "Possible syntax error");
    }
}

void emit(awk_state *st, awk_stream *s, awk_buf *t)
{
    // A buffer that was never filled may have a null s, so an empty text is passed instead.
    awk_puts(st, t->s ? t->s : "", t->len, s->f);
    if (s->flush_each)
        kxfile_flush(s->f);
}

awk_stream *redirect_of(awk_state *st, awk_node *n)
{
    if (n->flags == RD_NONE)
        return &st->std_out;
    awk_tmp t(st);
    awk_var *name = awk_eval(st, n->r, &t.v);
    return awk_out_stream(st, n->flags, awk_get_str(st, name));
}

void exec_print(awk_state *st, awk_node *n)
{
    awk_lease lease(st);
    awk_buf *out = lease.t;
    if (!n->l) {
        const char *rec = awk_get_str(st, awk_record(st));
        awk_text_add(st, out, rec, strlen(rec));
    }
    for (awk_node *a = n->l; a; a = a->next) {
        if (a != n->l) {
            // OFS is read afresh for each gap, so an argument that assigns it affects the gaps
            // after that argument.
            const char *ofs = awk_get_str(st, st->special_vars[SV_OFS]);
            awk_text_add(st, out, ofs, strlen(ofs));
        }
        awk_tmp t(st);
        awk_var *v = awk_eval(st, a, &t.v);
        const char *s;
        // A number without a cached text is formatted with OFMT here instead of going through
        // awk_get_str.
        if ((v->flags & AV_NUM) && !(v->flags & AV_CACHED))
            s = fmt_num(st, awk_get_str(st, st->special_vars[SV_OFMT]), v->num, st->num_buf);
        else
            s = awk_get_str(st, v);
        awk_text_add(st, out, s, strlen(s));
    }
    const char *ors = awk_get_str(st, st->special_vars[SV_ORS]);
    awk_text_add(st, out, ors, strlen(ors));
    // The line is complete before the redirection is evaluated and goes out in one piece. Output
    // from a function called among the arguments therefore comes before it.
    emit(st, redirect_of(st, n), out);
}

void exec_printf(awk_state *st, awk_node *n)
{
    awk_lease lease(st);
    awk_printf_fn(st, n->l, lease.t);
    emit(st, redirect_of(st, n), lease.t);
}

void exec_delete(awk_state *st, awk_node *n)
{
    awk_hash *h = awk_to_array(st, awk_array_var(st, n->l));
    if (!n->r) {
        awk_hash_empty(st, h, false);
        return;
    }
    awk_tmp key(st);
    awk_hash_delete(st, h, subscript(st, n->r, key));
}

// The keys of an array at the start of a for-in loop, in bucket order.
struct key_list {
    awk_state *st;
    char **keys;
    uint32_t count;
    // The names are copied because the loop body may change the array. A key deleted during the
    // loop still comes up, and one added during it does not.
    key_list(awk_state *s, awk_hash *h) : st(s), keys(nullptr), count(0)
    {
        if (!h->count)
            return;
        // The size comes from h->count, so that count must agree with the items chained in the
        // buckets.
        keys = static_cast<char **>(awk_alloc(st, h->count * sizeof(char *)));
        for (uint32_t b = 0; b < h->size; b++)
            for (awk_item *it = h->bucket[b]; it; it = it->next)
                keys[count++] = awk_strdup(st, it->name);
    }
    ~key_list()
    {
        for (uint32_t i = 0; i < count; i++)
            awk_free(st, keys[i]);
        awk_free(st, keys);
    }
    key_list(const key_list &) = delete;
    key_list &operator=(const key_list &) = delete;
};

int exec_forin(awk_state *st, awk_node *n)
{
    key_list keys(st, awk_to_array(st, awk_array_var(st, n->r)));
    for (uint32_t i = 0; i < keys.count; i++) {
        // The loop variable is resolved again in each round, since it may be an element that the
        // body deleted or whose subscript has changed.
        awk_var *k = awk_lvalue(st, n->l);
        awk_set_str(st, k, keys.keys[i]);
        assigned(st, k);
        int s = exec_stmt(st, n->x.body);
        if (s == S_BREAK)
            break;
        // A next or return leaves the loop and passes on outwards; the destructor of keys frees
        // the copied names.
        if (s != S_NORMAL && s != S_CONTINUE)
            return s;
    }
    return S_NORMAL;
}

bool cond_true(awk_state *st, awk_node *n)
{
    awk_tmp t(st);
    return awk_truth(st, awk_eval(st, n, &t.v));
}

// One loop body's status: true when the loop goes on.
bool loop_goes_on(int s, int *out)
{
    // A break has done its work once this loop ends, so it becomes S_NORMAL, while next and return
    // must reach the outer levels.
    if (s == S_BREAK) {
        *out = S_NORMAL;
        return false;
    }
    if (s == S_NORMAL || s == S_CONTINUE)
        return true;
    *out = s;
    return false;
}

int exec_stmt(awk_state *st, awk_node *n)
{
    st->lineno = n->line;
    int s = S_NORMAL;
    switch (n->op) {
    case OP_BLOCK:
        return exec_chain(st, n->l);
    case OP_EXPR: {
        awk_tmp t(st);
        awk_eval(st, n->l, &t.v);
        break;
    }
    case OP_PRINT:
        exec_print(st, n);
        break;
    case OP_PRINTF:
        exec_printf(st, n);
        break;
    case OP_IF:
        if (cond_true(st, n->l))
            return exec_stmt(st, n->r);
        return n->a3 ? exec_stmt(st, n->a3) : S_NORMAL;
    case OP_WHILE:
        while (cond_true(st, n->l))
            if (!loop_goes_on(exec_stmt(st, n->r), &s))
                break;
        return s;
    case OP_DO:
        do {
            if (!loop_goes_on(exec_stmt(st, n->r), &s))
                break;
        } while (cond_true(st, n->l));
        return s;
    case OP_FOR:
        if (n->l) {
            awk_tmp t(st);
            awk_eval(st, n->l, &t.v);
        }
        // A missing condition counts as true. The step expression also runs after continue, which
        // loop_goes_on treats like a normal end, but not after break.
        while (!n->r || cond_true(st, n->r)) {
            if (!loop_goes_on(exec_stmt(st, n->x.body), &s))
                break;
            if (n->a3) {
                awk_tmp t(st);
                awk_eval(st, n->a3, &t.v);
            }
        }
        return s;
    case OP_FORIN:
        return exec_forin(st, n);
    case OP_BREAK:
        return S_BREAK;
    case OP_CONTINUE:
        return S_CONTINUE;
    case OP_NEXT:
        st->next_record_flag = true;
        return S_NEXT;
    case OP_NEXTFILE:
        st->next_file_flag = true;
        return S_NEXT;
    case OP_RETURN:
        if (n->l) {
            awk_tmp t(st);
            awk_var *v = awk_eval(st, n->l, &t.v);
            // st->ret is read after the expression, whose own calls have put it back by then. The
            // test covers a return with no call running.
            if (st->ret)
                awk_copy_var(st, st->ret, v);
        }
        return S_RETURN;
    case OP_EXIT:
        if (n->l) {
            awk_tmp t(st);
            // The code is cut to 8 bits, so 256 becomes 0 and -1 becomes 255. A plain exit leaves
            // the code as it was.
            st->exit_code = uint8_t(awk_to_i64(awk_get_num(st, awk_eval(st, n->l, &t.v))));
        }
        st->exit_requested = true;
        // This does not return, so no break is needed before the next case.
        applet_die_jump();
    case OP_DELETE:
        exec_delete(st, n);
        break;
    case OP_SOURCE:
        st->progname = n->x.src;
        break;
    default:
        syntax_error(st, "Possible syntax error");
    }
    if (st->call_depth == 0 && st->graveyard)
        awk_graveyard_drain(st);
    // An expression in this statement may have called a function that ran next. The flags turn
    // that back into a status, which ends the enclosing loops and blocks.
    return (st->next_record_flag || st->next_file_flag) ? S_NEXT : S_NORMAL;
}

void print_record(awk_state *st)
{
    // Gives the same output as a bare print without redirection; it serves patterns that have no
    // action.
    awk_lease lease(st);
    const char *rec = awk_get_str(st, awk_record(st));
    awk_text_add(st, lease.t, rec, strlen(rec));
    const char *ors = awk_get_str(st, st->special_vars[SV_ORS]);
    awk_text_add(st, lease.t, ors, strlen(ors));
    emit(st, &st->std_out, lease.t);
}

}  // namespace

awk_var *awk_eval(awk_state *st, awk_node *n, awk_var *res)
{
    // For constants and variables the result is the stored variable itself and res stays
    // untouched. Callers must not write through the result, since a constant is used again by
    // later evaluations.
    switch (n->op) {
    case OP_NUM:
    case OP_STR:
        return n->x.var;
    case OP_VAR:
    case OP_PARAM:
    case OP_ELEM:
    case OP_FIELD:
        return var_ref(st, n, false);
    default:
        return eval_other(st, n, res);
    }
}

awk_var *awk_lvalue(awk_state *st, awk_node *n)
{
    if (!awk_is_lvalue(n))
        syntax_error(st, "Possible syntax error");
    return var_ref(st, n, true);
}

awk_var *awk_array_var(awk_state *st, awk_node *n)
{
    // For a parameter this is the local slot, not the caller's variable behind it; callers pass
    // the result to awk_to_array.
    if (n->op == OP_VAR)
        return n->x.var;
    if (n->op == OP_PARAM)
        return &st->frame->vars[n->x.idx];
    syntax_error(st, "Not an array");
}

// The status is dropped, but next and nextfile leave their flags set in the state.
void awk_run_chain(awk_state *st, awk_chain *c) { exec_chain(st, c->first); }

void awk_run_main_actions(awk_state *st)
{
    for (awk_node *it = st->main_seq.first; it; it = it->next) {
        if (it->op == OP_SOURCE) {
            st->progname = it->x.src;
            continue;
        }
        // The pattern is evaluated outside exec_stmt, so without this it would run under the line
        // number of an earlier statement.
        st->lineno = it->line;
        awk_node *action;
        if (it->op == OP_ITEM) {
            if (it->l && !cond_true(st, it->l))
                continue;
            action = it->r;
        } else {
            // flags keeps a range open from one record to the next. The end is tested on the
            // opening record too, so for /a/,/b/ a record "ab" opens and closes the range at once,
            // and the action still runs for it.
            if (!it->flags) {
                if (!cond_true(st, it->l))
                    continue;
                it->flags = 1;
            }
            if (cond_true(st, it->r))
                it->flags = 0;
            action = it->a3;
        }
        if (action) {
            if (exec_stmt(st, action) == S_NEXT)
                break;
        } else {
            print_record(st);
        }
        // An if without an else returns S_NORMAL even when a function in its condition has set a
        // flag, so the status alone is not enough.
        if (st->next_record_flag || st->next_file_flag)
            break;
    }
}
