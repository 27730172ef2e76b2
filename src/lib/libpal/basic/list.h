// Intrusive doubly linked list. A list_head sits inside the caller's record,
// serving as node and as head alike; an empty list is a head linked to itself.
// The functions only link and unlink: the caller owns the records. Functions
// that return entries take the node's byte offset in its record (offsetof)
// and give the record's address, or none.
//
// No lock: the holder of a list serialises access.
#pragma once

#include <cstddef>

struct list_head {
    list_head *next;
    list_head *prev;
};

inline void list_init(list_head *h) { h->next = h->prev = h; }

inline int list_empty(const list_head *h) { return h->next == h; }

inline void list_link_between(list_head *n, list_head *prev, list_head *next)
{
    n->prev = prev;
    n->next = next;
    prev->next = n;
    next->prev = n;
}

// n right after h (at the front).
inline void list_add(list_head *h, list_head *n) { list_link_between(n, h, h->next); }

// n right before h (at the end).
inline void list_add_tail(list_head *h, list_head *n) { list_link_between(n, h->prev, h); }

// n right after, or right before, the node p of list h; h is not touched.
inline void list_add_after(list_head *, list_head *p, list_head *n) { list_link_between(n, p, p->next); }
inline void list_add_before(list_head *, list_head *p, list_head *n) { list_link_between(n, p->prev, p); }

// Unlinks n; n's own links keep their old values.
inline void list_del(list_head *n)
{
    n->prev->next = n->next;
    n->next->prev = n->prev;
}

inline void list_del_init(list_head *n)
{
    list_del(n);
    list_init(n);
}

// Unlinks n from h; an empty h is a hard check.
void list_del_from(list_head *h, list_head *n);

// new_node takes the place of old_node in its list.
inline void list_swap(list_head *old_node, list_head *new_node)
{
    list_link_between(new_node, old_node->prev, old_node->next);
}

inline void *list_entry_of(list_head *n, size_t off) { return (char *)n - off; }

// None when n is h itself, else n's entry.
inline void *list_entry_or_null(const list_head *h, list_head *n, size_t off)
{
    return n == h ? nullptr : list_entry_of(n, off);
}

inline void *list_top(const list_head *h, size_t off) { return list_entry_or_null(h, h->next, off); }
inline void *list_tail(const list_head *h, size_t off) { return list_entry_or_null(h, h->prev, off); }

// Unlinks the first node and returns its entry; none when h is empty.
inline void *list_pop(list_head *h, size_t off)
{
    if (list_empty(h))
        return nullptr;
    list_head *n = h->next;
    list_del(n);
    return list_entry_of(n, off);
}

// Moves every node of from to the end of to, in order; from becomes empty.
inline void list_append_list(list_head *to, list_head *from)
{
    if (list_empty(from))
        return;
    list_head *first = from->next, *last = from->prev;
    first->prev = to->prev;
    to->prev->next = first;
    last->next = to;
    to->prev = last;
    list_init(from);
}

// Moves every node of from to the front of to, in order; from becomes empty.
inline void list_prepend_list(list_head *to, list_head *from)
{
    if (list_empty(from))
        return;
    list_head *first = from->next, *last = from->prev;
    last->next = to->next;
    to->next->prev = last;
    first->prev = to;
    to->next = first;
    list_init(from);
}

// Checks that every prev link matches the walk along the next links. Sound:
// h. Broken: none without abort_text; with one, logs the broken node and ends
// the process.
list_head *list_check(list_head *h, const char *abort_text);
// n when list_check of n succeeds, else none.
list_head *list_check_node(list_head *n, const char *abort_text);
