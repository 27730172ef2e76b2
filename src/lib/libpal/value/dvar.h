// The registry of settable variables (the shell's "set NAME VALUE" and its
// dump of the current values).
//
// A variable is set and read through its procedures, or without them through
// the int its value record holds (type 22) or points to (type 23). A row
// belongs to whoever registers it (in practice a static row); the registry
// holds only its pointer and never frees it. Rows keep the order in which
// they were added and names are unique. No locks: the registry is used by
// the thread that runs the shell. Every text returned here is new and freed
// by the caller with os_free; the name arrays hold the rows' own names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libpal/memory/memory.h"
#include "libpal/value/value2.h"

struct str_array;

constexpr uint32_t DVAR_KIND_ENUM = 1;  // range lists the allowed values
constexpr size_t DVAR_ERR_SIZE = 4096;
constexpr size_t DVAR_VALUE_SIZE = 8192;

// err holds DVAR_ERR_SIZE bytes; 0 when taken, negative with a message in
// err when refused. The allowed values of an enumeration are checked here.
typedef int (*dvar_set_proc)(const char *value, char *err);
// Writes the current value as text.
typedef int (*dvar_get_proc)(char *buf, size_t size);

struct dvar_def {
    const char *name;
    uint32_t kind;      // DVAR_KIND_ENUM, else free text
    const char *range;  // allowed values separated by '|'
    const char *desc;
    dvar_set_proc set;  // optional
    dvar_get_proc get;  // optional
    value2 value;       // type 22 or 23, used without the procedures
};

struct dvar_mgr {
    ptr_array rows;  // dvar_def *, in registration order
};

// None when memory is short.
dvar_mgr *dvar_mgr_init(void);
// Frees the registry, never the rows; 0.
int dvar_mgr_exit(dvar_mgr *m);
// 0; -1 for a duplicate name or a row with neither set procedure nor value
// (logged), or the pointer array's error.
int dvar_mgr_add(dvar_mgr *m, dvar_def *row);
dvar_def *dvar_find(dvar_mgr *m, const char *name);
int dvar_exists(dvar_mgr *m, const char *name);
// The set procedure's result, else value2_set_str's; -12 with "The set
// variable '%s' does not exist" in err for an unknown name; -1 for a row
// without value.
int dvar_set(dvar_mgr *m, const char *name, const char *value, char *err);
// The get procedure's result, else value2_get_str's into buf
// (DVAR_VALUE_SIZE bytes); -1 with "error: not support" for a row without
// value.
int dvar_mgr_get(dvar_def *row, char *buf);
// An owning string array of the range split at '|' (empty without range),
// or none for an unknown name.
str_array *dvar_range(dvar_mgr *m, const char *name);
// "set %s [%s] -- %s\n" (name, range, description) per row; none when empty.
char *dvar_list(dvar_mgr *m);
// A string array of the rows' names (not copies).
str_array *dvar_names(dvar_mgr *m);
// "%s=%s\n" per row, the value quoted with str_quote_sq; none when empty.
char *dvar_dump_str(dvar_mgr *m);
// [{"desc":..,"name":..,"value":..,"type":"enum"|"string"[,"range":a/b]}, ]
// with no escaping; "[]" when empty.
char *dvar_dump_json(dvar_mgr *m);
