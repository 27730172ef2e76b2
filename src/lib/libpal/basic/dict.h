// Text-keyed hash table with open addressing: MurmurHash2 keys, probing with
// a perturbation, deletion by marking slots, growth by powers of two and a
// walk in slot order.
//
// Ownership follows the flags: with DICT_KEY_COPY the table keeps its own
// copies of the keys; with DICT_VAL_TEXT values are texts the table copies;
// with DICT_VAL_OWNED values are blocks the table frees with os_free. Without
// them the caller keeps keys and values alive while they are in the table.
//
// No lock: the holder of a table serialises access.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr uint32_t DICT_KEY_COPY = 0x1;
constexpr uint32_t DICT_VAL_TEXT = 0x100;
constexpr uint32_t DICT_VAL_OWNED = 0x200;

struct dict_slot {
    const char *key;  // none: never used; dict_deleted_key(): deleted
    void *value;
    uint32_t hash;
};

struct dict {
    uint32_t flags;
    uint32_t fill;  // slots in use or marked deleted since the last resize
    uint32_t used;  // live keys
    uint32_t size;  // slots, a power of two
    dict_slot *slots;
};

// One node of the list from dict_get_key_list; node and key are freed with
// os_free.
struct dict_key_node {
    char *key;
    dict_key_node *next;
};

inline const char *dict_deleted_key(void) { return reinterpret_cast<const char *>(~uintptr_t(0)); }

// MurmurHash2 with the seed 0x0badcafe over the key without its NUL.
uint32_t dict_key_hash(const char *key);

// A new empty table of 8 slots, or none.
dict *dict_init(uint32_t flags);
// Frees what the table owns, the slots and the table.
void dict_exit(dict *d);
// Inserts or replaces; 0, or -1 on failure.
int dict_set(dict *d, const char *key, const void *value);
// The key's value; def when it is absent or d or key is none.
void *dict_get(const dict *d, const char *key, void *def);
// 0, or -1 when the key is absent.
int dict_del(dict *d, const char *key);
uint32_t dict_count(const dict *d);
// From slot index on, the next live key and value; returns the index to pass
// next, or -1 at the end (both outs none).
int dict_next(const dict *d, int index, const char **key, void **value);
// "[rank=%d] %s: %s\n" for each live key in slot order.
void dict_dump(const dict *d, FILE *fp);
// Copies of all keys in slot order into *out (none when empty); returns -1,
// the end mark of the walk.
int dict_get_key_list(const dict *d, dict_key_node **out);
