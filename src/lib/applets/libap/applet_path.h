// Path functions of the file applets: joining and splitting path texts,
// reading symbolic links, following them, real paths and the working
// directory.
//
// Every text returned is a new pool block (freed with ap_free or with the
// pool), except the last-part functions, which point into their argument.
// No state, no locks.
#pragma once

// 1 when the path (followed when follow is set) is a directory.
int path_is_dir(const char *path, int follow);
// dir (none: the empty text), one '/' unless dir ends with one, then name
// without its leading slashes.
char *path_join(const char *dir, const char *name);
// None for the names "." and "..".
char *path_join_child(const char *dir, const char *name);
// After the last '/', or the whole path.
const char *path_base_name(const char *path);
// As path_base_name, except that "/" gives "/".
char *path_last_part(char *path);
// Trailing slashes (never the first character) overwritten, then
// path_last_part.
char *path_last_part_strip(char *path);

// The link's target; none with errno when it cannot be read.
char *link_read_alloc(const char *path);
// Also reports "%s: cannot read link: %s".
char *link_read_alloc_warn(const char *path);
// The path after following up to 20 links; the path itself when it is no
// link or does not exist; none on any other failure or a longer chain.
char *path_follow_links_alloc(const char *path);
// The canonical absolute path; none with errno.
char *path_real_alloc(const char *path);
// As path_real_alloc, and for a path that does not exist: a dangling link
// resolved through its target, else the real directory and the missing
// last component.
char *path_real_alloc_lax(const char *path);
// The working directory; old (a pool block or none) is reused. None after
// the warning "getcwd".
char *cwd_get_alloc_warn(char *old);
