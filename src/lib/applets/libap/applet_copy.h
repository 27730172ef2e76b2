// The copy engine of cp and mv, the directory maker and the inode table.
//
// applet_copy_path copies one object: regular files by content, directories
// with their entries, links as links, nodes as new nodes, or everything as
// hard or symbolic links. A file that replaces an existing destination is
// written beside it and renamed over it only when complete; a failed copy
// leaves no half-written file. Failures are reported; the caller only sees
// -1 and goes on.
//
// Inode table: the objects seen in the current run (by device, inode and
// directory-ness), so that hard links stay links and a directory is not
// copied into itself. It lives in the applet pool and is forgotten with it;
// cp, mv and du run inside an inode_table_scope. One thread.
#pragma once

#include <sys/stat.h>

#include <cstdint>

// Flags of applet_copy_path (the positions of cp's option letters).
constexpr uint32_t COPY_PRESERVE = 0x1;        // times, owner, mode
constexpr uint32_t COPY_FOLLOW = 0x2;          // examine sources through links
constexpr uint32_t COPY_RECURSE = 0x4;         // directories with contents; nodes recreated
constexpr uint32_t COPY_INTERACTIVE = 0x10;    // ask before an existing destination goes
constexpr uint32_t COPY_NO_CLOBBER = 0x20;     // keep an existing destination
constexpr uint32_t COPY_HARDLINK = 0x40;       // hard links instead of copies
constexpr uint32_t COPY_SYMLINK = 0x80;        // symbolic links instead of copies
constexpr uint32_t COPY_FOLLOW_ARG = 0x200;    // COPY_FOLLOW for this path only
constexpr uint32_t COPY_VERBOSE = 0x2000;      // name what is done on kx_stdout
constexpr uint32_t COPY_UPDATE = 0x4000;       // keep a destination that is not older
constexpr uint32_t COPY_REMOVE_FIRST = 0x40000;  // remove an existing non-directory first
// Flags of applet_make_dir.
constexpr uint32_t MKDIR_PARENTS = 0x4;
constexpr uint32_t MKDIR_VERBOSE = 0x2000;
constexpr uint32_t MKDIR_MODE_SOFT = 0x80000000;  // a failure to set the mode is only reported

// 0 (also for a refused or skipped overwrite), or -1.
int applet_copy_path(const char *src, const char *dst, uint32_t flags);
// Asks with COPY_INTERACTIVE ("%s: overwrite '%s'? "), then unlinks dst: 1
// go on, 0 refused, -1 failed ("can't create '%s'" with the error that came
// before).
int copy_confirm_unlink(const char *dst, uint32_t flags);
// mode -1: the default; 0 or -1.
int applet_make_dir(const char *path, int mode, uint32_t flags);

// The stored name, or none.
const char *inode_table_find(const struct stat *st);
// Stores a copy of name (none: the empty text).
void inode_table_add(const struct stat *st, const char *name);
void inode_table_reset(void);

// An applet's run with an empty inode table: emptied when the scope starts
// and when it ends, a die included.
struct inode_table_scope {
    inode_table_scope() { inode_table_reset(); }
    ~inode_table_scope() { inode_table_reset(); }
    inode_table_scope(const inode_table_scope &) = delete;
    inode_table_scope &operator=(const inode_table_scope &) = delete;
};
