// The registry of callable functions: named procedures run with the shell's
// context and an argument vector (the shell's "call NAME ...").
//
// A row belongs to whoever registers it (in practice a static row); the
// registry holds only its pointer and never frees it. Rows keep the order in
// which they were added and names are unique. No locks: the registry is used
// by the thread that runs the shell. Every text returned here is new and
// freed by the caller with os_free; the name arrays hold the rows' own names.
#pragma once

#include "libpal/memory/memory.h"

struct str_array;

// sh is the shell's context, passed through untouched; the result becomes
// the command's result.
typedef int (*fvar_proc)(void *sh, int argc, char **argv);

struct fvar_def {
    const char *name;
    const char *desc;
    fvar_proc proc;
};

struct fvar_mgr {
    ptr_array rows;  // fvar_def *, in registration order
};

// None when memory is short.
fvar_mgr *fvar_mgr_init(void);
// Frees the registry, never the rows; 0.
int fvar_mgr_exit(fvar_mgr *m);
// 0; -1 for a duplicate name or a row without procedure (logged), or the
// pointer array's error.
int fvar_mgr_add(fvar_mgr *m, fvar_def *row);
fvar_def *fvar_find(fvar_mgr *m, const char *name);
int fvar_exists(fvar_mgr *m, const char *name);
// The procedure's result, or -12 when no function has that name.
int fvar_call(fvar_mgr *m, const char *name, void *sh, int argc, char **argv);
// "%s %s -- %s\n" (lead, name, description) per row; none when empty.
char *fvar_list(fvar_mgr *m, const char *lead);
// A string array of the rows' names (not copies).
str_array *fvar_names(fvar_mgr *m);
