/*
 * Decides whether a record is dropped by comparing its named values with a list of rules. Loading
 * parses text into pending lists, applies the directives found there (rule_mode, include) and then
 * swaps the lists in under the lock. qexpr_add_rules fills the same pending lists, which take
 * effect at qexpr_commit_rules. qexpr_filter_drop walks the active main rules, then the included
 * ones, holding the lock throughout. The pending lists and the load level are not locked, so one
 * thread at a time may load or add rules on a handle.
 */
#include "libpal/qexpr/qexpr.h"

#include <strings.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "libpal/comm/posix/verror2.h"
#include "libpal/env/log2_entry.h"
#include "libpal/env/malloc.h"
#include "libpal/env/pl_check.h"
#include "libpal/hash/crc.h"
#include "libpal/os/os_exe.h"
#include "libpal/os/os_file5.h"
#include "libpal/os/os_time_f.h"
#include "libpal/regex/regex_ex.h"
#include "libpal/string/str_array.h"
#include "libpal/string/str_buf.h"
#include "libpal/string/str_escape2.h"
#include "libpal/string/str_expand.h"
#include "libpal/string/str_glob.h"
#include "libpal/string/str_num.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_search.h"

namespace {

// The text operations by operator id; an odd id is the negation of the id
// below it, except for the orderings 6 to 13.
using text_op = bool (*)(const char *v, const char *r);

// Builds the opposite of a test as a function of its own, so the table below can hold it like the
// rest.
template <text_op F>
bool negated(const char *v, const char *r)
{
    return !F(v, r);
}

// The value's length is taken up to its first zero byte.
bool op_findhex(const char *v, const char *r) { return mem_search_hex(v, strlen(v), r) != nullptr; }
bool op_eq(const char *v, const char *r) { return strcmp(v, r) == 0; }
bool op_ieq(const char *v, const char *r) { return strcasecmp(v, r) == 0; }
bool op_lt(const char *v, const char *r) { return strcmp(v, r) < 0; }
bool op_gt(const char *v, const char *r) { return strcmp(v, r) > 0; }
bool op_ilt(const char *v, const char *r) { return strcasecmp(v, r) < 0; }
bool op_igt(const char *v, const char *r) { return strcasecmp(v, r) > 0; }
bool op_le(const char *v, const char *r) { return strcmp(v, r) <= 0; }
bool op_ge(const char *v, const char *r) { return strcmp(v, r) >= 0; }
bool op_ile(const char *v, const char *r) { return strcasecmp(v, r) <= 0; }
bool op_ige(const char *v, const char *r) { return strcasecmp(v, r) >= 0; }
bool op_find(const char *v, const char *r) { return strstr(v, r) != nullptr; }
bool op_ifind(const char *v, const char *r) { return str_istr(v, r) != nullptr; }
bool op_word(const char *v, const char *r) { return str_word_find(v, r) != nullptr; }
bool op_iword(const char *v, const char *r) { return str_word_ifind(v, r) != nullptr; }
bool op_begins(const char *v, const char *r) { return str_begins(v, r); }
bool op_ibegins(const char *v, const char *r) { return str_ibegins(v, r); }
bool op_ends(const char *v, const char *r) { return str_ends(v, r); }
bool op_iends(const char *v, const char *r) { return str_iends(v, r); }
bool op_glob(const char *v, const char *r) { return pl_glob_match_list_case(v, r); }
bool op_iglob(const char *v, const char *r) { return pl_glob_match_list_nocase(v, r); }
bool op_match(const char *v, const char *r) { return regmatch(v, r); }
bool op_imatch(const char *v, const char *r) { return regmatch_icase(v, r); }

// The position is the operator id, so the order must follow the QEXPR_OP ids. From id 2 on, a
// case-sensitive operator has its case-blind twin two places later: 2 and 4 for equality, 14 and
// 16 for find, 34 and 36 for match. The callers' "op += 2" depends on this.
constexpr text_op k_text_ops[QEXPR_OP_COUNT] = {
    op_findhex, negated<op_findhex>, op_eq,      negated<op_eq>,      op_ieq,      negated<op_ieq>,
    op_lt,      op_gt,               op_ilt,     op_igt,              op_le,       op_ge,
    op_ile,     op_ige,              op_find,    negated<op_find>,    op_ifind,    negated<op_ifind>,
    op_word,    negated<op_word>,    op_iword,   negated<op_iword>,   op_begins,   negated<op_begins>,
    op_ibegins, negated<op_ibegins>, op_ends,    negated<op_ends>,    op_iends,    negated<op_iends>,
    op_glob,    negated<op_glob>,    op_iglob,   negated<op_iglob>,   op_match,    negated<op_match>,
    op_imatch,  negated<op_imatch>,
};

bool text_operate(const char *v, const char *r, int op)
{
    // An id outside the table counts as no match, even if meant as a negation. Null texts compare
    // as empty ones.
    if (op < 0 || op >= QEXPR_OP_COUNT)
        return false;
    return k_text_ops[op](v ? v : "", r ? r : "");
}

// Width in bytes of a number type, 0 for any other.
int number_width(uint32_t type)
{
    // The 0 also serves as the test "is not a number" in the callers.
    switch (type) {
    case VT_U8:
        return 1;
    case VT_U16:
        return 2;
    case VT_U32:
        return 4;
    case VT_U64:
        return 8;
    default:
        return 0;
    }
}

uint64_t number_of(const value2 *v)
{
    switch (v->type) {
    case VT_U8:
        return v->v.u8;
    case VT_U16:
        return v->v.u16;
    case VT_U32:
        return v->v.u32;
    // Reached for VT_U64; other types have to be ruled out with number_width before the call.
    default:
        return v->v.u64;
    }
}

// The operators that work on a number's value rather than its text.
bool is_number_op(int op)
{
    // Must agree with the operators expr_operate handles without text, since eval_rule skips
    // making the decimal text for these.
    switch (op) {
    case QEXPR_OP_FINDHEX:
    case QEXPR_OP_NOT_FINDHEX:
    case QEXPR_OP_EQ:
    case QEXPR_OP_NE:
    case QEXPR_OP_LT:
    case QEXPR_OP_GT:
    case QEXPR_OP_LE:
    case QEXPR_OP_GE:
        return true;
    default:
        return false;
    }
}

bool number_compare(uint64_t a, uint64_t b, int op)
{
    switch (op) {
    case QEXPR_OP_EQ:
        return a == b;
    case QEXPR_OP_NE:
        return a != b;
    case QEXPR_OP_LT:
        return a < b;
    case QEXPR_OP_GT:
        return a > b;
    case QEXPR_OP_LE:
        return a <= b;
    // Takes QEXPR_OP_GE; the callers let no operator beyond the six through.
    default:
        return a >= b;
    }
}

// ---- rules and their lists

void rule_free(qexpr_rule *r)
{
    // Also takes a half-built rule from rule_new, where missing parts are still null from
    // os_zalloc.
    if (!r)
        return;
    os_free(r->name);
    os_free(r->value);
    regex_ex_free(r->re[0]);
    regex_ex_free(r->re[1]);
    os_free(r);
}

// Copies both strings, so the caller keeps its own. Patterns are not compiled here but at their
// first use in match_rule.
qexpr_rule *rule_new(int enabled, const char *name, int op, const char *value, int kind)
{
    auto *r = static_cast<qexpr_rule *>(os_zalloc(sizeof(qexpr_rule)));
    if (!r)
        return nullptr;
    r->enabled = enabled ? 1 : 0;
    r->op = kind == QEXPR_KIND_DIRECTIVE ? 0 : op;
    r->kind = kind;
    r->name = os_strdup(name);
    r->value = os_strdup(value);
    if (!r->name || !r->value) {
        rule_free(r);
        return nullptr;
    }
    // Parsed once at load time, so number comparisons need no parsing for each record.
    r->value_num = str_parse_u64(r->value);
    return r;
}

// A null list is an empty list; lists are created when the first rule is added.
uint32_t list_count(const ptr_array *a) { return a ? a->items.count : 0; }
qexpr_rule *list_at(const ptr_array *a, uint32_t i) { return static_cast<qexpr_rule *>(a->items.data[i]); }

void list_free(ptr_array *a)
{
    if (!a)
        return;
    for (uint32_t i = 0; i < list_count(a); i++)
        rule_free(list_at(a, i));
    ptr_array_exit(a);
    os_free(a);
}

// Appends to *list, making it on first use; 0 or -1 (the rule is freed).
int list_add(ptr_array **list, qexpr_rule *r)
{
    if (!*list) {
        auto *a = static_cast<ptr_array *>(os_zalloc(sizeof(ptr_array)));
        if (!a || ptr_array_init(a) != 0) {
            os_free(a);
            rule_free(r);
            return -1;
        }
        *list = a;
    }
    // The list owns the rule from here on; on failure it is freed here, so the caller must not
    // touch it after either result.
    if (ptr_array_add(*list, r) != 0) {
        rule_free(r);
        return -1;
    }
    return 0;
}

ptr_array *list_copy(const ptr_array *from, bool *ok)
{
    // An empty source also gives null, so ok is what separates "nothing to copy" from a failed
    // copy. Compiled patterns are not copied; the new rules compile their own when needed.
    ptr_array *to = nullptr;
    *ok = true;
    for (uint32_t i = 0; i < list_count(from); i++) {
        const qexpr_rule *r = list_at(from, i);
        qexpr_rule *c = rule_new(r->enabled, r->name, r->op, r->value, r->kind);
        if (!c || list_add(&to, c) != 0) {
            list_free(to);
            *ok = false;
            return nullptr;
        }
    }
    return to;
}

// ---- "$" expansion of rule values

char *lookup_var(const char *name, void *user)
{
    // The source's own variables win over date names, and those win over the environment. The
    // result is a fresh copy, or null for an unknown name.
    const auto *src = static_cast<const qexpr_var_src *>(user);
    if (src && src->vars)
        if (const char *v = static_cast<const char *>(dict_get(src->vars, name, nullptr)))
            return os_strdup(v);
    // Starts empty, so an untouched buffer shows that the name is not a date name.
    char date[32] = "";
    os_date_by_name(name, date, sizeof date);
    if (date[0])
        return os_strdup(date);
    const char *env = os_getenv(name);
    return env ? os_strdup(env) : nullptr;
}

// ---- loading

bool src_has(const qexpr_var_src *src, const char *name)
{
    return (src->values && str_map_find(src->values, name) >= 0) || (src->texts && str_map_find(src->texts, name) >= 0);
}

// Gives 0, -1 on failure, or -2 when the variable source does not know the name. A directive's
// value stays unexpanded here; include_file expands the path itself.
int add_stmt(qexpr *h, int enabled, const char *name, int op, const char *value, int expand, int kind)
{
    char *expanded = nullptr;
    if (expand && kind != QEXPR_KIND_DIRECTIVE && strchr(value, '$')) {
        expanded = str_expand_vars_imp(value, lookup_var, h->src);
        if (!expanded)
            return -1;
        value = expanded;
    }
    // Without a source names cannot be checked, because the values come from the callback at
    // filter time.
    if (h->src && kind != QEXPR_KIND_DIRECTIVE && !src_has(h->src, name)) {
        os_free(expanded);
        return -2;
    }
    qexpr_rule *r = rule_new(enabled, name, op, value, kind);
    os_free(expanded);
    if (!r)
        return -1;
    // The level chooses the list: 0 is the main text or a direct addition, 1 is an included file.
    return list_add(h->level == 0 ? &h->main_pending : &h->include_pending, r);
}

int parse_stmt(void *user, int enabled, const char *name, int op, const char *value, int expand, int kind)
{
    // The parser hands its user pointer back untyped; here it is the handle.
    return add_stmt(static_cast<qexpr *>(user), enabled, name, op, value, expand, kind);
}

void free_pending(qexpr *h)
{
    list_free(h->main_pending);
    list_free(h->include_pending);
    // Cleared so that a second call does nothing. That happens when an included file fails: its
    // load frees the lists and the outer load calls this again.
    h->main_pending = h->include_pending = nullptr;
    h->level = 0;
}

int load_level(qexpr *h, const char *text, int level, char *err);

int include_file(qexpr *h, const char *value, char *err)
{
    // An include met while loading an included file is refused, which also stops a file from
    // including itself forever.
    if (h->level == 1) {
        str_sprintf_s(err, QPARSER_ERR_SIZE, "Only one level of include is supported");
        return -1;
    }
    // This expansion is not given the handle's variable source, unlike the one for rule values.
    char *path = str_expand_vars(value);
    if (!path) {
        str_sprintf_s(err, QPARSER_ERR_SIZE, "expr malloc failed");
        return -1;
    }
    // Cleared so that an old error is not shown as the reason; if the loader sets none, "no such
    // file" is reported.
    errno = 0;
    char *text = os_file_load_str(path);
    if (!text) {
        char etext[256];
        os_errno_str(errno ? errno : ENOENT, etext, sizeof etext);
        str_sprintf_s(err, QPARSER_ERR_SIZE, "include [%s][%s] error: %s", value, path, etext);
        os_free(path);
        return -1;
    }
    os_free(path);
    int rc = load_level(h, text, 1, err);
    os_free(text);
    // Back to the main level, so that a later include in the same main text is accepted.
    h->level = 0;
    return rc;
}

// Applies the enabled directives of list from entry first on; 0 or -1.
int apply_directives(qexpr *h, ptr_array *list, uint32_t first, char *err)
{
    for (uint32_t i = first; i < list_count(list); i++) {
        const qexpr_rule *r = list_at(list, i);
        // Disabled directives stay in the list and show up in dumps, but have no effect.
        if (!r->enabled || r->kind != QEXPR_KIND_DIRECTIVE)
            continue;
        // Written straight to the handle, so the last directive wins, including one from an
        // included file.
        if (strcmp(r->name, "rule_mode") == 0) {
            if (strcmp(r->value, "or") == 0) {
                h->rule_mode = QEXPR_MODE_OR;
            } else if (strcmp(r->value, "and") == 0) {
                h->rule_mode = QEXPR_MODE_AND;
            } else {
                str_sprintf_s(err, QPARSER_ERR_SIZE, "rule_mode = %s error, [or and]", r->value);
                return -1;
            }
        } else if (strcmp(r->name, "include") == 0) {
            // A failed include has already freed both pending lists, r and list among them, so the
            // walk must end at once.
            if (include_file(h, r->value, err) != 0)
                return -1;
        } else {
            str_sprintf_s(err, QPARSER_ERR_SIZE, "unsupprot cmd [%s] error", r->name);
            return -1;
        }
    }
    return 0;
}

// Parses text into the pending list of level and applies the directives it
// added; 0, or -1 with both pending lists freed.
int load_level(qexpr *h, const char *text, int level, char *err)
{
    h->level = level;
    ptr_array **list = level == 0 ? &h->main_pending : &h->include_pending;
    // Remembers where this text's entries begin. If a first include added 3 entries, the
    // directives of the second start at index 3 and the earlier ones are not applied twice.
    uint32_t first = list_count(*list);
    // *list is read after parsing, because adding the first rule creates the list.
    if (qparser_parse(text, parse_stmt, h, err) < 0 || apply_directives(h, *list, first, err) != 0) {
        free_pending(h);
        return -1;
    }
    return 0;
}

void activate_pending(qexpr *h)
{
    ptr_array *old_main, *old_include;
    {
        // The lock covers the swap alone. Walkers hold it for their whole walk, so once the swap
        // is done no walk still uses the old lists, and they can be freed outside it.
        mutex_guard g(h->lock);
        old_main = h->main_rules;
        old_include = h->include_rules;
        h->main_rules = h->main_pending;
        h->include_rules = h->include_pending;
    }
    h->main_pending = h->include_pending = nullptr;
    h->level = 0;
    list_free(old_main);
    list_free(old_include);
}

// ---- evaluation

struct eval_state {
    // Enabled rules the walk came to, whether or not a value was found for them.
    int reached;
    // Rules that were compared with a value.
    int evaluated;
    // The decision of the last compared rule, which stands when no rule ends the walk early.
    int drop;
};

// The rule's decision: 1 drop, 0 keep; -1 when the walk goes on.
// "match" and "!match" with the rule's compiled pattern: 1 or 0.
int match_rule(qexpr_rule *r, const char *text, int op)
{
    // The case-blind pair of ids follows the case-sensitive one, and each form has its own
    // compiled pattern in re.
    int icase = op >= QEXPR_OP_MATCH + 2;
    // A pattern that fails to compile is marked, so it is not tried again for each record. This
    // writes to the rule and therefore needs the handle's lock, which qexpr_filter_drop holds.
    if (!r->re[icase] && !r->re_bad[icase] && !(r->re[icase] = regex_ex_compile(r->value, icase)))
        r->re_bad[icase] = 1;
    int hit = regex_ex_match(r->re[icase], text ? text : "");
    // Odd ids are the negated form.
    return (op & 1) ? !hit : hit;
}

// Finds the value, compares it and records the outcome in st. A rule whose value cannot be had
// gives -1 without being counted as evaluated, so it has no say in the result.
int eval_rule(qexpr *h, qexpr_rule *r, qexpr_var_proc proc, void *user, bool icase, bool debug, char *numbuf,
              eval_state *st, bool *stop_list)
{
    value2 var{};
    if (proc) {
        if (proc(r->name, &var, user) < 0) {
            LOG2(LOG2_ERR, "pal", "var_proc get_arg1 [%s] failed\n", r->name);
            return -1;
        }
    } else if (h->src) {
        // The map stores plain text pointers; in values they point to typed records, hence the
        // cast. A typed value wins over a text of the same name.
        const value2 *typed = h->src->values ? reinterpret_cast<const value2 *>(str_map_get(h->src->values, r->name))
                                             : nullptr;
        const char *text = h->src->texts ? str_map_get(h->src->texts, r->name) : nullptr;
        if (typed) {
            var = *typed;
        } else if (text) {
            var.type = VT_STR;
            var.v.str = text;
        } else {
            return -1;
        }
    } else {
        *stop_list = true;
        return -1;
    }
    value2 rule{};
    rule.type = VT_STR;
    rule.v.str = r->value;
    rule.v2.u64 = r->value_num;
    int op = r->op;
    // Switches to the case-blind twin, which is right for ids of case-sensitive forms. Numbers
    // shift from id 14 on, where text searches begin: shifting 2 to 4 would turn a comparison of
    // values into one of texts, and 10 would no longer equal 010.
    if (icase && ((var.type == VT_STR && op >= 2) || (number_width(var.type) && op >= 14)))
        op += 2;
    // A number's decimal text, for the operators that compare texts (and the
    // trace); a text's number view is read by none of them.
    if (number_width(var.type) && !var.v2.text && (debug || !is_number_op(op))) {
        // The buffer belongs to qexpr_filter_drop, so the text outlives this block; the next
        // number overwrites it.
        snprintf(numbuf, 128, "%" PRIu64, number_of(&var));
        var.v2.text = numbuf;
    }
    // A pattern is compiled once per rule, not once per record.
    bool match_op = op >= QEXPR_OP_MATCH && op < QEXPR_OP_COUNT && (var.type == VT_STR || number_width(var.type));
    int c = match_op ? match_rule(r, var.type == VT_STR ? var.v.str : var.v2.text, op) : expr_operate(&var, &rule, op);
    if (debug) {
        const char *shown = var.type == VT_STR ? var.v.str : number_width(var.type) ? var.v2.text : "";
        LOG2(LOG2_DBG, "pal", "%s%s %s[%s] [%s] = %d\n", r->kind == QEXPR_KIND_NOT ? "!" : "", qexpr_opcode_name(r->op),
             r->name, shown ? shown : "", r->value, c);
    }
    st->evaluated++;
    // A plain rule keeps the record on a match, so c 1 gives drop 0; a "!" rule drops it on a
    // match.
    st->drop = r->kind == QEXPR_KIND_NOT ? c : 1 - c;
    // Tests the raw comparison, not the decision. In "or" mode the first match ends the walk: a
    // plain rule then keeps and a "!" rule drops. In "and" mode the first miss ends it, with drop
    // for a plain rule and keep for a "!" rule.
    if (h->rule_mode == QEXPR_MODE_AND ? c == 0 : c == 1)
        return st->drop;
    return -1;
}

// ---- dumps

void dump_list(str_buf *out, const ptr_array *list)
{
    for (uint32_t i = 0; i < list_count(list); i++) {
        const qexpr_rule *r = list_at(list, i);
        // If the escaped copy cannot be made, the raw value is printed instead of losing the line.
        char *esc = str_escape_tab_alloc(r->value);
        const char *value = esc ? esc : r->value;
        const char *prefix = r->enabled ? "" : "~ ";
        // Values with a blank are quoted: single quotes for directives, double for rules.
        bool blank = strchr(value, ' ') != nullptr;
        if (r->kind == QEXPR_KIND_DIRECTIVE)
            str_buf_printf(out, blank ? "%s@ %s '%s'\n" : "%s@ %s %s\n", prefix, r->name, value);
        else
            str_buf_printf(out, blank ? "%s%s %s %s \"%s\"\n" : "%s%s %s %s %s\n", prefix,
                           r->kind == QEXPR_KIND_NOT ? "!" : "", r->name, qexpr_opcode_name(r->op), value);
        os_free(esc);
    }
}

char *dump(qexpr *h, bool with_include)
{
    PL_CHECK("pal", h != nullptr, "h!=NULL", nullptr);
    str_buf *out = str_buf_new();
    if (!out)
        return nullptr;
    // Held until the text is complete, so a swap cannot free a list while it is printed.
    mutex_guard g(h->lock);
    str_buf_printf(out, "# rule_mode=%s\n", h->rule_mode == QEXPR_MODE_AND ? "and" : "or");
    str_buf_adds(out, "#main----------------------\n");
    dump_list(out, h->main_rules);
    // The included rules are left out when the main list is empty.
    if (with_include && list_count(h->main_rules)) {
        str_buf_adds(out, "#include-------------------\n");
        dump_list(out, h->include_rules);
    }
    str_buf_adds(out, "#end-----------------------\n");
    return str_buf_detach(out);
}

bool has_enabled_rule(const ptr_array *list)
{
    for (uint32_t i = 0; i < list_count(list); i++) {
        const qexpr_rule *r = list_at(list, i);
        if (r->enabled && r->kind != QEXPR_KIND_DIRECTIVE)
            return true;
    }
    return false;
}

}  // namespace

