#include "libpal/env/tid_name.h"

#include <atomic>

#include "libpal/basic/avl.h"
#include "libpal/env/mutex.h"
#include "libpal/env/os_proc.h"
#include "libpal/env/pl_check.h"
#include "libpal/hash/crc.h"
#include "libpal/string/str_safe.h"

namespace {

constexpr int k_not_created = 0;
constexpr int k_failed = 1;
constexpr int k_ready = 2;
constexpr size_t k_name_size = 64;

std::atomic<int> g_state{k_not_created};
// Static, so that a thread that ends after os_thread_name_exit still finds a
// live mutex (and no tree).
mutex g_lock = PTHREAD_MUTEX_INITIALIZER;
avl *g_tree;  // guarded by g_lock
// Set while this thread holds g_lock: a line it logs meanwhile shows the bare
// id instead of asking for the lock again.
thread_local bool t_locked;

class registry_lock {
public:
    // The flag covers the whole time the lock is taken, its edges included.
    registry_lock()
    {
        t_locked = true;
        mutex_lock(&g_lock);
    }
    ~registry_lock()
    {
        mutex_unlock(&g_lock);
        t_locked = false;
    }
    registry_lock(const registry_lock &) = delete;
    registry_lock &operator=(const registry_lock &) = delete;
};

void *key_of(uint32_t tid) { return reinterpret_cast<void *>(static_cast<uintptr_t>(tid)); }

void put_be(uint8_t *out, uint64_t v, int n)
{
    for (int i = n - 1; i >= 0; i--, v >>= 8)
        out[i] = static_cast<uint8_t>(v);
}

}  // namespace

uint16_t os_thread_name_tag(const os_time *t)
{
    uint8_t bytes[16] = {};
    put_be(bytes, static_cast<uint64_t>(t->sec), 8);
    put_be(bytes + 8, t->nsec, 4);
    return crc16(bytes, sizeof bytes, 0);
}

int os_thread_name_init(void)
{
    int state = g_state.load();
    if (state != k_not_created)
        return state == k_ready ? 0 : -1;
    // Made outside the lock: avl_new may log. Of threads racing here the first
    // to take the lock installs its tree, the others drop theirs.
    const avl_param param{AVL_VAL_COPY, nullptr, nullptr, MEM_ALLOC_LBUF, MEM_ALLOC_LBUF, nullptr};
    avl *made = avl_new(&param);
    avl *spare = made;
    bool installed = false;
    {
        registry_lock lock;
        if (g_state.load() == k_not_created) {
            g_tree = made;
            spare = nullptr;
            installed = true;
            g_state = made ? k_ready : k_failed;
        }
    }
    avl_free(spare);
    if (installed && !made)
        LOG2(LOG2_ERR, "pal", "avl_new filed\n");
    return g_state.load() == k_ready ? 0 : -1;
}

void os_thread_name_exit(void)
{
    if (g_state.load() == k_not_created)
        return;
    avl *tree;
    {
        registry_lock lock;
        tree = g_tree;
        g_tree = nullptr;
        g_state = k_not_created;
    }
    avl_free(tree);
}

int os_thread_name_set(const char *name)
{
    PL_CHECK("pal", name != nullptr, "name != NULL", -1);
    uint32_t tid = os_thread_tid();
    if (os_thread_name_init() < 0)
        return -1;
    os_time now;
    os_time_get(&now);
    char stored[k_name_size];
    str_sprintf_s(stored, sizeof stored, "%s_%04x", name, os_thread_name_tag(&now));
    registry_lock lock;
    if (!g_tree)
        return -1;
    avl_insert(g_tree, key_of(tid), stored);
    return 0;
}

char *os_thread_name_get(char *buf, size_t size)
{
    if (!buf || !size)
        return buf;
    unsigned long long tid = os_thread_tid();
    char name[k_name_size];
    bool found = false;
    if (!t_locked && os_thread_name_init() == 0) {
        registry_lock lock;
        const char *stored = g_tree ? static_cast<const char *>(avl_get(g_tree, key_of(tid))) : nullptr;
        if (stored) {
            str_safecopy2(name, sizeof name, stored);
            found = true;
        }
    }
    if (found)
        str_sprintf_s(buf, size, "%s_%llu", name, tid);
    else
        str_sprintf_s(buf, size, "%llu", tid);
    return buf;
}

int os_thread_name_del(void)
{
    uint32_t tid = os_thread_tid();
    registry_lock lock;
    if (g_tree)
        avl_remove(g_tree, key_of(tid));
    return 0;
}

int os_thread_name_locked(void) { return t_locked; }
