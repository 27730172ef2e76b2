/*
 * Keeps an ordered map as an AVL tree whose nodes store the height difference of their sides.
 * Insertion and removal recurse down to the key and, on the way back, report whether the subtree's
 * height changed, so that rebalance runs only where it did. A direction of -1 or +1 stands for
 * left or right throughout, which lets one piece of code serve both mirror images. Comparison
 * results, balances and the child function share this convention. Iteration uses a stack held by
 * the caller instead of parent links.
 */
#include "libpal/basic/avl.h"

#include "libpal/basic/cmp.h"
#include "libpal/env/malloc.h"
#include "libpal/env/pl_check.h"

namespace {

// The child on side d: -1 left, +1 right.
avl_node *&child(avl_node *n, int d) { return d < 0 ? n->left : n->right; }

// Results must be exactly -1, 0 or 1, because they are used as a direction and compared with
// balances; strcmp may return other values.
int sign(int v) { return (v > 0) - (v < 0); }

int compare(const avl *t, const void *a, const void *b) { return sign(t->cmp(a, b)); }

// Either flag is enough to make a null key unusable, while in a tree of word keys null is an
// ordinary key.
bool text_keys(const avl *t) { return t->flags & (AVL_KEY_COPY | AVL_KEY_STR); }

// A text key that is none cannot be compared.
bool key_usable(const avl *t, const void *key) { return t && (key || !text_keys(t)); }

void dispose_value(avl *t, void *value)
{
    if (t->flags & AVL_VAL_COPY)
        mem_pool_mgr_free(t->hpool, value);
    else if (t->flags & AVL_VAL_FREE)
        os_free(value);
    else if ((t->flags & AVL_VAL_DTOR) && t->val_free && value)
        t->val_free(value);
}

// The stored forms of a key and a value: pooled copies where the flags ask
// for them. False when a copy can't be made; then nothing is kept.
bool stored_forms(avl *t, const void *key, void *value, void **skey, void **svalue)
{
    *skey = const_cast<void *>(key);
    *svalue = value;
    if (t->flags & AVL_KEY_COPY) {
        *skey = mem_pool_mgr_strdup(t->hpool, static_cast<const char *>(key));
        if (!*skey)
            return false;
    }
    if ((t->flags & AVL_VAL_COPY) && value) {
        *svalue = mem_pool_mgr_strdup(t->hpool, static_cast<const char *>(value));
        if (!*svalue) {
            // The key's copy is given back, otherwise it would stay in the pool with no node
            // pointing to it.
            if (t->flags & AVL_KEY_COPY)
                mem_pool_mgr_free(t->hpool, *skey);
            return false;
        }
    }
    return true;
}

// Rebalances *pp towards side d after its d side grew (or its other side
// shrank); gives the new balance of the subtree's root.
int rebalance(avl_node **pp, int d)
{
    avl_node *n = *pp;
    // No rotation is needed unless n already leans towards d: a balance of -d becomes 0, and 0
    // becomes d.
    if (n->balance != d) {
        n->balance += d;
        return n->balance;
    }
    avl_node *c = child(n, d);
    // Single rotation: c moves up and n goes down on its other side. With d = 1 and c at 1 both
    // end at 0 and the subtree is one level lower. With c at 0, which only a removal brings about,
    // c ends at -1 and n at 1, and the height stays.
    if (c->balance != -d) {
        int cb = c->balance;
        child(n, d) = child(c, -d);
        child(c, -d) = n;
        c->balance = cb - d;
        n->balance = d - cb;
        *pp = c;
        return c->balance;
    }
    // Double rotation, for a c that leans the other way: its inner child g becomes the root and
    // its two subtrees go to n and c. With d = 1 and g at 1, n got the shorter one and ends at -1,
    // c at 0.
    avl_node *g = child(c, -d);
    child(n, d) = child(g, -d);
    child(c, -d) = child(g, d);
    child(g, -d) = n;
    child(g, d) = c;
    n->balance = g->balance == d ? -d : 0;
    c->balance = g->balance == -d ? d : 0;
    g->balance = 0;
    *pp = g;
    return 0;
}

struct insert_op {
    avl *t;
    const void *key;
    void *value;
};

// 1 added, 0 replaced, -1 failed; *grew when the subtree got taller.
int mk_node(const insert_op &op, avl_node **pp, bool *grew)
{
    avl *t = op.t;
    avl_node *n = *pp;
    *grew = false;
    if (!n) {
        n = static_cast<avl_node *>(mem_slab_mgr_alloc(t->hslab));
        void *skey, *svalue;
        if (n && !stored_forms(t, op.key, op.value, &skey, &svalue)) {
            mem_slab_mgr_free(t->hslab, n);
            n = nullptr;
        }
        PL_CHECK("pal", n != nullptr, "node != NULL", -1);
        *n = avl_node{skey, svalue, nullptr, nullptr, 0};
        *pp = n;
        t->count++;
        *grew = true;
        return 1;
    }
    int c = compare(t, op.key, n->key);
    if (c == 0) {
        void *skey, *svalue;
        // The new copies are made before the old ones are freed, so a failure leaves the entry
        // whole and the caller may pass in the stored texts themselves.
        PL_CHECK("pal", stored_forms(t, op.key, op.value, &skey, &svalue), "node != NULL", -1);
        if (t->flags & AVL_KEY_COPY)
            mem_pool_mgr_free(t->hpool, n->key);
        // Storing the same pointer again must not dispose of it. In a copying tree the new value
        // is a separate copy, so the old one goes in any case.
        if (n->value != op.value || (t->flags & AVL_VAL_COPY))
            dispose_value(t, n->value);
        n->key = skey;
        n->value = svalue;
        return 0;
    }
    bool sub_grew;
    int r = mk_node(op, &child(n, c), &sub_grew);
    // A balance of 0 means the new node filled up the shorter side or a rotation absorbed it, so
    // the levels above need no change.
    if (sub_grew)
        *grew = rebalance(pp, c) != 0;
    return r;
}

// Unlinks the node farthest towards side d of the subtree *pp.
avl_node *unlink_extreme(avl_node **pp, int d, bool *shrank)
{
    avl_node *n = *pp;
    if (!child(n, d)) {
        *pp = child(n, -d);
        *shrank = true;
        return n;
    }
    avl_node *r = unlink_extreme(&child(n, d), d, shrank);
    // Losing a level on side d is a lean towards -d; the subtree is lower only if that leaves it
    // at 0.
    if (*shrank)
        *shrank = rebalance(pp, -d) == 0;
    return r;
}

int remove_at(avl *t, avl_node **pp, const void *key, bool *shrank)
{
    avl_node *n = *pp;
    *shrank = false;
    if (!n)
        return 0;
    int c = compare(t, key, n->key);
    if (c != 0) {
        bool sub_shrank;
        int r = remove_at(t, &child(n, c), key, &sub_shrank);
        if (sub_shrank)
            *shrank = rebalance(pp, -c) == 0;
        return r;
    }
    if (t->flags & AVL_KEY_COPY)
        mem_pool_mgr_free(t->hpool, n->key);
    dispose_value(t, n->value);
    t->count--;
    if (!n->left || !n->right) {
        *pp = n->left ? n->left : n->right;
        *shrank = true;
    } else {
        // The replacement comes from the taller side, the left one on a tie.
        int d = n->balance == 1 ? 1 : -1;
        bool side_shrank;
        // Unlinking goes through n's own link, so n's children are already right when copied
        // below, even if the replacement was n's direct child.
        avl_node *rep = unlink_extreme(&child(n, d), -d, &side_shrank);
        rep->left = n->left;
        rep->right = n->right;
        rep->balance = n->balance;
        if (side_shrank) {
            // The node came from the taller side, or from the left of an even node, so the balance
            // stays within -1 to 1 and no rotation is needed: 1 becomes 0, and 0 becomes 1.
            rep->balance -= d;
            *shrank = rep->balance == 0;
        }
        *pp = rep;
    }
    mem_slab_mgr_free(t->hslab, n);
    return 1;
}

// The subtree's height, or -1 when it breaks a balance rule.
int checked_height(avl_node *n)
{
    if (!n)
        return 0;
    int l = checked_height(n->left);
    int r = checked_height(n->right);
    if (l < 0 || r < 0 || n->balance != r - l || n->balance < -1 || n->balance > 1)
        return -1;
    return (l > r ? l : r) + 1;
}

void iter_descend(avl_iter *it, avl_node *n)
{
    int d = it->dir ? 1 : -1;
    // The stack holds nodes still to be visited. The depth limit isn't reached by a balanced tree,
    // as 100 levels would need more than 10^20 nodes.
    for (; n && it->depth < AVL_ITER_DEPTH; n = child(n, d))
        it->stack[it->depth++] = n;
}

void iter_pop(avl_iter *it)
{
    avl_node *n = it->depth ? it->stack[--it->depth] : nullptr;
    it->node = n;
    it->key = n ? n->key : nullptr;
    it->value = n ? n->value : nullptr;
}

}  // namespace