qexpr *qexpr_init(qexpr_var_src *src)
{
    auto *h = static_cast<qexpr *>(os_zalloc(sizeof(qexpr)));
    if (!h)
        return nullptr;
    // Kept by pointer and not freed in qexpr_exit, so the source must outlive the handle. Null is
    // allowed: values then come from the filter's callback.
    h->src = src;
    h->rule_mode = QEXPR_MODE_OR;
    if (!(h->lock = mutex_malloc())) {
        os_free(h);
        return nullptr;
    }
    return h;
}

int qexpr_exit(qexpr *h)
{
    if (!h)
        return 0;
    // No other thread may still use the handle. The active lists are freed here; rules added but
    // not committed need qexpr_clear_pending first.
    list_free(h->main_rules);
    list_free(h->include_rules);
    mutex_free(h->lock);
    os_free(h);
    return 0;
}

int qexpr_load_rules_str(qexpr *h, const char *text, char *err)
{
    PL_CHECK("pal", h != nullptr, "h!=NULL", -1);
    char spare[QPARSER_ERR_SIZE];
    if (!err)
        err = spare;
    err[0] = '\0';
    // Rules waiting from qexpr_add_rules become active together with this text, or are discarded
    // with it on failure. The active lists stay in place when the load fails.
    if (load_level(h, text, 0, err) != 0)
        return -1;
    activate_pending(h);
    return 0;
}

