/*
 * Keeps a map from text to pointer in a single slot array, found by hash and open addressing.
 * Setting, getting and deleting go through lookup, which returns either the key's own slot or one
 * where the key could go, so callers test is_live before treating the result as a hit. Deletion
 * leaves a mark instead of emptying the slot, because an empty slot ends a probe sequence; resize
 * later drops the marks. An insert may rebuild the array, so slot pointers and walk positions
 * taken before it may no longer hold.
 */
#include "libpal/basic/dict.h"

#include <cstring>

#include "libpal/env/log2_entry.h"
#include "libpal/env/malloc.h"
#include "libpal/env/pl_check.h"

namespace {

constexpr uint32_t k_initial_size = 8;
// The largest power of two that the 32-bit size field can hold.
constexpr uint32_t k_max_size = 1u << 31;
constexpr uint32_t k_large_size = 64001;  // from here on the table grows to 2 x used
constexpr uint32_t k_hash_seed = 0x0badcafe;

bool is_live(const dict_slot *s) { return s->key && s->key != dict_deleted_key(); }

// The slot of key: its own, else the first deleted one seen, else the never
// used one that ends the probes; none when the probes run out on a table
// with neither.
dict_slot *lookup(dict_slot *slots, uint32_t size, const char *key, uint32_t hash)
{
    // The size is a power of two, so the mask acts as a modulo: hash 45 in a table of 8 starts at
    // slot 5.
    const size_t mask = size - 1;
    size_t i = hash & mask;
    dict_slot *free_slot = nullptr;
    dict_slot *s = &slots[i];
    if (!s->key || s->key == key)
        return s;
    if (s->key == dict_deleted_key())
        free_slot = s;
    else if (s->hash == hash && strcmp(s->key, key) == 0)
        return s;

    // The higher hash bits steer the next probes: hash 45 goes from slot 5 to (25 + 45 + 1) & 7 =
    // 7. After seven shifts perturb is 0, and 5 * i + 1 alone then cycles through all slots. The
    // earlier steps may revisit slots, so a small table can use up its probes without meeting a
    // free one.
    uint32_t perturb = hash;
    for (uint32_t n = 0; n < size; n++, perturb >>= 5) {
        i = (5 * i + perturb + 1) & mask;
        s = &slots[i];
        if (!s->key)
            return free_slot ? free_slot : s;
        if (s->key == key)
            return s;
        // The mark is tested before strcmp because it is not an address that can be read. The
        // search goes on past it, since the key may sit further along.
        if (s->key == dict_deleted_key()) {
            if (!free_slot)
                free_slot = s;
        } else if (s->hash == hash && strcmp(s->key, key) == 0) {
            return s;
        }
    }
    return free_slot;
}

// Rebuilds the slots, without deleted marks, at the size that fits used.
int resize(dict *d)
{
    // Size only grows, and only while it is not above want. With 6 live keys in 8 slots want is
    // 24, so the table goes to 32; with 1 live key want is 4 and the table is rebuilt at 8, just
    // to shed deleted marks.
    const uint64_t want = (uint64_t)d->used * (d->size >= k_large_size ? 2 : 4);
    uint64_t size = d->size;
    while (size <= want)
        size *= 2;
    if (size > k_max_size)
        return -1;
    dict_slot *slots = (dict_slot *)os_calloc((size_t)size, sizeof(dict_slot));
    if (!slots)
        return -1;
    uint32_t moved = 0;
    for (uint32_t i = 0; i < d->size; i++) {
        const dict_slot *old = &d->slots[i];
        if (!is_live(old))
            continue;
        // The stored hash is reused, so no key is hashed again. The old array stays in place until
        // all entries have moved, which lets a failure here leave the table unchanged.
        dict_slot *s = lookup(slots, (uint32_t)size, old->key, old->hash);
        if (!s) {
            os_free(slots);
            return -1;
        }
        *s = *old;
        moved++;
    }
    os_free(d->slots);
    d->slots = slots;
    d->size = (uint32_t)size;
    d->fill = d->used = moved;
    return 0;
}

void release_key(const dict *d, dict_slot *s)
{
    if (d->flags & DICT_KEY_COPY)
        os_free(const_cast<char *>(s->key));
}

void release_value(const dict *d, dict_slot *s)
{
    if (d->flags & (DICT_VAL_TEXT | DICT_VAL_OWNED))
        os_free(s->value);
    s->value = nullptr;
}

// Stores value in s as the flags say; on a failed copy s holds none and -1.
int store_value(const dict *d, dict_slot *s, const void *value)
{
    if (d->flags & DICT_VAL_TEXT) {
        char *copy = nullptr;
        // The copy is made before the old value is released, so a caller may pass the text that
        // the table already holds for this key.
        if (value && !(copy = os_strdup((const char *)value))) {
            release_value(d, s);
            return -1;
        }
        release_value(d, s);
        s->value = copy;
    } else {
        // Setting the same owned block again must not free it, as the slot goes on pointing to it.
        if ((d->flags & DICT_VAL_OWNED) && s->value != value)
            os_free(s->value);
        s->value = const_cast<void *>(value);
    }
    return 0;
}

}  // namespace

