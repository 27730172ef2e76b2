// The inode table of applet_copy.h.
#include <cstring>

#include "applets/libap/applet_copy.h"
#include "applets/libap/applet_run.h"
#include "applets/libap/applet_xfuncs.h"

namespace {

constexpr size_t k_buckets = 311;

struct inode_entry {
    uint64_t ino;
    uint64_t dev;
    // New entries go in front, so of two adds with the same key the later name is found.
    inode_entry *next;
    uint8_t is_dir;
    char name[1];  // the rest of the allocation
};

inode_entry **g_buckets;
bool g_hooked;

// Runs when the pool is freed; the entries go with it, so only the pointer is dropped.
void forget(void) { g_buckets = nullptr; }

// Inode 1000 lands in bucket 67 (1000 - 3 * 311). The cut to 32 bits only affects the bucket, as
// find compares the full numbers.
inode_entry **bucket_of(const struct stat *st) { return &g_buckets[uint32_t(st->st_ino) % k_buckets]; }

}  // namespace

const char *inode_table_find(const struct stat *st)
{
    if (!g_buckets)
        return nullptr;
    bool is_dir = S_ISDIR(st->st_mode);
    for (inode_entry *e = *bucket_of(st); e; e = e->next)
        if (e->ino == uint64_t(st->st_ino) && e->dev == uint64_t(st->st_dev) && e->is_dir == is_dir)
            return e->name;
    return nullptr;
}

void inode_table_add(const struct stat *st, const char *name)
{
    if (!g_buckets) {
        g_buckets = static_cast<inode_entry **>(xzalloc(k_buckets * sizeof(inode_entry *)));
        if (!g_hooked)
            g_hooked = libap_pool_on_free(forget) == 0;
    }
    // An entry without a name yields "", which callers can tell from the null of a missing entry.
    if (!name)
        name = "";
    size_t n = strlen(name);
    // name[1] already provides the byte for the NUL.
    auto *e = static_cast<inode_entry *>(xmalloc(sizeof(inode_entry) + n));
    e->ino = uint64_t(st->st_ino);
    e->dev = uint64_t(st->st_dev);
    e->is_dir = S_ISDIR(st->st_mode);
    memcpy(e->name, name, n + 1);
    inode_entry **head = bucket_of(st);
    e->next = *head;
    *head = e;
}

void inode_table_reset(void)
{
    if (!g_buckets)
        return;
    for (size_t i = 0; i < k_buckets; i++) {
        for (inode_entry *e = g_buckets[i]; e;) {
            // Read before the entry that holds it is freed.
            inode_entry *next = e->next;
            ap_free(e);
            e = next;
        }
    }
    ap_free(g_buckets);
    g_buckets = nullptr;
}
