/*
 * Runs the tree applet on small directories and compares its output byte for byte, which fixes the
 * branch drawing, the order of names and the closing counts. The fixture creates the files under
 * dir_ and the operands are relative, so the tests depend on that being the working directory.
 * They also check that a run leaves the working directory as it was, even when it ends partway.
 */
#include "applets/miscutils/tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "lib/applets/applet_cmd.h"
#include "support/child_run.h"

using namespace std::string_literals;

namespace {

class Tree : public AppletCmd {
protected:
    AppletResult tree(std::vector<std::string> args) { return run(tree_main, "tree", std::move(args)); }
    static std::string cwd()
    {
        char buf[PATH_MAX];
        return getcwd(buf, sizeof buf) ? buf : "";
    }
};

TEST_F(Tree, DrawsNamesWithBranchesAndCounts)
{
    file("d/a");
    file("d/b");
    file("d/c/d");
    // Names that start with a dot are neither drawn nor counted, at the top or deeper down.
    file("d/.hidden");
    file("d/c/.z");
    // A link is drawn with its target and counts as a file: a, b, c/d and l make 4, c is the 1
    // directory, and the operand d is not counted.
    ASSERT_EQ(symlink("a", dir_.file("d/l").c_str()), 0);
    AppletResult r = tree({"d"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "d\n"
              "├── a\n"
              "├── b\n"
              "├── c\n"
              "│   └── d\n"
              "└── l -> a\n"
              "\n"
              "1 directories, 4 files\n");

    dir("e/x/y");
    file("e/z");
    EXPECT_EQ(tree({"e"}).out,
              "e\n"
              "├── x\n"
              "│   └── y\n"
              "└── z\n"
              "\n"
              "2 directories, 1 files\n");
}

TEST_F(Tree, EmptyDirectoriesOperandsAndTheWorkingDirectory)
{
    dir("empty");
    EXPECT_EQ(tree({"empty"}).out, "empty\n\n0 directories, 0 files\n");
    std::string before = cwd();
    file("d/f");
    // Both operands share one closing count.
    EXPECT_EQ(tree({"empty", "d"}).out, "empty\nd\n└── f\n\n0 directories, 1 files\n");
    EXPECT_EQ(cwd(), before);
    ASSERT_EQ(chdir(dir_.file("d").c_str()), 0);
    EXPECT_EQ(tree({}).out, ".\n└── f\n\n0 directories, 1 files\n");
}

TEST_F(Tree, AFileOrAnUnenterableDirectoryEndsTheRun)
{
    file("f");
    std::string before = cwd();
    AppletResult r = tree({"f"});
    EXPECT_EQ(r.status, 1);
    // The operand's name is printed before the attempt to enter it, and no counts follow the
    // failure.
    EXPECT_EQ(r.out, "f\n");
    EXPECT_EQ(r.err, "tree: can't change directory to 'f': "s + strerror(ENOTDIR) + "\n");

    // A directory deep down that cannot be entered (as a user whom
    // permissions bind): the run ends there, back in its directory.
    file("d/a/locked/x");
    // Lets the unprivileged user in the child pass through the test's directory, so that only
    // 'locked' stops the run.
    chmod(dir_.path().c_str(), 0755);
    chmod(dir_.file("d/a/locked").c_str(), 0);
    ChildResult c = run_in_child([&] {
        // The identity change cannot be undone, hence the child. The group goes first, because
        // after setuid the process may no longer change it. Status 2 means the change failed, 1
        // that tree misbehaved.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            return 2;
        AppletResult t = tree({"d"});
        bool reported = t.err == "tree: can't change directory to 'locked': "s + strerror(EACCES) + "\n";
        return t.status == 1 && reported && cwd() == before ? 0 : 1;
    });
    // Without this a non-root owner could not delete what is inside.
    chmod(dir_.file("d/a/locked").c_str(), 0755);
    EXPECT_EQ(c.status, 0) << c.err;
}

}  // namespace
