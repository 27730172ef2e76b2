// Rule sets: a rule text (qparser.h) loaded into lists of rules and evaluated
// for one record at a time, deciding whether the record is dropped. Each rule
// names a variable whose value is fetched through a callback (or from a
// variable source) as a value2 record.
//
// In "or" mode (the default) the first rule that holds decides: a rule keeps
// the record, a negated rule drops it. In "and" mode the first rule that
// fails decides: a rule drops the record, a negated rule keeps it. Without
// any rule the result is drop in "or" and keep in "and" mode.
//
// The handle owns its rules and texts; the dumps are new texts freed with
// os_free. The handle's mutex guards evaluation, the dumps, the walk and the
// switch of the active lists at the end of a load, so a reader never sees a
// half-loaded set. One thread loads a handle at a time while others evaluate.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libpal/basic/dict.h"
#include "libpal/env/mutex.h"
#include "libpal/memory/memory.h"
#include "libpal/qexpr/qparser.h"
#include "libpal/string/str_map.h"
#include "libpal/value/value2.h"

constexpr uint32_t QEXPR_MODE_OR = 0;
constexpr uint32_t QEXPR_MODE_AND = 1;

struct regex_ex;

struct qexpr_rule {
    uint8_t enabled;
    char *name;
    int op;       // 0 for a directive
    char *value;  // escapes decoded, "$" variables expanded
    int kind;     // QEXPR_KIND_*
    uint64_t value_num;  // the value read as an unsigned number
    // The value compiled for "match" and "!match" on first use, exact and
    // ignoring case (under the handle's mutex); bad: it does not compile.
    regex_ex *re[2];
    uint8_t re_bad[2];
};

// Where variables come from when no callback is given.
struct qexpr_var_src {
    str_map *values;  // name -> value2 *
    str_map *texts;   // name -> text
    dict *vars;       // name -> text, for "$" expansion
    int debug;
    int icase;
};

struct qexpr {
    qexpr_var_src *src;
    uint32_t rule_mode;
    mutex *lock;
    ptr_array *main_rules;
    ptr_array *include_rules;
    ptr_array *main_pending;
    ptr_array *include_pending;
    int level;  // 0 main text, 1 an included file
};

// Fills out (type and value) for name; negative when it cannot.
using qexpr_var_proc = int (*)(const char *name, value2 *out, void *user);
using qexpr_walk_proc = int (*)(int enabled, int directive, const char *name, int op, const char *value, int kind,
                                void *user);

qexpr *qexpr_init(qexpr_var_src *src);
int qexpr_exit(qexpr *h);
// 0 when the rules were replaced; -1 with the message in err (QPARSER_ERR_SIZE
// bytes), the active rules unchanged.
int qexpr_load_rules_str(qexpr *h, const char *text, char *err);
// An unreadable file gives 0 and changes nothing.
int qexpr_load_rules_file(qexpr *h, const char *path, char *err);
// One statement into the pending list of the current level: 0, -1 for an
// unknown operator, -2 when the variable source lacks the name.
int qexpr_add_rules(qexpr *h, int enabled, const char *name, const char *op, const char *value, int kind);
// Applies the pending main directives and activates the pending lists.
int qexpr_commit_rules(qexpr *h, char *err);
int qexpr_clear_pending(qexpr *h);

// 1 drop, 0 keep.
int qexpr_filter_drop(qexpr *h, qexpr_var_proc proc, void *user);
// 1 when the condition holds. A number's text operators read its decimal
// text from the second view, or write it themselves when that is none.
int expr_operate(const value2 *var, const value2 *rule, int op);
int expr_operate_str(const char *text, const char *rule, int op, int icase, int debug);

char *qexpr_dump_main_rules(qexpr *h);
char *qexpr_dump_rules_str(qexpr *h);
uint64_t qexpr_rules_crc(qexpr *h);
int qexpr_walk_rules(qexpr *h, qexpr_walk_proc proc, void *user);
// Replaces h's rules and mode by deep copies of other's; 0 or -1.
int qexpr_copy_rules(qexpr *h, qexpr *other);
int qexpr_has_rules(qexpr *h);
int qexpr_main_rule_count(qexpr *h);
int qexpr_set_rule_mode(qexpr *h, uint32_t mode);
