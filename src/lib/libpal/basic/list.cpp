/*
 * Checks doubly linked circular lists by walking the next links and comparing each prev link with
 * the node just left.
 */
#include "libpal/basic/list.h"

#include "libpal/env/log2_entry.h"
#include "libpal/env/pl_check.h"

void list_del_from(list_head *h, list_head *n)
{
    PL_ASSERT("pal", !list_empty(h), "!list_empty(h)");
    list_del(n);
}

namespace {

// Gives null if no abort_text was passed; otherwise it logs the node and ends in pl_assert_abort.
list_head *corrupt(list_head *h, list_head *node, unsigned pos, const char *abort_text)
{
    if (!abort_text)
        return nullptr;
    log2_printf(nullptr, LOG2_ERR, "pal", __FILE__, __LINE__, "corrupt", "%s: prev corrupt in node %p (%u) of %p\n",
                abort_text, (void *)node, pos, (void *)h);
    pl_assert_abort();
}

}  // namespace

list_head *list_check(list_head *h, const char *abort_text)
{
    list_head *prev = h;
    unsigned pos = 1;
    for (list_head *n = h->next; n != h; prev = n, n = n->next, pos++)
        if (n->prev != prev)
            return corrupt(h, n, pos, abort_text);
    // The head's own prev must name the last node; position 0 reports the head.
    if (h->prev != prev)
        return corrupt(h, h, 0, abort_text);
    return h;
}

list_head *list_check_node(list_head *n, const char *abort_text) { return list_check(n, abort_text); }
