// Small C-library services of the OS layer, and the key=value option table
// through which the application frame takes OS options.
//
// An option table is an array of os_opt rows ending with a row whose key is
// none. Each row owns its value copy (freed by os_opt_free); text targets
// receive new texts freed by their owner with os_free. No locks: a table
// belongs to its caller.
#pragma once

#include <cstddef>
#include <cstdio>

#include "libpal/basic/sort.h"

constexpr int OS_OPT_INT = 22;  // target is an int; any other type a char *

struct os_opt {
    const char *key;
    void *target;  // int * for OS_OPT_INT, else char **
    int type;
    char *value;  // copy of the value text, or none
};

// The C library's access and fopen; the streams are closed on exec.
int os_access(const char *path, int mode);
FILE *os_fopen(const char *path, const char *mode);
FILE *os_fopen2(const char *path, const char *mode, int reserved);

// "list" prints the keys on standard error and ends the process with 0;
// "k=v" keeps a copy of v in the row keyed k (any case). 0 or -1 (logged).
int os_opt_kv_get(os_opt *table, const char *text);
// Stores every row's value text into its target.
void os_opt_apply(os_opt *table);
// Stores value into the target of the row keyed key at once. 0 or -1.
int os_opt_kv_set2(os_opt *table, const char *key, const char *value);
void os_opt_free(os_opt *table);

// The system sort variant; does nothing on this platform and gives 0.
int os_qsort_r(void *base, size_t n, size_t size, pl_cmp_r_proc cmp, void *arg);

using os_callback_fn = int (*)(void *a, void *b, void *data, void *c);
struct os_callback {
    void *data;
    os_callback_fn fn;
};
// fn(a, b, data, c).
int os_callback_call(const os_callback *slot, void *a, void *b, void *c);
