#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "applets/coreutils/coreutils.h"
#include "lib/applets/applet_cmd.h"
#include "support/child_run.h"

using namespace std::string_literals;

namespace {

class Rm : public AppletCmd {
protected:
    AppletResult rm(std::vector<std::string> args, const std::string &input = "")
    {
        return run(rm_main, "rm", std::move(args), input);
    }
    AppletResult rmdir_(std::vector<std::string> args) { return run(rmdir_main, "rmdir", std::move(args)); }
};

TEST_F(Rm, FilesAndTreesGoButNotWhatTheirLinksName)
{
    file("f", "F");
    file("t/a", "A");
    file("t/sub/b", "B");
    file("outside/keep", "K");
    ASSERT_EQ(symlink(dir_.file("outside").c_str(), dir_.file("t/link").c_str()), 0);
    ASSERT_EQ(symlink("../outside/keep", dir_.file("t/sub/file_link").c_str()), 0);

    EXPECT_EQ(rm({"f"}).status, 0);
    EXPECT_FALSE(exists("f"));
    AppletResult r = rm({"t"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rm: 't' is a directory\n");
    r = rm({"-rv", "t/"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(exists("t"));
    EXPECT_EQ(read("outside/keep"), "K");
    EXPECT_NE(r.out.find("removed 't/link'\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("removed directory: 't'\n"), std::string::npos) << r.out;

    r = rm({"missing"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rm: can't remove 'missing': "s + strerror(ENOENT) + "\n");
    EXPECT_EQ(rm({"-f", "missing"}).err, "");
    EXPECT_EQ(rm({"-f"}).status, 0);
    EXPECT_EQ(rm({}).status, 1) << "usage";
}

TEST_F(Rm, DotAndDotDotAreRefused)
{
    file("d/f", "F");
    for (const char *name : {".", "..", "d/.", "d/..", "d/./"}) {
        AppletResult r = rm({"-rf", name});
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.err, "rm: can't remove '.' or '..'\n") << name;
    }
    EXPECT_EQ(read("d/f"), "F");
}

TEST_F(Rm, InteractiveAsksForEachFile)
{
    file("a", "A");
    file("b", "B");
    AppletResult r = rm({"-i", "a", "b"}, "y\nn\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "rm: remove 'a'? rm: remove 'b'? ");
    EXPECT_FALSE(exists("a"));
    EXPECT_TRUE(exists("b"));
    EXPECT_EQ(rm({"-i", "-f", "b"}).err, "") << "the later -f wins";
}

// Inside a chroot of the test directory, so that "/" is the test's own.
TEST_F(Rm, TheRootIsRefusedUnderAnyName)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs chroot";
    file("x/y/keep", "K");
    // _exit: the leak checker cannot work without /proc.
    ChildResult c = run_in_child([&]() -> int {
        if (chroot(dir_.path().c_str()) != 0 || chdir("/") != 0)
            _exit(2);
        for (const char *name : {"/", "//", "///"}) {
            AppletResult r = rm({"-rf", name});
            if (r.status != 1 || r.err != "rm: can't remove '/'\n")
                _exit(3);
        }
        _exit(0);
    });
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(read("x/y/keep"), "K");
}

TEST_F(Rm, RmdirRemovesEmptyDirectoriesAndTheirParents)
{
    dir("a/b/c");
    AppletResult r = rmdir_({"-pv", "a/b/c"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "rmdir: removing directory, 'a/b/c'\nrmdir: removing directory, 'a/b'\nrmdir: removing directory, 'a'\n");
    EXPECT_FALSE(exists("a"));

    file("full/f");
    r = rmdir_({"full"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rmdir: 'full': "s + strerror(ENOTEMPTY) + "\n");
    r = rmdir_({"--ignore-fail-on-non-empty", "full"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err + r.out, "");
    dir("p/q");
    r = rmdir_({"--parents", "missing", "p/q"});
    EXPECT_EQ(r.status, 1) << "a failure goes on with the next operand";
    EXPECT_FALSE(exists("p"));
    EXPECT_EQ(rmdir_({}).status, 1) << "usage";
}

TEST_F(Rm, RmdirParentsEndAtTheRoot)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs chroot";
    dir("x/y");
    ChildResult c = run_in_child([&]() -> int {
        if (chroot(dir_.path().c_str()) != 0 || chdir("/") != 0)
            _exit(2);
        AppletResult r = rmdir_({"-p", "/x/y"});
        _exit(r.status == 1 && r.err.rfind("rmdir: '/': ", 0) == 0 ? 0 : 3);
    });
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_FALSE(exists("x"));
}

}  // namespace
