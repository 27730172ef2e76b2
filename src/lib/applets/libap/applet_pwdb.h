// The applets' own user and group database: "/etc/passwd" and "/etc/group"
// read through the stream layer (the C library's database is not used),
// each line split at ':' with the blanks around fields removed, and turned
// into POSIX passwd and group records; and the identity change of a job.
//
// A returned record stays valid until the next lookup in the same database
// or until the applet pool is destroyed (the database state lives in the
// pool and is forgotten with it; its streams are closed then). Lines with the
// wrong number of fields are reported ("%s: bad record") and skipped. One
// thread.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>

#include <cstddef>

// Tests read files of their own; none puts the system file back. The texts
// must outlive their use; open database streams are closed.
void pwdb_set_paths(const char *passwd_path, const char *group_path);

struct passwd *passwd_by_name(const char *name);
// The line whose uid field reads exactly as the uid's decimal text.
struct passwd *passwd_by_uid(uid_t uid);
struct group *group_by_name(const char *name);
struct group *group_by_gid(gid_t gid);
struct passwd *xpasswd_by_name(const char *name);
struct group *xgroup_by_name(const char *name);
struct passwd *xpasswd_by_uid(uid_t uid);
struct group *xgroup_by_gid(gid_t gid);
char *uid_to_name(uid_t uid);
char *gid_to_name(gid_t gid);
char *xuid_to_name(uid_t uid);
char *xgid_to_name(gid_t gid);
// The name, or the id in decimal (a static text of uint_to_text).
const char *uid_to_name_or_number(uid_t uid);
const char *gid_to_name_or_number(gid_t gid);
uid_t xname_to_uid(const char *name);
gid_t xname_to_gid(const char *name);
// The text's decimal value, or lookup(text) when it is no number.
unsigned number_or_lookup(const char *text, unsigned (*lookup)(const char *));

// The records in file order (the file opened on first use); none at the end.
struct passwd *passwd_next(void);
void passwd_rewind(void);
void passwd_end(void);
void group_end(void);
// 0 with *result set (none when there is no such user), or ERANGE when the
// texts do not fit buf.
int passwd_by_name_r(const char *name, struct passwd *pwd, char *buf, size_t size, struct passwd **result);

// The primary gid first, then the gid of every other group that lists the
// user; a pool vector of *count entries.
gid_t *group_list_of_user(const char *user, gid_t gid, int *count);
// setgroups of that list; 0, or -1 with errno.
int init_user_groups(const char *user, gid_t gid);
// The list copied into groups (*count entries of room): the number copied,
// or -1 with *count set to the number needed.
int user_group_list(const char *user, gid_t gid, gid_t *groups, int *count);
// Supplementary groups, gid and uid of pw, for good. Without groups (ENOSYS)
// and already that uid nothing changes; another failure to set the groups
// logs "can't set groups" and ends the process with status 1.
void change_identity(const struct passwd *pw);
// SHELL when set and not empty, else the current user's login shell, else
// "/bin/sh".
const char *user_shell_path(void);
