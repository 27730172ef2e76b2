/*
 * These functions build, take apart and search singly linked lists of texts held by their caller.
 * The functions that change the list at its head take the address of the head pointer, so an empty
 * list or a change at the front is an ordinary store. Nodes start in new_node and are freed in
 * slist_pop, which slist_free_all repeats until the list is empty. The texts themselves are
 * neither copied nor freed here.
 */
#include "applets/libap/applet_slist.h"

#include <cstring>

#include "applets/libap/applet_xfuncs.h"

namespace {

applet_slist *new_node(char *data)
{
    auto *node = static_cast<applet_slist *>(xmalloc(sizeof(applet_slist)));
    node->next = nullptr;
    node->data = data;
    return node;
}

}  // namespace

applet_slist *slist_push(applet_slist **head, char *data)
{
    // The node is made before the head is touched, so a die in the allocation leaves the list as
    // it was.
    applet_slist *node = new_node(data);
    node->next = *head;
    *head = node;
    return node;
}

applet_slist *slist_append(applet_slist **head, char *data)
{
    applet_slist *node = new_node(data);
    // The walk ends with head at the null link to fill: the caller's own pointer for an empty
    // list, else the last node's next. Each append costs a walk over the whole list.
    while (*head)
        head = &(*head)->next;
    *head = node;
    return node;
}

char *slist_pop(applet_slist **head)
{
    applet_slist *node = *head;
    if (!node)
        return nullptr;
    *head = node->next;
    // The text pointer must be read before the node holding it is freed.
    char *data = node->data;
    ap_free(node);
    return data;
}

void slist_unlink(applet_slist **head, applet_slist *node)
{
    if (!node)
        return;
    // head moves from link to link, so removing the first node needs no special case. The removed
    // node keeps its next pointer.
    for (; *head; head = &(*head)->next) {
        if (*head == node) {
            *head = node->next;
            return;
        }
    }
}

void slist_free_all(applet_slist *head, void (*fn)(void *data))
{
    while (head) {
        // The node is already freed when fn runs, so fn gets the text only. Just the local head
        // advances; the caller's pointer is stale afterwards.
        char *data = slist_pop(&head);
        if (fn)
            fn(data);
    }
}

applet_slist *slist_reverse(applet_slist *head)
{
    // prev is the part already turned round. For a, b, c it is a, then b-a, then c-b-a, which is
    // returned; the caller must store it, since the old head is now the last node.
    applet_slist *prev = nullptr;
    while (head) {
        applet_slist *next = head->next;
        head->next = prev;
        prev = head;
        head = next;
    }
    return prev;
}

applet_slist *slist_find_text(applet_slist *head, const char *text)
{
    // strcmp reads each text up to the match, so a list searched here must not hold null data.
    for (; head; head = head->next)
        if (strcmp(head->data, text) == 0)
            return head;
    return nullptr;
}