int qexpr_load_rules_file(qexpr *h, const char *path, char *err)
{
    char *text = os_file_load_str(path);
    // A file that cannot be loaded gives 0 and leaves the current rules in force.
    if (!text)
        return 0;
    // The text is checked without the handle first, so a syntax error does not reach the pending
    // lists.
    int rc = qparser_check(text, err) < 0 ? -1 : qexpr_load_rules_str(h, text, err);
    os_free(text);
    return rc;
}

int qexpr_add_rules(qexpr *h, int enabled, const char *name, const char *op, const char *value, int kind)
{
    PL_CHECK("pal", h && name && value, "h && name && value", -1);
    int id = 0;
    // A directive has no operator, so op is not looked at and may be null.
    if (kind != QEXPR_KIND_DIRECTIVE && (id = qexpr_opcode_id(op)) < 0) {
        LOG2(LOG2_ERR, "pal", "opcode=[%s] Unsupported\n", op ? op : "");
        return -1;
    }
    return add_stmt(h, enabled, name, id, value, kind != QEXPR_KIND_DIRECTIVE, kind);
}

int qexpr_commit_rules(qexpr *h, char *err)
{
    PL_CHECK("pal", h != nullptr, "h!=NULL", -1);
    char spare[QPARSER_ERR_SIZE];
    if (!err)
        err = spare;
    h->level = 0;
    // Starts at entry 0 since the directives queued by qexpr_add_rules have not been applied yet.
    if (apply_directives(h, h->main_pending, 0, err) != 0) {
        free_pending(h);
        return -1;
    }
    // Committing with nothing pending swaps in empty lists and so removes the active rules.
    activate_pending(h);
    return 0;
}

