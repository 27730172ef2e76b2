// The alias table: command words and the text that replaces them once at the
// start of a command piece, with the ten default aliases and the alias and
// unalias commands.
//
// 39 buckets of singly linked entries; a name occurs once, new names go to
// the end of their bucket's chain and keep their place when redefined. The
// table exists from alias_init to alias_exit (the shell's set-up and
// teardown). Names and values are owned copies; a value returned by
// alias_get belongs to the table. One thread, no locks.
#pragma once

#include "libsh/libsh_ctx.h"

constexpr int ALIAS_BUCKETS = 39;

struct alias_entry {
    alias_entry *next;
    char *name;
    char *value;  // may be empty
};

// The bucket heads while the table exists, else none.
extern alias_entry **alias_table;

// Creates the table with the default aliases; 0.
int alias_init(void);
// Frees every entry and the table; 0.
int alias_exit(void);
// ((b0 << 4) + b0 + ... + bn) mod 39 over the name's unsigned bytes.
unsigned alias_slot(const char *name);
// The link holding the entry of that name, or the empty link at the end of
// its bucket's chain.
alias_entry **alias_find_slot(const char *name);
const char *alias_get(const char *name);
void alias_set(const char *name, const char *value);
void alias_clear(void);

// "%s=%s\n": the name and the value quoted for a POSIX shell.
void libsh_alias_print(libsh_ctx *ctx, const alias_entry *entry);
int libsh_cmd_alias(libsh_ctx *ctx, int argc, char **argv);
int libsh_cmd_unalias(libsh_ctx *ctx, int argc, char **argv);
