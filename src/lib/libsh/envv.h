// The shell's private environment: NAME=VALUE texts copied from the process
// environment at the shell's set-up, changed by NAME=VALUE command pieces
// and by cd (OLDPWD). The process environment is never changed through it.
//
// An array of owned texts ending with none, in the process environment's
// order and then in the order of first assignment; a name matches the first
// entry that begins with it and '='. It is none before init_envv and after
// free_envv. Values returned by envv_get belong to the array and stay valid
// until its next change. One thread, no locks.
#pragma once

constexpr int ENVV_PART_MAX = 255;  // longest name or value of an assignment

extern char **envv;

// Copies env (ending with none); nothing when env is none. A copy that fails
// is logged and ends the copying, the entries so far kept.
void init_envv(char *const *env);
void free_envv(void);
// The number of entries.
int envv_count(void);
// The index of the first matching entry, or the number of entries.
int envv_find(const char *name);
// The text after the first '=' of the matching entry, or none.
const char *envv_get(const char *name);
// Replaces the matching entry in place or appends NAME=VALUE (NAME= for a
// none value); 0, or -1 when memory is short.
int envv_set(const char *name, const char *value);
// Removes the matching entry, the later ones moving up in order; 1 when one
// was removed, 0 when none matched.
int envv_del(const char *name);
// 0 when the whole text is NAME=VALUE (1 to 255 bytes each, no blank or tab
// in the name, no second '=') and has been stored (a failure to store it is
// logged); -1 otherwise, nothing changed.
int envv_parse_assign(const char *text);
