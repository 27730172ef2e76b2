/*
 * Keeps the shell's aliases in a small chained hash table and implements the two commands that
 * list, define and remove them. Lookups, definitions and removals go through alias_find_slot,
 * which returns the link rather than the entry, so one search serves reading, appending and
 * unlinking. alias_init has to run before the other table operations, except alias_clear and
 * alias_exit, which accept a missing table.
 */
#include "libsh/alias.h"

#include <cstdint>
#include <cstring>

#include "libpal/env/log2_entry.h"
#include "libpal/env/malloc.h"
#include "libpal/env/pl_check.h"
#include "libpal/string/str_quote.h"
#include "libpal/string/str_safe.h"

alias_entry **alias_table;

namespace {

struct alias_row {
    const char *name;
    const char *value;
};

constexpr alias_row k_default_aliases[] = {
    {"a", "alias"},       {"c", "call"},      {"e", "exit"},      {"s", "show"},      {"q", "quit"},
    {"sc", "show config"}, {"sd", "show dvar"}, {"si", "show info"}, {"sl", "show llog"}, {"sm", "show memory"},
};

constexpr size_t k_quote_size = 4096;

void entry_free(alias_entry *e)
{
    os_free(e->name);
    os_free(e->value);
    os_free(e);
}

}  // namespace

int alias_init(void)
{
    alias_table = static_cast<alias_entry **>(os_zalloc(ALIAS_BUCKETS * sizeof(alias_entry *)));
    // The defaults below need the table, so this relies on the crit level ending the process.
    if (!alias_table)
        LOG2(LOG2_CRIT, "mish", "malloc failed");
    for (const alias_row &row : k_default_aliases)
        alias_set(row.name, row.value);
    return 0;
}

int alias_exit(void)
{
    if (!alias_table)
        return 0;
    alias_clear();
    os_free(alias_table);
    alias_table = nullptr;
    return 0;
}

// For "sc" the sum is 115 * 16 + 115 + 99 = 2054, and 2054 % 39 gives bucket 26. The bytes are
// read as unsigned so that those above 127 cannot make the sum depend on the sign of char. An
// empty name lands in bucket 0.
unsigned alias_slot(const char *name)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(name);
    uint32_t sum = (uint32_t)p[0] << 4;
    for (; *p; p++)
        sum += *p;
    return sum % ALIAS_BUCKETS;
}

// Follows the address of each next pointer, so a caller can change the chain through the result
// without knowing the previous entry or treating the bucket head as a special case.
alias_entry **alias_find_slot(const char *name)
{
    alias_entry **link = &alias_table[alias_slot(name)];
    while (*link && strcmp((*link)->name, name) != 0)
        link = &(*link)->next;
    return link;
}

const char *alias_get(const char *name)
{
    PL_CHECK("mish", alias_table != nullptr && name != nullptr, "alias_table!=NULL && name!=NULL", nullptr);
    alias_entry *e = *alias_find_slot(name);
    return e ? e->value : nullptr;
}

void alias_set(const char *name, const char *value)
{
    PL_CHECK("mish", alias_table != nullptr && name != nullptr && value != nullptr,
             "alias_table!=NULL && name!=NULL && value!=NULL", );
    alias_entry **link = alias_find_slot(name);
    if (*link) {
        // The copy is made before the old value is freed, so value may point into the entry's own
        // text, as a result of alias_get does.
        char *copy = safe_strdup(value);
        os_free((*link)->value);
        (*link)->value = copy;
        return;
    }
    auto *e = static_cast<alias_entry *>(safe_malloc(sizeof(alias_entry)));
    e->name = safe_strdup(name);
    e->value = safe_strdup(value);
    *link = e;
}

void alias_clear(void)
{
    if (!alias_table)
        return;
    for (int i = 0; i < ALIAS_BUCKETS; i++) {
        alias_entry *e = alias_table[i];
        while (e) {
            // The next pointer has to be read before the entry holding it is freed.
            alias_entry *next = e->next;
            entry_free(e);
            e = next;
        }
        // Emptied heads keep the table usable after "unalias -a", which clears it without freeing
        // it.
        alias_table[i] = nullptr;
    }
}

void libsh_alias_print(libsh_ctx *ctx, const alias_entry *entry)
{
    char quoted[k_quote_size];
    // A value whose quoted form does not fit is reported by name instead of being listed cut off.
    if (str_shell_quote(entry->value, quoted, sizeof quoted))
        ctx->printf_fn(ctx->channel, "%s=%s\n", entry->name, quoted);
    else
        ctx->printf_fn(ctx->channel, "%s: value too long to list\n", entry->name);
}

// Without arguments it lists the table bucket by bucket, so the order is not alphabetical. An
// unknown name sets the result to 1, but the remaining arguments are still handled.
int libsh_cmd_alias(libsh_ctx *ctx, int argc, char **argv)
{
    PL_CHECK("mish", ctx != nullptr && alias_table != nullptr, "ctx!=NULL && alias_table!=NULL", -1);
    int opt;
    while ((opt = getopt_r(&ctx->opt, argc, argv, "h")) != -1) {
        if (opt == 'h')
            return 0;
    }
    if (argc < 2) {
        for (int i = 0; i < ALIAS_BUCKETS; i++) {
            for (const alias_entry *e = alias_table[i]; e; e = e->next)
                libsh_alias_print(ctx, e);
        }
        return 0;
    }
    int rc = 0;
    for (int i = 1; i < argc; i++) {
        char *arg = argv[i];
        // The search starts at the second byte, so a leading '=' belongs to the name: "=a=b"
        // defines "=a" as "b". The test for an empty argument keeps arg + 1 from passing the
        // terminator. The '=' is overwritten only while alias_set copies the two halves, which
        // leaves argv as it was.
        char *eq = arg[0] ? strchr(arg + 1, '=') : nullptr;
        if (eq) {
            *eq = 0;
            alias_set(arg, eq + 1);
            *eq = '=';
            continue;
        }
        const alias_entry *e = *alias_find_slot(arg);
        if (e) {
            libsh_alias_print(ctx, e);
        } else {
            ctx->printf_fn(ctx->channel, "%s not found\n", arg);
            rc = 1;
        }
    }
    return rc;
}

int libsh_cmd_unalias(libsh_ctx *ctx, int argc, char **argv)
{
    PL_CHECK("mish", ctx != nullptr && alias_table != nullptr, "ctx!=NULL && alias_table!=NULL", -1);
    int opt;
    while ((opt = getopt_r(&ctx->opt, argc, argv, "ah")) != -1) {
        if (opt == 'a') {
            alias_clear();
            return 0;
        }
        if (opt == 'h')
            return 0;
    }
    int rc = 0;
    for (int i = 1; i < argc; i++) {
        alias_entry **link = alias_find_slot(argv[i]);
        alias_entry *e = *link;
        if (!e) {
            ctx->printf_fn(ctx->channel, "%s not found\n", argv[i]);
            rc = 1;
            continue;
        }
        *link = e->next;
        // The entry is freed only after its link has been moved past it, so the chain never leads
        // to freed memory.
        entry_free(e);
    }
    return rc;
}