int qexpr_clear_pending(qexpr *h)
{
    if (h)
        free_pending(h);
    return 0;
}

// The variable's type chooses the comparison: texts go to the text table, numbers are compared by
// value or by bytes, and for the remaining operators as decimal text. Other types and unknown
// operators give 0.
int expr_operate(const value2 *var, const value2 *rule, int op)
{
    if (var->type == VT_STR)
        return text_operate(var->v.str, rule->v.str, op);
    int width = number_width(var->type);
    if (!width || op < 0 || op >= QEXPR_OP_COUNT)
        return 0;
    uint64_t n = number_of(var);
    if (op == QEXPR_OP_FINDHEX || op == QEXPR_OP_NOT_FINDHEX) {
        // The value's bytes most significant first, whatever the host.
        uint8_t bytes[8];
        // The U16 value 0x1234 gives the bytes 12 34.
        for (int i = 0; i < width; i++)
            bytes[i] = (uint8_t)(n >> (8 * (width - 1 - i)));
        bool found = mem_search_hex(bytes, (size_t)width, rule->v.str) != nullptr;
        // Equal when found and wanted, or not found and not wanted, which covers both operators.
        return (op == QEXPR_OP_FINDHEX) == found;
    }
    switch (op) {
    case QEXPR_OP_EQ:
    case QEXPR_OP_NE:
    case QEXPR_OP_LT:
    case QEXPR_OP_GT:
    case QEXPR_OP_LE:
    case QEXPR_OP_GE: {
        // Cuts the rule's number to the variable's width: 300 against a U8 compares as 44. Width 8
        // is separate because a shift by 64 bits is undefined.
        uint64_t mask = width == 8 ? ~0ULL : (1ULL << (8 * width)) - 1;
        return number_compare(n, rule->v2.u64 & mask, op);
    }
    default: {
        char text[32];
        // A text that came with the value is preferred over a newly made one.
        if (var->v2.text)
            return text_operate(var->v2.text, rule->v.str, op);
        snprintf(text, sizeof text, "%" PRIu64, n);
        return text_operate(text, rule->v.str, op);
    }
    }
}

