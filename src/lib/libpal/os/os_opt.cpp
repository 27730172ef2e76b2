/*
 * Handles key=value options in two steps and wraps a few C library calls. os_opt_kv_get checks a
 * text against the table and keeps the value in its row; os_opt_apply later converts the kept
 * values and writes them to the rows' targets. os_opt_kv_set2 skips the first step and writes the
 * target directly, so a later os_opt_apply overrides it if the row holds a value. A table ends at
 * the row whose key is null.
 */
#include "libpal/os/os_opt.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libpal/env/log2_entry.h"
#include "libpal/env/malloc.h"
#include "libpal/string/str_num.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tools.h"

namespace {

constexpr size_t k_kv_size = 256;

os_opt *find_row(os_opt *table, const char *key)
{
    for (os_opt *row = table; row->key; ++row)
        if (strcasecmp(row->key, key) == 0)
            return row;
    return nullptr;
}

void store(const os_opt *row, const char *value)
{
    // A row without a target accepts its key but stores nothing.
    if (!row->target)
        return;
    if (row->type == OS_OPT_INT) {
        *static_cast<int *>(row->target) = str_atoi(value);
        return;
    }
    // The target gets its own copy, so it stays valid after os_opt_free.
    char **text = static_cast<char **>(row->target);
    *text = os_strdup(value);
}

}  // namespace

int os_access(const char *path, int mode) { return access(path, mode); }

// The C library's "e": the stream's descriptor is closed on exec.
FILE *os_fopen(const char *path, const char *mode)
{
    char cloexec[16];
    // "rb" becomes "rbe". A mode of 15 or more characters leaves no room for the "e" and is used
    // unchanged.
    if (snprintf(cloexec, sizeof cloexec, "%se", mode) >= (int)sizeof cloexec)
        return fopen(path, mode);
    return fopen(path, cloexec);
}

FILE *os_fopen2(const char *path, const char *mode, int) { return os_fopen(path, mode); }

int os_opt_kv_get(os_opt *table, const char *text)
{
    // The word "list" prints the keys and ends the process, so this call does not return.
    if (strcmp(text, "list") == 0) {
        fprintf(stderr, "support the following key settings\n");
        for (const os_opt *row = table; row->key; ++row)
            fprintf(stderr, "%s\n", row->key);
        exit(0);
    }
    // Splits at the first '=', so "a=b=c" is key "a" with value "b=c".
    const char *eq = strchr(text, '=');
    if (!eq) {
        LOG2(LOG2_ERR, "pal", "%s syntax error Example: k=v\n", text);
        return -1;
    }
    char key[k_kv_size];
    char val[k_kv_size];
    size_t klen = static_cast<size_t>(eq - text);
    // Key and value may each have at most 255 characters before trimming; longer ones are refused,
    // not cut.
    if (klen >= sizeof key || str_safecopy(val, sizeof val, eq + 1) != 0) {
        LOG2(LOG2_ERR, "pal", "%s syntax error Example: k=v\n", text);
        return -1;
    }
    memcpy(key, text, klen);
    key[klen] = '\0';
    str_trim(key);
    str_trim(val);
    os_opt *row = find_row(table, key);
    if (!row) {
        LOG2(LOG2_ERR, "pal", "unsupported key [%s]\n", key);
        return -1;
    }
    // Copied before the old value is freed, so a failed allocation leaves the row as it was. When
    // a key is repeated, the last value wins.
    char *copy = os_strdup(val);
    if (!copy)
        return -1;
    os_free(row->value);
    row->value = copy;
    return 0;
}

void os_opt_apply(os_opt *table)
{
    for (const os_opt *row = table; row->key; ++row)
        if (row->value)
            store(row, row->value);
}

int os_opt_kv_set2(os_opt *table, const char *key, const char *value)
{
    const os_opt *row = find_row(table, key);
    if (!row) {
        LOG2(LOG2_DBG, "pal", "unsupported key=[%s] val=[%s]\n", key, value);
        return -1;
    }
    store(row, value);
    return 0;
}

void os_opt_free(os_opt *table)
{
    for (os_opt *row = table; row->key; ++row) {
        os_free(row->value);
        // Cleared so that a second os_opt_free or a later os_opt_apply does not use freed memory.
        row->value = nullptr;
    }
}

int os_qsort_r(void *, size_t, size_t, pl_cmp_r_proc, void *) { return 0; }

int os_callback_call(const os_callback *slot, void *a, void *b, void *c)
{
    // The slot's own data goes in as the third argument, between b and c.
    return slot->fn(a, b, slot->data, c);
}
