/*
 * Checks lookups in the user and group files, the lists of groups built from them, and the change
 * to another identity. Each test first points the library at files of its own; the fixture resets
 * the paths afterwards. Plain lookups return a shared record that the next lookup may overwrite,
 * and the walk through the user file keeps its position between calls, so the order of calls
 * matters.
 */
#include "applets/libap/applet_pwdb.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "applet_body.h"
#include "std_capture.h"
#include "support/child_run.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace {

class Pwdb : public StdCapture {
protected:
    void use(const std::string &passwd, const std::string &group)
    {
        // The paths are kept in members, so the pointers given to the library stay valid until
        // TearDown takes them back.
        passwd_ = dir_.write("passwd", passwd);
        group_ = dir_.write("group", group);
        pwdb_set_paths(passwd_.c_str(), group_.c_str());
    }
    void TearDown() override
    {
        pwdb_set_paths(nullptr, nullptr);
        StdCapture::TearDown();
    }
    TempDir dir_;
    std::string passwd_, group_;
};

// Each odd line tests one rule. Blanks around fields are trimmed, comments and empty lines are
// skipped, and a line with too few fields, an id that is not a number or an empty name gives no
// record. The id "00" is valid as a number but does not match a lookup for uid 0.
const char k_passwd[] = "# the users\n"
                        "\n"
                        " root : x : 0 : 0 :  : /root : /bin/sh \n"
                        "short:x:1:1:/home\n"
                        "zero:x:00:0::/:/bin/sh\n"
                        "bob:x:1000:100:Bob B:/home/bob:/bin/ash\n"
                        "badid:x:1x:1::/:/bin/sh\n"
                        ":x:5:5::/:/bin/sh\n";
// The wheel line has blanks and an empty entry between its members, which must not turn into
// names. "bobby" checks that a member is compared whole and not by its beginning.
const char k_group[] = "root:x:0:\n"
                       "users:x:100:bob\n"
                       "wheel:x:10: root ,, admin,bob\n"
                       "audio:x:29:alice,bob\n"
                       "video:x:44:bobby\n";

TEST_F(Pwdb, FindsUsersByNameAndId)
{
    use(k_passwd, k_group);
    cur_applet_name = "ls";
    struct passwd *pw = passwd_by_name("root");
    ASSERT_NE(pw, nullptr);
    EXPECT_STREQ(pw->pw_name, "root");
    EXPECT_STREQ(pw->pw_passwd, "x");
    EXPECT_EQ(pw->pw_uid, 0u);
    EXPECT_STREQ(pw->pw_gecos, "");
    EXPECT_STREQ(pw->pw_dir, "/root");
    EXPECT_STREQ(pw->pw_shell, "/bin/sh");
    EXPECT_EQ(g_std.err, "") << "root comes before the bad line";

    pw = passwd_by_uid(0);
    ASSERT_NE(pw, nullptr);
    EXPECT_STREQ(pw->pw_name, "root") << "\"00\" is not the text of uid 0";
    pw = passwd_by_name("bob");
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(pw->pw_uid, 1000u);
    EXPECT_STREQ(pw->pw_gecos, "Bob B");
    // One message in all: the search by uid ends at root, and the search for bob passes the short
    // line but stops before the badid line.
    EXPECT_EQ(g_std.err, "ls: " + passwd_ + ": bad record\n") << "each lookup past it reports it";

    EXPECT_EQ(passwd_by_name("badid"), nullptr) << "a number that is not one";
    EXPECT_EQ(passwd_by_uid(5), nullptr) << "an empty name";
    EXPECT_EQ(passwd_by_name("nobody"), nullptr);
    EXPECT_STREQ(uid_to_name_or_number(1000), "bob");
    EXPECT_STREQ(uid_to_name_or_number(4242), "4242");
    EXPECT_STREQ(gid_to_name_or_number(10), "wheel");
    // A file that cannot be opened looks to the caller like a user that is not there.
    pwdb_set_paths(dir_.file("missing").c_str(), dir_.file("missing").c_str());
    EXPECT_EQ(passwd_by_name("root"), nullptr);
}

TEST_F(Pwdb, GroupsAndTheirMembers)
{
    use(k_passwd, k_group);
    struct group *gr = group_by_name("wheel");
    ASSERT_NE(gr, nullptr);
    std::vector<std::string> members;
    // The list ends with a null pointer; a group without members has only that.
    for (char **m = gr->gr_mem; *m; m++)
        members.emplace_back(*m);
    EXPECT_EQ(members, (std::vector<std::string>{"root", "admin", "bob"}));
    gr = group_by_gid(0);
    ASSERT_NE(gr, nullptr);
    EXPECT_EQ(gr->gr_mem[0], nullptr);

    int n = 0;
    gid_t *list = group_list_of_user("bob", 100, &n);
    // The given group comes first, then the groups that name bob, in file order. 100 is also the
    // users group but is not repeated, and video does not count.
    EXPECT_EQ(std::vector<gid_t>(list, list + n), (std::vector<gid_t>{100, 10, 29}));
    gid_t room[2];
    int count = 2;
    // Room for two of three groups: the call fails with -1 and sets the count to the size needed,
    // so a caller can try again.
    EXPECT_EQ(user_group_list("bob", 100, room, &count), -1);
    EXPECT_EQ(count, 3);
    gid_t enough[4];
    count = 4;
    // Group 7 is not in the file and still comes first, so the list is 7, 100, 10, 29 and just
    // fits.
    EXPECT_EQ(user_group_list("bob", 7, enough, &count), 4);
    EXPECT_EQ(enough[0], 7u);
}