avl *avl_new(const avl_param *param)
{
    const avl_param defaults{};
    const avl_param &p = param ? *param : defaults;
    avl *t = static_cast<avl *>(os_zalloc(sizeof(avl)));
    PL_CHECK("pal", t != nullptr, "avl != NULL", nullptr);
    t->flags = p.flags;
    t->cmp = p.cmp ? p.cmp : text_keys(t) ? cmp_str : cmp_ptr;
    t->val_free = p.val_free;
    t->hslab = mem_slab_mgr_init(p.slab_type, sizeof(avl_node));
    t->hpool = t->hslab ? mem_pool_mgr_init(p.pool_type) : nullptr;
    if (!t->hslab || !t->hpool) {
        const char *what = t->hslab ? "avl->hpool != NULL" : "avl->hslab != NULL";
        mem_slab_mgr_exit(t->hslab);
        os_free(t);
        PL_ASSERT_LOG("pal", what);
        pl_dump_stack();
        return nullptr;
    }
    return t;
}

void avl_free(avl *t)
{
    if (!t)
        return;
    // Nodes and copies go with their managers, without a walk over the tree.
    mem_slab_mgr_exit(t->hslab);
    mem_pool_mgr_exit(t->hpool);
    os_free(t);
}

int avl_insert(avl *t, const void *key, void *value)
{
    PL_CHECK("pal", key_usable(t, key), "key != NULL", 0);
    bool grew;
    int r = mk_node(insert_op{t, key, value}, &t->root, &grew);
    return r > 0 ? 1 : 0;
}