int expr_operate_str(const char *text, const char *rule_text, int op, int icase, int debug)
{
    // Ids 0 and 1 search for hex bytes and have no case-blind form.
    if (icase && op > 1)
        op += 2;
    int c = text_operate(text, rule_text, op);
    if (debug)
        LOG2(LOG2_DBG, "pal", "%s [%s] [%s] = %d\n", qexpr_opcode_name(op), text ? text : "", rule_text ? rule_text : "",
             c);
    return c;
}

// Gives 1 to drop and 0 to keep. The first decisive rule settles it; otherwise the last compared
// rule does.
int qexpr_filter_drop(qexpr *h, qexpr_var_proc proc, void *user)
{
    PL_CHECK("pal", h != nullptr, "h!=NULL", 0);
    bool icase = h->src ? h->src->icase != 0 : true;
    bool debug = h->src ? h->src->debug != 0 : false;
    char numbuf[128];
    eval_state st{};
    // The callback runs with this lock held, so it must not wait for a thread that needs the same
    // handle.
    mutex_guard g(h->lock);
    for (const ptr_array *list : {h->main_rules, h->include_rules}) {
        bool stop_list = false;
        for (uint32_t i = 0; i < list_count(list) && !stop_list; i++) {
            qexpr_rule *r = list_at(list, i);
            if (!r->enabled || r->kind == QEXPR_KIND_DIRECTIVE)
                continue;
            st.reached++;
            int d = eval_rule(h, r, proc, user, icase, debug, numbuf, &st, &stop_list);
            if (d >= 0)
                return d;
        }
    }
    // With no enabled rule the mode decides: "or" drops, because nothing matched, and "and" keeps,
    // because nothing failed.
    if (!st.reached)
        return h->rule_mode == QEXPR_MODE_AND ? 0 : 1;
    // If rules were reached but no value was found for them, the record is kept.
    return st.evaluated ? st.drop : 0;
}

