/*
 * Turns numeric ids into names by a linear scan of one table per kind, appending an entry on a
 * miss. Both tables hang off a single pool block, which the first lookup creates and registers a
 * pool hook for. The hook only drops the pointer, since the blocks go with the pool, whereas
 * clear_name_cache frees them itself.
 */
#include "applets/libap/applet_names.h"

#include <cstdint>

#include "applets/libap/applet_pwdb.h"
#include "applets/libap/applet_run.h"
#include "applets/libap/applet_text.h"
#include "applets/libap/applet_xfuncs.h"

namespace {

constexpr size_t k_name_size = 28;
constexpr uint32_t k_grow_shift = 2;  // four entries at a time

struct name_entry {
    uint32_t id;
    char name[k_name_size];
};

struct name_table {
    name_entry *entries;
    uint32_t count;
};

struct name_cache {
    name_table table[2];  // 0 users, 1 groups
};

name_cache *g_cache;

void forget(void) { g_cache = nullptr; }

const char *cached(int which, uint32_t id)
{
    if (!g_cache) {
        g_cache = static_cast<name_cache *>(xzalloc(sizeof(name_cache)));
        libap_pool_on_free(forget);
    }
    name_table *t = &g_cache->table[which];
    for (uint32_t i = 0; i < t->count; i++)
        if (t->entries[i].id == id)
            return t->entries[i].name;
    // The second argument packs the entry size above its low eight bits and the growth shift into
    // them: 32 * 256 + 2 = 8194.
    t->entries = static_cast<name_entry *>(vector_grow_die(t->entries, sizeof(name_entry) * 256 + k_grow_shift, t->count));
    name_entry *e = &t->entries[t->count++];
    e->id = id;
    text_copy_bounded(e->name, which == 0 ? uid_to_name_or_number(id) : gid_to_name_or_number(id), k_name_size);
    return e->name;
}

}  // namespace

const char *user_name_cached(uid_t uid) { return cached(0, uid); }

const char *group_name_cached(gid_t gid) { return cached(1, gid); }

void clear_name_cache(void)
{
    if (!g_cache)
        return;
    for (name_table &t : g_cache->table)
        ap_free(t.entries);
    ap_free(g_cache);
    g_cache = nullptr;
}