avl_node *avl_find(avl *t, const void *key)
{
    if (!key_usable(t, key))
        return nullptr;
    avl_node *n = t->root;
    while (n) {
        int c = compare(t, key, n->key);
        if (c == 0)
            return n;
        n = child(n, c);
    }
    return nullptr;
}

void *avl_get(avl *t, const void *key)
{
    avl_node *n = avl_find(t, key);
    return n ? n->value : nullptr;
}

uint64_t avl_count(avl *t) { return t ? t->count : 0; }

int avl_remove(avl *t, const void *key)
{
    if (!key_usable(t, key))
        return 0;
    bool shrank;
    return remove_at(t, &t->root, key, &shrank);
}

void avl_iter_first(avl_iter *it, avl *t, int dir)
{
    it->depth = 0;
    it->dir = dir ? 1 : 0;
    iter_descend(it, t ? t->root : nullptr);
    iter_pop(it);
}

void avl_iter_next(avl_iter *it)
{
    if (!it->node)
        return;
    // The node's far side comes next, then the nodes waiting on the stack. For 2 with children 1
    // and 3, ascending, the first call stacks 2 and 1 and takes 1; the next takes 2, and then 3 is
    // stacked and taken. As the stack holds plain node pointers, no key may be added or removed
    // between calls.
    iter_descend(it, child(it->node, it->dir ? -1 : 1));
    iter_pop(it);
}

int avl_check(avl *t)
{
    if (!t || checked_height(t->root) < 0)
        return 0;
    avl_iter it;
    uint64_t seen = 0;
    const void *prev = nullptr;
    for (avl_iter_first(&it, t, 0); it.node; avl_iter_next(&it), seen++) {
        // seen tells whether prev is set, since null can be a real key. Equal neighbours fail too.
        if (seen && compare(t, prev, it.key) >= 0)
            return 0;
        prev = it.key;
    }
    return seen == t->count;
}