char *qexpr_dump_main_rules(qexpr *h) { return dump(h, false); }

char *qexpr_dump_rules_str(qexpr *h) { return dump(h, true); }

uint64_t qexpr_rules_crc(qexpr *h)
{
    char *text = qexpr_dump_rules_str(h);
    if (!text)
        return 0;
    // Taken over the dump text, so the mode, the order of rules and disabled entries change it
    // too. 0 also stands for a failed dump.
    uint64_t crc = crc64(text, strlen(text), 0);
    os_free(text);
    return crc;
}

int qexpr_walk_rules(qexpr *h, qexpr_walk_proc proc, void *user)
{
    PL_CHECK("pal", h && proc, "h && proc", -1);
    mutex_guard g(h->lock);
    for (uint32_t i = 0; i < list_count(h->main_rules); i++) {
        const qexpr_rule *r = list_at(h->main_rules, i);
        bool directive = r->kind == QEXPR_KIND_DIRECTIVE;
        // Covers the main list, disabled entries included. The strings belong to the rules and may
        // be freed by a later load, so proc has to copy what it wants to keep.
        proc(r->enabled, directive, r->name, directive ? 0 : r->op, r->value, directive ? 0 : r->kind, user);
    }
    return 0;
}

int qexpr_copy_rules(qexpr *h, qexpr *other)
{
    PL_CHECK("pal", h && other, "h && other", -1);
    bool ok_main, ok_include;
    ptr_array *main_copy, *include_copy;
    uint32_t mode;
    {
        // The two locks are taken one after the other, never together, so two handles copying from
        // each other cannot deadlock and a handle can be copied onto itself.
        mutex_guard g(other->lock);
        main_copy = list_copy(other->main_rules, &ok_main);
        include_copy = list_copy(other->include_rules, &ok_include);
        mode = other->rule_mode;
    }
    // Both copies must succeed before h is changed. The variable source and pending rules of other
    // are not taken over.
    if (!ok_main || !ok_include) {
        list_free(main_copy);
        list_free(include_copy);
        return -1;
    }
    ptr_array *old_main, *old_include;
    {
        mutex_guard g(h->lock);
        old_main = h->main_rules;
        old_include = h->include_rules;
        h->main_rules = main_copy;
        h->include_rules = include_copy;
        h->rule_mode = mode;
    }
    list_free(old_main);
    list_free(old_include);
    return 0;
}

int qexpr_has_rules(qexpr *h)
{
    if (!h)
        return 0;
    mutex_guard g(h->lock);
    return has_enabled_rule(h->main_rules) || has_enabled_rule(h->include_rules) ? 1 : 0;
}

// Counts directives and disabled entries too. The low byte is read as signed, so 127 is the
// highest count shown and 200 gives -56.
int qexpr_main_rule_count(qexpr *h) { return h ? (int)(int8_t)(list_count(h->main_rules) & 0xff) : 0; }

int qexpr_set_rule_mode(qexpr *h, uint32_t mode)
{
    if (h)
        h->rule_mode = mode;
    return 0;
}
