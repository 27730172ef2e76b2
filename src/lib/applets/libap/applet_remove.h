// Removing files and trees (rm, and mv when a target must go) and walking
// trees (find, grep -r).
//
// Both go down a tree through descriptors: each directory is opened without
// following a link, checked against the status it was examined with, and
// its entries are examined and removed relative to it, so that a directory
// swapped for a link meanwhile never leads outside the tree. Neither enters
// a directory it is already inside of, or one above its starting path (a
// followed link or a bind mount leading back up): that is reported as a
// file system loop and counts as a failure. Paths handed to callbacks and
// messages are the joined texts. Failures are reported and the walk goes
// on; only the result tells. No state, no locks.
#pragma once

#include <sys/stat.h>

#include <cstdint>

// Flags of applet_remove_path.
constexpr uint32_t REMOVE_RECURSE = 0x4;
constexpr uint32_t REMOVE_FORCE = 0x8;         // missing is no error, no write-protection question
constexpr uint32_t REMOVE_INTERACTIVE = 0x10;  // ask before each removal
constexpr uint32_t REMOVE_VERBOSE = 0x2000;    // name each removed entry on kx_stdout

// 0, or -1 when some entry was not removed (a declined question counts as
// success).
int applet_remove_path(const char *path, uint32_t flags);

// Flags of applet_walk_tree.
constexpr uint32_t WALK_RECURSE = 0x1;
constexpr uint32_t WALK_FOLLOW = 0x2;       // follow links everywhere
constexpr uint32_t WALK_FOLLOW_TOP = 0x4;   // follow a link given as the starting path
constexpr uint32_t WALK_DEPTH_FIRST = 0x8;  // a directory after its entries
constexpr uint32_t WALK_QUIET = 0x10;
constexpr uint32_t WALK_DANGLING = 0x20;    // a dangling link goes to the file callback
// Entries below the starting path that are no directories (and no links to
// follow) come to the file callback with only the type in st_mode when the
// directory tells it; walk_stat takes the rest of their status.
constexpr uint32_t WALK_TYPE_ONLY = 0x40;

struct walk_state;
// 0 failure; 2 (a directory before its entries) do not descend; else go on.
using walk_fn = int (*)(walk_state *state, const char *path, struct stat *st);

struct walk_state {
    uint32_t flags;
    int32_t depth;  // 0 for the starting path
    void *user;
    walk_fn file_fn;
    walk_fn dir_fn;
    int stat_at;            // with stat_name: the entry whose status is not taken yet
    const char *stat_name;  // none: st is complete
};

constexpr int WALK_SKIP = 2;

int walk_accept_all(walk_state *state, const char *path, struct stat *st);
// Inside a file callback: completes st when it holds only the type; 0, or
// -1 with errno.
int walk_stat(walk_state *state, struct stat *st);
// 1 when every visited entry succeeded, else 0. A missing callback accepts.
int applet_walk_tree(const char *path, uint32_t flags, walk_fn file_fn, walk_fn dir_fn, void *user);