uint32_t dict_key_hash(const char *key)
{
    constexpr uint32_t m = 0x5bd1e995;
    size_t len = strlen(key);
    if (len == 0)
        return 0;
    const unsigned char *p = (const unsigned char *)key;
    uint32_t h = k_hash_seed ^ (uint32_t)len;
    // Whole 4-byte blocks are mixed first and the remaining 0 to 3 bytes after them: a 5-byte key
    // gives one block and one tail byte. The blocks are read in the machine's byte order, so
    // hashes can differ between platforms.
    for (; len >= 4; p += 4, len -= 4) {
        uint32_t k;
        memcpy(&k, p, sizeof k);
        k *= m;
        k ^= k >> 24;
        k *= m;
        h = h * m ^ k;
    }
    switch (len) {
    case 3:
        h ^= (uint32_t)p[2] << 16;
        [[fallthrough]];
    case 2:
        h ^= (uint32_t)p[1] << 8;
        [[fallthrough]];
    case 1:
        h ^= p[0];
        h *= m;
    }
    // The final shifts carry high bits down, which matters because lookup takes its first slot
    // from the low bits.
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}

dict *dict_init(uint32_t flags)
{
    dict *d = (dict *)os_zalloc(sizeof(dict));
    if (!d)
        return nullptr;
    d->slots = (dict_slot *)os_calloc(k_initial_size, sizeof(dict_slot));
    if (!d->slots) {
        os_free(d);
        return nullptr;
    }
    d->flags = flags;
    d->size = k_initial_size;
    return d;
}

void dict_exit(dict *d)
{
    PL_ASSERT("pal", d != nullptr, "d!=NULL");
    for (uint32_t i = 0; i < d->size; i++) {
        dict_slot *s = &d->slots[i];
        // Deleted slots are skipped because dict_del has already released their key and value, and
        // the mark itself must not reach os_free.
        if (!is_live(s))
            continue;
        release_key(d, s);
        release_value(d, s);
    }
    os_free(d->slots);
    os_free(d);
}