TEST_F(Pwdb, TheDieFormsNameWhatIsMissing)
{
    use("root:x:0:0::/root:/bin/sh\nbob:x:1000:100::/home/bob:/bin/sh\n", k_group);
    struct Case {
        std::function<void()> body;
        const char *err;
    };
    // The last case is no number, so the text goes to the lookup function, which dies with its own
    // message.
    const Case cases[] = {
        {[] { xpasswd_by_name("nobody"); }, "id: unknown user nobody\n"},
        {[] { xgroup_by_name("staff"); }, "id: unknown group staff\n"},
        {[] { xpasswd_by_uid(4242); }, "id: unknown uid 4242\n"},
        {[] { xgroup_by_gid(4242); }, "id: unknown gid 4242\n"},
        {[] { number_or_lookup("nobody", xname_to_uid); }, "id: unknown user nobody\n"},
    };
    for (const Case &c : cases) {
        g_std = {};
        EXPECT_EQ(run_body("id", c.body), 1);
        EXPECT_EQ(g_std.err, c.err);
    }
    // These lookups end the applet on failure, so they need a run around them even when they
    // should succeed.
    run_body("id", [] {
        EXPECT_EQ(number_or_lookup("1000", xname_to_uid), 1000u);
        EXPECT_EQ(number_or_lookup("bob", xname_to_uid), 1000u);
        EXPECT_EQ(xname_to_gid("audio"), 29u);
        EXPECT_STREQ(xuid_to_name(1000), "bob");
        EXPECT_STREQ(xgid_to_name(44), "video");
    });
}

TEST_F(Pwdb, RecordsInFileOrderAndCopies)
{
    use(k_passwd, k_group);
    std::vector<std::string> names;
    while (struct passwd *pw = passwd_next())
        names.emplace_back(pw->pw_name);
    // The walk leaves out the bad records, and a null at the end of the file stops the loop.
    EXPECT_EQ(names, (std::vector<std::string>{"root", "zero", "bob"}));
    passwd_rewind();
    ASSERT_NE(passwd_next(), nullptr);
    EXPECT_STREQ(passwd_next()->pw_name, "zero");
    passwd_end();
    EXPECT_STREQ(passwd_next()->pw_name, "root") << "a new stream starts again";
    libap_pool_free();
    EXPECT_STREQ(passwd_next()->pw_name, "root") << "the state is rebuilt with a new pool";

    struct passwd pw, *result = nullptr;
    char small[8], big[128];
    // Eight bytes cannot hold the strings of the record, so the call returns ERANGE and the result
    // stays null.
    EXPECT_EQ(passwd_by_name_r("bob", &pw, small, sizeof small, &result), ERANGE);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(passwd_by_name_r("bob", &pw, big, sizeof big, &result), 0);
    ASSERT_EQ(result, &pw);
    passwd_by_name("root");  // the shared record changes; the copy does not
    EXPECT_STREQ(pw.pw_dir, "/home/bob");
    // A missing user is no error: the return is 0 and only the null result tells. It still pointed
    // to the record from the call before, so the call must reset it.
    EXPECT_EQ(passwd_by_name_r("nobody", &pw, big, sizeof big, &result), 0);
    EXPECT_EQ(result, nullptr);
}

TEST_F(Pwdb, ShellOfTheUser)
{
    // The record must carry the uid of the running process, as the shell is looked up by it.
    std::string me = std::to_string(getuid());
    EnvGuard shell("SHELL", "/bin/zsh");
    use("me:x:" + me + ":0::/:/bin/mine\n", "");
    EXPECT_STREQ(user_shell_path(), "/bin/zsh");
    // An empty variable counts as unset, so the shell from the user's record is used; when that is
    // empty too, /bin/sh is the last choice.
    setenv("SHELL", "", 1);
    EXPECT_STREQ(user_shell_path(), "/bin/mine");
    use("me:x:" + me + ":0::/:\n", "");
    EXPECT_STREQ(user_shell_path(), "/bin/sh");
}

TEST_F(Pwdb, IdentityChangesInAChild)
{
    // The primary group 65533 comes from the user record alone, and the group file adds 4242. The
    // group named other lists someone else and must not appear.
    use("job:x:65534:65533::/:/bin/sh\n", "jobs:x:4242:job\nother:x:4243:someone\n");
    ChildResult r = run_in_child([] {
        os_vfd_set_std_procs();
        struct passwd *pw = passwd_by_name("job");
        if (!pw)
            return 2;
        change_identity(pw);  // ends the child with 1 when the groups cannot be set
        // Room for more than the two groups expected, so that one too many shows up in the count.
        gid_t groups[8];
        int n = getgroups(8, groups);
        std::sort(groups, groups + (n > 0 ? n : 0));  // the kernel keeps them sorted
        bool ok = getuid() == 65534 && getgid() == 65533 && n == 2 && groups[0] == 4242 && groups[1] == 65533;
        if (!ok)
            fprintf(stderr, "uid %u gid %u groups %d: %u %u\n", getuid(), getgid(), n, groups[0], groups[1]);
        return ok ? 0 : 3;
    });
    // Only root may set the groups: as root the child must pass its checks and return 0, otherwise
    // the identity change ends it with 1.
    EXPECT_EQ(r.status, geteuid() == 0 ? 0 : 1) << r.err << r.out;
}

}  // namespace
