// The cache of user and group names that ls shows: one table each, filled
// from the user database on a miss (the number as text when there is no
// name), names cut to 27 characters, never refreshed.
//
// The cache lives in the applet pool and is forgotten with it. A returned
// name stays valid until the next miss in the same table. One thread.
#pragma once

#include <sys/types.h>

const char *user_name_cached(uid_t uid);
const char *group_name_cached(gid_t gid);
void clear_name_cache(void);