int dict_set(dict *d, const char *key, const void *value)
{
    PL_ASSERT("pal", d != nullptr, "d!=NULL");
    PL_ASSERT("pal", key != nullptr, "key!=NULL");
    const uint32_t hash = dict_key_hash(key);
    dict_slot *s = lookup(d->slots, d->size, key, hash);
    if (!s) {
        LOG2(LOG2_DBG, "pal", "dict_lookup failed resize retry...");
        // The second lookup is required because resize replaces the slot array.
        if (resize(d) != 0 || !(s = lookup(d->slots, d->size, key, hash)))
            return -1;
    }

    // Remembers whether the slot was never used or deleted, so that a failed insert can restore
    // that state and keep probe sequences intact.
    const char *was = s->key;
    const bool added = !is_live(s);
    if (added) {
        const char *k = key;
        if ((d->flags & DICT_KEY_COPY) && !(k = os_strdup(key)))
            return -1;
        s->key = k;
        s->hash = hash;
        s->value = nullptr;
    }
    if (store_value(d, s, value) != 0) {
        if (added) {
            release_key(d, s);
            s->key = was;
        }
        return -1;
    }
    // Replacing a value keeps the key pointer stored first. Without DICT_KEY_COPY it is that
    // earlier text which must stay alive, not the one passed now.
    if (!added)
        return 0;
    d->used++;
    d->fill++;
    // Rebuilds once fill reaches two thirds of the slots: in a new table of 8 the sixth key does
    // it, as 18 >= 16 while 15 is not.
    if ((uint64_t)d->fill * 3 >= (uint64_t)d->size * 2 && resize(d) != 0)
        return -1;
    return 0;
}

void *dict_get(const dict *d, const char *key, void *def)
{
    if (!d || !key)
        return def;
    const dict_slot *s = lookup(d->slots, d->size, key, dict_key_hash(key));
    return s && is_live(s) ? s->value : def;
}

int dict_del(dict *d, const char *key)
{
    PL_ASSERT("pal", d != nullptr, "d!=NULL");
    PL_ASSERT("pal", key != nullptr, "key!=NULL");
    dict_slot *s = lookup(d->slots, d->size, key, dict_key_hash(key));
    if (!s || !is_live(s))
        return -1;
    release_key(d, s);
    release_value(d, s);
    // Only used drops; fill still counts the marked slot, because it keeps lengthening probes
    // until the next resize.
    s->key = dict_deleted_key();
    d->used--;
    return 0;
}

uint32_t dict_count(const dict *d) { return d ? d->used : 0; }

int dict_next(const dict *d, int index, const char **key, void **value)
{
    if (!d || !key || !value || index < 0)
        return -1;
    for (uint32_t i = (uint32_t)index; i < d->size; i++) {
        const dict_slot *s = &d->slots[i];
        if (is_live(s)) {
            *key = s->key;
            *value = s->value;
            // One past the slot found, so passing it back continues the walk without repeating a
            // key; a walk starts at 0.
            return (int)i + 1;
        }
    }
    *key = nullptr;
    *value = nullptr;
    return -1;
}

void dict_dump(const dict *d, FILE *fp)
{
    if (!d || !fp)
        return;
    const char *key;
    void *value;
    // Values are printed as texts, so the table must hold texts or nulls. The rank is the slot
    // index plus one, as dict_next has already advanced i.
    for (int i = 0; (i = dict_next(d, i, &key, &value)) != -1;)
        fprintf(fp, "[rank=%d] %s: %s\n", i, key, value ? (const char *)value : "UNDEF");
}

int dict_get_key_list(const dict *d, dict_key_node **out)
{
    PL_ASSERT("pal", d != nullptr, "d!=NULL");
    if (!out)
        return -1;
    *out = nullptr;
    // Appending through the address of the last link keeps slot order and needs no special case
    // for the first node.
    dict_key_node **tail = out;
    const char *key;
    void *value;
    int i = 0;
    while ((i = dict_next(d, i, &key, &value)) != -1) {
        dict_key_node *node = (dict_key_node *)os_malloc(sizeof(dict_key_node));
        char *copy = node ? os_strdup(key) : nullptr;
        if (!copy) {
            os_free(node);
            for (dict_key_node *n = *out, *next; n; n = next) {
                next = n->next;
                os_free(n->key);
                os_free(n);
            }
            *out = nullptr;
            return -1;
        }
        node->key = copy;
        node->next = nullptr;
        *tail = node;
        tail = &node->next;
    }
    return i;
}
