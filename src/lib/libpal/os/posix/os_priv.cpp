/*
 * Swaps the effective ids for the real ones and back, keeping the old ids and groups in static
 * words in between. A temporary switch must therefore come before a restore, as only it fills
 * those words.
 */
#include "libpal/os/posix/os_priv.h"

#include <grp.h>
#include <unistd.h>

#include <cstdlib>

namespace {

constexpr int k_max_groups = 32;

uid_t s_saved_euid;
gid_t s_saved_egid;
gid_t s_saved_groups[k_max_groups];
int s_saved_ngroups;

void require(bool ok)
{
    if (!ok)
        abort();
}

}  // namespace

void os_priv_switch(int permanent)
{
    uid_t uid = getuid(), euid = geteuid();
    gid_t gid = getgid(), egid = getegid();
    if (!permanent) {
        s_saved_euid = euid;
        s_saved_egid = egid;
        int n = getgroups(k_max_groups, s_saved_groups);
        s_saved_ngroups = n < 0 ? 0 : n;
    }
    // Groups change first and the user id last, since setgroups needs root's rights and setreuid
    // gives them up.
    if (euid == 0)
        require(setgroups(1, &gid) == 0);
    if (egid != gid)
        require(setregid(permanent ? gid : gid_t(-1), gid) == 0);
    if (euid != uid)
        require(setreuid(permanent ? uid : uid_t(-1), uid) == 0);
    require(getegid() == gid && geteuid() == uid);
    if (permanent) {
        require(egid == gid || setegid(egid) != 0);
        require(euid == uid || seteuid(euid) != 0);
    }
}

int os_priv_restore(void)
{
    // The reverse order: the user id returns first, so that regained root rights cover the group
    // calls below.
    if (geteuid() != s_saved_euid) {
        require(seteuid(s_saved_euid) == 0);
        require(geteuid() == s_saved_euid);
    }
    if (getegid() != s_saved_egid) {
        require(setegid(s_saved_egid) == 0);
        require(getegid() == s_saved_egid);
    }
    if (s_saved_euid == 0)
        return setgroups(size_t(s_saved_ngroups), s_saved_groups);
    return int(s_saved_euid);
}
