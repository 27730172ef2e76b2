/*
 * Checks that a process whose effective ids are root's can take on its real ids, for a time or for
 * good. Every child reports the first step that failed through its return code, so a status such
 * as 12 points to one check.
 */
#include "libpal/os/posix/os_priv.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/child_run.h"

// The switch changes the whole process's identity: each case runs in a
// child. As root the child first becomes a set-user-id program of nobody
// (real ids 65534, effective and saved ids 0).
TEST(OsPriv, TemporarySwitchTakesTheRealIdsAndRestoreReturns)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to set up distinct real and effective ids";
    ChildResult r = run_in_child([] {
        if (setresgid(65534, 0, 0) != 0 || setresuid(65534, 0, 0) != 0)
            return 10;
        os_priv_switch(0);
        if (geteuid() != 65534 || getegid() != 65534)
            return 11;
        gid_t groups[4];
        // Root's supplementary groups must be gone too, leaving 65534 as the single one.
        if (getgroups(4, groups) != 1 || groups[0] != 65534)
            return 12;
        if (os_priv_restore() != 0)
            return 13;
        if (geteuid() != 0 || getegid() != 0 || getuid() != 65534)
            return 14;
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(OsPriv, PermanentSwitchCannotBeUndone)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to set up distinct real and effective ids";
    ChildResult r = run_in_child([] {
        if (setresgid(65534, 0, 0) != 0 || setresuid(65534, 0, 0) != 0)
            return 10;
        os_priv_switch(1);
        uid_t ru, eu, su;
        getresuid(&ru, &eu, &su);
        // The saved id matters as much as the others: a 0 left there would let seteuid(0) below
        // succeed.
        if (ru != 65534 || eu != 65534 || su != 65534)
            return 11;
        if (seteuid(0) == 0)
            return 12;
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(OsPriv, SwitchWithoutDistinctIdsChangesNothing)
{
    ChildResult r = run_in_child([] {
        uid_t uid = geteuid();
        os_priv_switch(0);
        if (geteuid() != uid)
            return 1;
        int back = os_priv_restore();
        // As root the restore must also report 0; for other users its result is not checked, only
        // that the effective id stayed.
        return geteuid() == uid && (uid != 0 || back == 0) ? 0 : 2;
    });
    EXPECT_EQ(r.status, 0) << r.err;
}
