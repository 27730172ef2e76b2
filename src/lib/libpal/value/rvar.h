// The registry of show items: named procedures that return a text to print
// (the shell's "show NAME").
//
// A row belongs to whoever registers it (in practice a static row); the
// registry holds only its pointer and never frees it. Rows keep the order in
// which they were added and names are unique. No locks: the registry is used
// by the thread that runs the shell. Every text returned here is new and
// freed by the caller with os_free; the name arrays hold the rows' own names.
#pragma once

#include "libpal/memory/memory.h"

struct str_array;

// A new text to print, or none when there is nothing to show.
typedef char *(*rvar_proc)(void);

struct rvar_def {
    const char *name;
    const char *desc;
    rvar_proc proc;
};

struct rvar_mgr {
    ptr_array rows;  // rvar_def *, in registration order
};

// None when memory is short.
rvar_mgr *rvar_mgr_init(void);
// Frees the registry, never the rows; 0.
int rvar_mgr_exit(rvar_mgr *m);
// 0; -1 for a duplicate name or a row without procedure (logged), or the
// pointer array's error.
int rvar_mgr_add(rvar_mgr *m, rvar_def *row);
rvar_def *rvar_find(rvar_mgr *m, const char *name);
int rvar_exists(rvar_mgr *m, const char *name);
// The item's text, or none when no item has that name.
char *rvar_run(rvar_mgr *m, const char *name);
// "show %s -- %s\n" per row; none when empty.
char *rvar_list(rvar_mgr *m);
// A string array of the rows' names (not copies).
str_array *rvar_names(rvar_mgr *m);
