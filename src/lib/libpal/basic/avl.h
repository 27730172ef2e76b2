// Ordered map: a height-balanced binary search tree from pointer-sized keys
// to pointer-sized values, with in-order iteration in either direction.
//
// Nodes come from the tree's slab manager and copied texts (flags AVL_KEY_COPY,
// AVL_VAL_COPY) from its pool manager, so avl_free gives all of them back at
// once. Values of AVL_VAL_FREE and AVL_VAL_DTOR are disposed of when replaced
// or removed, not by avl_free: their holder removes the entries first.
//
// No lock: the holder of a tree serialises access.
#pragma once

#include <cstdint>

#include "libpal/basic/sort.h"
#include "libpal/memory/mem_alloc_mgr.h"

// Flags; for the value AVL_VAL_COPY wins over AVL_VAL_FREE over AVL_VAL_DTOR.
constexpr uint32_t AVL_KEY_COPY = 0x1;    // keys are texts, copied into the pool
constexpr uint32_t AVL_KEY_STR = 0x2;     // keys are texts, held by pointer
constexpr uint32_t AVL_VAL_COPY = 0x100;  // values are texts, copied into the pool
constexpr uint32_t AVL_VAL_FREE = 0x200;  // values are blocks freed with os_free
constexpr uint32_t AVL_VAL_DTOR = 0x400;  // values go to the value destructor

constexpr int AVL_ITER_DEPTH = 100;

using avl_val_free_fn = void (*)(void *value);

struct avl_param {
    uint32_t flags;
    pl_cmp_proc cmp;  // none: strcmp for text keys, else unsigned words
    void *mgr_arg;    // handed on to the managers, which ignore it
    int slab_type;    // MEM_ALLOC_LBUF
    int pool_type;    // MEM_ALLOC_LBUF
    avl_val_free_fn val_free;
};

struct avl_node {
    void *key;  // a text or a word
    void *value;
    avl_node *left;
    avl_node *right;
    int32_t balance;  // height of right minus left: -1, 0 or 1
};

struct avl {
    uint32_t flags;
    pl_cmp_proc cmp;
    avl_val_free_fn val_free;
    mem_alloc_mgr *hslab;  // nodes
    mem_alloc_mgr *hpool;  // copied keys and values
    avl_node *root;
    uint64_t count;
};

// Caller-held; key, value and node are none at the end.
struct avl_iter {
    void *key;
    void *value;
    avl_node *node;
    avl_node *stack[AVL_ITER_DEPTH];
    int depth;
    int dir;  // 0 ascending, 1 descending
};

// A new empty tree (param none: all defaults), or none.
avl *avl_new(const avl_param *param);
void avl_free(avl *t);
// 1 when a node was added; 0 when the value (and key) of an equal key was
// replaced, or when the node or a copy could not be made (tree unchanged).
int avl_insert(avl *t, const void *key, void *value);
void *avl_get(avl *t, const void *key);
avl_node *avl_find(avl *t, const void *key);
uint64_t avl_count(avl *t);
// 1 when the key's node was removed, 0 when it was absent.
int avl_remove(avl *t, const void *key);

void avl_iter_first(avl_iter *it, avl *t, int dir);
void avl_iter_next(avl_iter *it);

// 1 when the balances, the key order and the count are right, else 0.
int avl_check(avl *t);
