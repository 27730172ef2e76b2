// Singly linked lists of texts: list-valued options fill them, applets keep
// names in them. Nodes come from the applet pool; the texts are not copied
// (an option list points into argv). An allocation failure is the
// out-of-memory die.
#pragma once

struct applet_slist {
    applet_slist *next;
    char *data;
};

applet_slist *slist_push(applet_slist **head, char *data);
// At the end, so that lists keep the order of the command line.
applet_slist *slist_append(applet_slist **head, char *data);
// Unlinks and frees the first node; its data, or none for an empty list.
char *slist_pop(applet_slist **head);
// Unlinks node when present, without freeing it.
void slist_unlink(applet_slist **head, applet_slist *node);
void slist_free_all(applet_slist *head, void (*fn)(void *data));
applet_slist *slist_reverse(applet_slist *head);
applet_slist *slist_find_text(applet_slist *head, const char *text);
