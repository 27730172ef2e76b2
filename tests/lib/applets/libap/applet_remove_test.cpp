/*
 * Exercises applet_remove_path and applet_walk_tree on real files in a temporary directory. tree()
 * builds the sample tree, Remove supplies it to the removal tests, and Walk extends Remove with a
 * helper that runs a walk and returns what the callbacks saw. The callbacks are plain functions,
 * so they report through globals that the tests or walk() clear before a run. Cases that need a
 * mount or dropped privileges run in a child process, which passes its verdict back as an exit
 * status.
 */
#include "applets/libap/applet_remove.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "applet_body.h"
#include "lib/applets/private_mount.h"
#include "std_capture.h"
#include "support/child_run.h"
#include "support/temp_dir.h"

namespace {

bool exists(const std::string &path)
{
    // lstat looks at the link itself, so a symbolic link counts as existing even when its target
    // is gone. Any lstat error reads as absent.
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

class Remove : public StdCapture {
protected:
    void SetUp() override
    {
        StdCapture::SetUp();
        // The messages compared below start with "rm: ", so the name has to be set before each
        // test body runs.
        cur_applet_name = "rm";
    }
    // d/{a, b/c, l -> outside}
    std::string tree()
    {
        // Parents are made before their contents. The link target is a sibling of d, so
        // outside/keep shows whether the link was removed or followed. A second call in one test
        // would fail, because d already exists.
        std::string d = dir_.file("d");
        EXPECT_EQ(mkdir(d.c_str(), 0755), 0);
        EXPECT_EQ(mkdir((d + "/b").c_str(), 0755), 0);
        dir_.write("d/a", "a");
        dir_.write("d/b/c", "c");
        EXPECT_EQ(mkdir(dir_.file("outside").c_str(), 0755), 0);
        dir_.write("outside/keep", "k");
        EXPECT_EQ(symlink(dir_.file("outside").c_str(), (d + "/l").c_str()), 0);
        return d;
    }
    // gtest builds a new fixture object for each test, so the tests share no files.
    TempDir dir_;
};

TEST_F(Remove, TreesGoWithTheirEntriesButNotWhatLinksPointAt)
{
    std::string d = tree();
    EXPECT_EQ(applet_remove_path(d.c_str(), REMOVE_RECURSE | REMOVE_VERBOSE), 0);
    EXPECT_FALSE(exists(d));
    EXPECT_TRUE(exists(dir_.file("outside/keep")));
    // The verbose lines are buffered, so they must be flushed before g_std.out is searched.
    kxfile_flush(nullptr);
    // Each line is looked up on its own because the order in which a directory lists its entries
    // is not fixed.
    for (const std::string &line : {"removed '" + d + "/a'\n", "removed '" + d + "/b/c'\n",
                                    "removed directory: '" + d + "/b'\n", "removed '" + d + "/l'\n",
                                    "removed directory: '" + d + "'\n"})
        EXPECT_NE(g_std.out.find(line), std::string::npos) << line;
    EXPECT_EQ(g_std.err, "");
}

TEST_F(Remove, ABindMountLeadingBackUpIsNeverEntered)
{
    std::string d = tree();
    ASSERT_EQ(mkdir((d + "/up").c_str(), 0755), 0);
    // The child exits with 99 if the mount could not be made, which turns into a skip, with 0 if
    // every condition held and with 1 otherwise.
    ChildResult c = run_in_child([&] {
        if (!private_bind(dir_.path(), d + "/up"))  // d/up is d/..
            return 99;
        int rc = applet_remove_path(d.c_str(), REMOVE_RECURSE | REMOVE_FORCE);
        // The file is checked by its own path and through the mount. The bind shows the temporary
        // directory inside d, so entering d/up would reach outside/keep and d itself once more.
        bool kept = exists(dir_.file("outside/keep")) && exists(d + "/up/outside/keep");
        bool told = flushed_err().find("rm: '" + d + "/up': file system loop\n") != std::string::npos;
        // The result is -1 because d/up stays and d with it, while the ordinary entry d/a must
        // still be gone.
        return rc == -1 && kept && told && !exists(d + "/a") ? 0 : 1;
    });
    if (c.status == 99)
        GTEST_SKIP() << "no private mount namespace";
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_TRUE(exists(dir_.file("outside/keep")));
}

TEST_F(Remove, MessagesOfWhatCannotGo)
{
    std::string missing = dir_.file("missing");
    // With REMOVE_FORCE a missing path is a silent success; the same path without the flag below
    // gives a message and -1.
    EXPECT_EQ(applet_remove_path(missing.c_str(), REMOVE_FORCE), 0);
    EXPECT_EQ(g_std.err, "");
    EXPECT_EQ(applet_remove_path(missing.c_str(), 0), -1);
    EXPECT_EQ(g_std.err, "rm: can't remove '" + missing + "': " + strerror(ENOENT) + "\n");
    g_std = {};
    std::string d = tree();
    // REMOVE_FORCE does not stand in for REMOVE_RECURSE: the directory is refused and its contents
    // stay.
    EXPECT_EQ(applet_remove_path(d.c_str(), REMOVE_FORCE), -1);
    EXPECT_EQ(g_std.err, "rm: '" + d + "' is a directory\n");
    EXPECT_TRUE(exists(d + "/a"));
}

TEST_F(Remove, QuestionsAndTheirAnswers)
{
    std::string d = tree();
    std::string ro = dir_.write("ro", "r");
    chmod(ro.c_str(), 0444);
    // Removing a file needs write permission on its directory, not on the file, so mode 0444 does
    // not block it.
    EXPECT_EQ(applet_remove_path(ro.c_str(), 0), 0) << "no terminal, no question";
    EXPECT_FALSE(exists(ro));
    EXPECT_EQ(g_std.err, "");

    // One file kept: the directory stays.
    std::string one = dir_.file("one");
    ASSERT_EQ(mkdir(one.c_str(), 0755), 0);
    dir_.write("one/a", "a");
    // The answers are used in order: y enters the directory, n keeps one/a, y agrees to remove the
    // directory. That removal then fails with ENOTEMPTY, hence the -1. The questions end without a
    // newline, so they run together in the expected text.
    feed_stdin("y\nn\ny\n");
    EXPECT_EQ(applet_remove_path(one.c_str(), REMOVE_RECURSE | REMOVE_INTERACTIVE), -1);
    EXPECT_TRUE(exists(one + "/a"));
    EXPECT_EQ(g_std.err, "rm: descend into directory '" + one + "'? rm: remove '" + one + "/a'? rm: remove directory '" +
                             one + "'? rm: can't remove '" + one + "': " + strerror(ENOTEMPTY) + "\n");

    // Every question answered yes.
    std::string nest = dir_.file("nest");
    ASSERT_EQ(mkdir(nest.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((nest + "/b").c_str(), 0755), 0);
    dir_.write("nest/b/c", "c");
    g_std = {};
    // Five questions come up: enter nest, enter nest/b, remove c, remove nest/b, remove nest.
    feed_stdin("y\ny\ny\ny\ny\n");
    EXPECT_EQ(applet_remove_path(nest.c_str(), REMOVE_RECURSE | REMOVE_INTERACTIVE), 0);
    EXPECT_FALSE(exists(nest));

    // One answer is enough, since declining to enter d leaves nothing below it to ask about.
    feed_stdin("n\n");
    EXPECT_EQ(applet_remove_path(d.c_str(), REMOVE_RECURSE | REMOVE_INTERACTIVE), 0) << "declined is success";
    EXPECT_TRUE(exists(d + "/a"));
}

TEST_F(Remove, AnEntryThatStaysKeepsItsDirectory)
{
    std::string d = tree();
    ASSERT_EQ(mkdir((d + "/locked").c_str(), 0755), 0);
    dir_.write("d/locked/f", "f");
    chmod((d + "/locked").c_str(), 0555);
    // A child that gives up root is a stranger to these directories, so they are opened to
    // everyone. d/locked stays at 0555, which makes it the one place where deleting fails.
    for (const std::string &w : {dir_.path(), d, d + "/b"})
        chmod(w.c_str(), 0777);
    ChildResult r = run_in_child([&] {
        os_vfd_set_std_procs();
        // The group goes first, because after setuid the process no longer has the right to change
        // it. Root would ignore the 0555 mode and the expected EACCES would not occur.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))  // so that permissions count
            return 2;
        return applet_remove_path(d.c_str(), REMOVE_RECURSE | REMOVE_FORCE) == -1 ? 0 : 1;
    });
    // Write permission is restored so that locked/f can be deleted afterwards.
    chmod((d + "/locked").c_str(), 0755);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("can't remove '" + d + "/locked/f': " + strerror(EACCES)), std::string::npos) << r.err;
    EXPECT_FALSE(exists(d + "/a"));
    EXPECT_FALSE(exists(d + "/b"));
    EXPECT_TRUE(exists(d + "/locked/f"));
}

// The walk as a list of "f:path" / "d:path" lines.
std::vector<std::string> g_seen;
// What see_dir returns for paths containing "/b"; other directories get 1. walk() sets it on every
// call.
int g_dir_answer = 1;

// Records the type letter, the depth and the path, as in "f1:" plus the path for an entry directly
// inside the starting directory, and returns 1 to accept it.
int see_file(walk_state *s, const char *path, struct stat *)
{
    g_seen.push_back("f" + std::to_string(s->depth) + ":" + path);
    return 1;
}

int see_dir(walk_state *s, const char *path, struct stat *)
{
    g_seen.push_back("d" + std::to_string(s->depth) + ":" + path);
    return std::string(path).find("/b") != std::string::npos ? g_dir_answer : 1;
}

class Walk : public Remove {
protected:
    // Runs one walk and returns the recorded lines in a comparable form, leaving the walk's own
    // result in result_.
    std::vector<std::string> walk(const std::string &path, uint32_t flags, int answer = 1)
    {
        g_seen.clear();
        g_dir_answer = answer;
        result_ = applet_walk_tree(path.c_str(), flags, see_file, see_dir, nullptr);
        std::vector<std::string> out;
        // Each line is copied, so g_seen keeps the real paths in call order. In the copy the
        // temporary directory becomes "T", giving "f1:T/d/a".
        for (std::string s : g_seen)
            out.push_back(s.replace(s.find(dir_.path()), dir_.path().size(), "T"));
        // Directory order is not fixed, so the lines are sorted: directories before files, then by
        // depth, then by path.
        std::sort(out.begin(), out.end());
        return out;
    }
    int result_ = -1;
};

TEST_F(Walk, VisitsAsTheFlagsSay)
{
    std::string d = tree();
    EXPECT_EQ(walk(d, WALK_RECURSE),
              (std::vector<std::string>{"d0:T/d", "d1:T/d/b", "f1:T/d/a", "f1:T/d/l", "f2:T/d/b/c"}));
    EXPECT_EQ(result_, 1);
    // Without WALK_RECURSE the starting directory still reaches see_dir, but its contents are not
    // visited.
    EXPECT_EQ(walk(d, 0), (std::vector<std::string>{"d0:T/d"}));
    // see_dir answers WALK_SKIP for d/b, so b itself is listed and b/c is not.
    EXPECT_EQ(walk(d, WALK_RECURSE, WALK_SKIP),
              (std::vector<std::string>{"d0:T/d", "d1:T/d/b", "f1:T/d/a", "f1:T/d/l"}));
    EXPECT_EQ(result_, 1) << "a skipped directory is no failure";
    // With WALK_FOLLOW the link l counts as a directory, and keep appears under the link's path at
    // depth 2.
    EXPECT_EQ(walk(d, WALK_RECURSE | WALK_FOLLOW),
              (std::vector<std::string>{"d0:T/d", "d1:T/d/b", "d1:T/d/l", "f1:T/d/a", "f2:T/d/b/c", "f2:T/d/l/keep"}));

    ASSERT_EQ(symlink(d.c_str(), dir_.file("top").c_str()), 0);
    EXPECT_EQ(walk(dir_.file("top"), WALK_RECURSE | WALK_FOLLOW_TOP),
              (std::vector<std::string>{"d0:T/top", "d1:T/top/b", "f1:T/top/a", "f1:T/top/l", "f2:T/top/b/c"}))
        << "only the starting link is followed";
    // An unfollowed starting link goes to the file callback at depth 0.
    EXPECT_EQ(walk(dir_.file("top"), WALK_RECURSE), (std::vector<std::string>{"f0:T/top"}));
}

TEST_F(Walk, FollowedLinksNeverLoop)
{
    std::string d = tree();
    // self leads to d/b, parent to d, and above to the directory holding d. The last is a parent
    // of the starting point, so the check must also know directories the walk did not pass
    // through.
    ASSERT_EQ(symlink(".", (d + "/b/self").c_str()), 0);
    ASSERT_EQ(symlink("..", (d + "/b/parent").c_str()), 0);
    ASSERT_EQ(symlink(dir_.path().c_str(), (d + "/above").c_str()), 0);
    // None of the three links reaches a callback. The remaining entries are still visited, and
    // only the result turns to 0.
    EXPECT_EQ(walk(d, WALK_RECURSE | WALK_FOLLOW),
              (std::vector<std::string>{"d0:T/d", "d1:T/d/b", "d1:T/d/l", "f1:T/d/a", "f2:T/d/b/c", "f2:T/d/l/keep"}));
    EXPECT_EQ(result_, 0);
    kxfile_flush(nullptr);
    for (const char *loop : {"/d/b/self", "/d/b/parent", "/d/above"})
        EXPECT_NE(g_std.err.find(dir_.path() + loop + "': file system loop"), std::string::npos) << loop;
}

// Files come with their type only until walk_stat is asked for the rest.
std::vector<std::string> g_typed;

int see_type(walk_state *s, const char *path, struct stat *st)
{
    std::string name = strrchr(path, '/') + 1;
    // This must be read before walk_stat fills in the rest: a size and inode number both zero mark
    // a status that holds only the type.
    bool partial = st->st_size == 0 && st->st_ino == 0;
    if (walk_stat(s, st) != 0 || st->st_ino == 0)
        return 0;
    g_typed.push_back(name + (S_ISLNK(st->st_mode) ? ":link" : ":file") + (partial ? ":typed" : ":full") + ":" +
                      std::to_string(st->st_size));
    return 1;
}

TEST_F(Walk, TypesFirstAndTheStatusOnRequest)
{
    std::string d = tree();
    g_typed.clear();
    EXPECT_EQ(applet_walk_tree(d.c_str(), WALK_RECURSE | WALK_TYPE_ONLY, see_type, nullptr, nullptr), 1);
    std::sort(g_typed.begin(), g_typed.end());
    // The size of a symbolic link is the length of its target text.
    std::string link_size = std::to_string(dir_.file("outside").size());
    EXPECT_EQ(g_typed, (std::vector<std::string>{"a:file:typed:1", "c:file:typed:1", "l:link:typed:" + link_size}));
    g_typed.clear();
    applet_walk_tree((d + "/a").c_str(), WALK_RECURSE | WALK_TYPE_ONLY, see_type, nullptr, nullptr);
    EXPECT_EQ(g_typed, (std::vector<std::string>{"a:file:full:1"})) << "the starting path is examined whole";
}

TEST_F(Walk, DepthFirstFailuresAndDanglingLinks)
{
    std::string d = tree();
    g_seen.clear();
    // The order of calls matters here, so g_seen is read directly instead of the sorted copy from
    // walk().
    applet_walk_tree(d.c_str(), WALK_RECURSE | WALK_DEPTH_FIRST, see_file, see_dir, nullptr);
    // Gives the index of the entry whose text ends in piece, or -1. "/d/b" finds the directory b
    // but not "/d/b/c", where more text follows.
    auto at = [](const std::string &piece) {
        for (size_t i = 0; i < g_seen.size(); i++)
            if (g_seen[i].find(piece) != std::string::npos && g_seen[i].size() - g_seen[i].find(piece) == piece.size())
                return int(i);
        return -1;
    };
    EXPECT_LT(at("/d/b/c"), at("/d/b"));
    EXPECT_EQ(at("/d"), int(g_seen.size()) - 1) << "the starting directory comes last";

    errno = 0;
    // A 0 from see_dir for d/b leaves d, a, l and b recorded, but not b/c, and makes the whole
    // walk fail.
    EXPECT_EQ(walk(d, WALK_RECURSE, 0).size(), 4u);
    EXPECT_EQ(result_, 0);
    EXPECT_NE(g_std.err.find("rm: " + d + "/b"), std::string::npos);

    std::string dangling = dir_.file("dangling");
    ASSERT_EQ(symlink("nothing", dangling.c_str()), 0);
    g_std = {};
    // Following the link fails with ENOENT, so no callback runs. With WALK_DANGLING the link
    // itself goes to the file callback instead.
    EXPECT_EQ(walk(dangling, WALK_FOLLOW), (std::vector<std::string>{}));
    EXPECT_EQ(result_, 0);
    EXPECT_EQ(g_std.err, "rm: " + dangling + ": " + strerror(ENOENT) + "\n");
    EXPECT_EQ(walk(dangling, WALK_FOLLOW | WALK_DANGLING), (std::vector<std::string>{"f0:T/dangling"}));
    g_std = {};
    EXPECT_EQ(walk(dir_.file("none"), WALK_QUIET), (std::vector<std::string>{}));
    EXPECT_EQ(g_std.err, "");
    EXPECT_EQ(applet_walk_tree(d.c_str(), WALK_RECURSE, nullptr, nullptr, nullptr), 1) << "missing callbacks accept";
}

}  // namespace
