/*
 * Checks the cp applet by its effects on a temporary directory: the files and their modes, links
 * and times, together with the messages and the status. Most cases run in the test process through
 * the cp helper and look at the result with read, exists and stat_of. The write-failure case runs
 * in a child process, because it changes limits that hold for a whole process.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "applets/coreutils/coreutils.h"
#include "lib/applets/applet_cmd.h"
#include "support/child_run.h"

using namespace std::string_literals;

namespace {

class Cp : public AppletCmd {
protected:
    AppletResult cp(std::vector<std::string> args) { return run(cp_main, "cp", std::move(args)); }
    // Uses lstat, so a symbolic link is described itself and not its target; the S_ISLNK and
    // S_ISREG checks below depend on that. A missing file fails the test and gives a zeroed
    // structure.
    struct stat stat_of(const std::string &name)
    {
        struct stat st {};
        EXPECT_EQ(lstat(dir_.file(name).c_str(), &st), 0) << name;
        return st;
    }
};

TEST_F(Cp, TargetNamesOfFilesAndDirectories)
{
    file("a", "A");
    dir("b");
    EXPECT_EQ(cp({"a", "b"}).status, 0);
    EXPECT_EQ(read("b/a"), "A");
    // -T takes "b" as the target name itself, so the copy may not go inside the directory.
    AppletResult r = cp({"-T", "a", "b"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cp: 'b' is a directory\n");

    file("src/f", "F");
    EXPECT_EQ(cp({"-r", "src", "new"}).status, 0);
    EXPECT_EQ(read("new/f"), "F") << "a missing name becomes the copy";
    EXPECT_EQ(cp({"-r", "src", "new"}).status, 0);
    EXPECT_EQ(read("new/src/f"), "F") << "an existing directory receives the copy";
    EXPECT_EQ(cp({"-r", "src/", "b"}).status, 0);
    EXPECT_EQ(read("b/src/f"), "F") << "trailing slashes leave the last name";

    file("c", "C");
    EXPECT_EQ(cp({"-t", "b", "a", "c"}).status, 0);
    EXPECT_EQ(read("b/c"), "C");

    file("plain", "P");
    // Several sources need a directory as target. Each source is reported under the name it would
    // have had, and "plain" keeps its content.
    r = cp({"a", "c", "plain"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("'plain/a'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("'plain/c'"), std::string::npos) << r.err;
    EXPECT_EQ(read("plain"), "P");

    EXPECT_EQ(cp({"a"}).status, 1) << "usage";
    EXPECT_EQ(cp({"-T", "a", "c", "b"}).status, 1) << "usage";
    EXPECT_EQ(cp({"-l", "-s", "a", "x"}).status, 1) << "usage";
    EXPECT_FALSE(exists("x"));
}

TEST_F(Cp, ParentsAndRemoveDestinationEachDoTheirOwnJob)
{
    file("a/b/c", "new");
    dir("d");
    AppletResult r = cp({"-v", "--parents", "a/b/c", "d"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read("d/a/b/c"), "new");
    EXPECT_EQ(r.out, "'a/b/c' -> 'd/a/b/c'\n");
    // The target now exists with other content, so the second run shows whether --parents alone
    // removes it first.
    file("d/a/b/c", "old");
    r = cp({"-v", "--parents", "a/b/c", "d"});
    EXPECT_EQ(read("d/a/b/c"), "new");
    EXPECT_EQ(r.out, "'a/b/c' -> 'd/a/b/c'\n") << "overwritten in place of removed first";

    file("f", "F");
    r = cp({"--parents", "a/b/c", "f"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cp: with --parents, the destination must be a directory\n");

    file("t", "old");
    r = cp({"-v", "--remove-destination", "f", "t"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read("t"), "F");
    EXPECT_EQ(r.out, "removed 't'\n'f' -> 't'\n");
}

TEST_F(Cp, RecursiveCopiesKeepModesLinksAndWithPTimes)
{
    file("s/x", "#!/bin/sh\n");
    file("s/sub/f", "data");
    // A umask of 022 takes no bits from 0750 or 0700, so the copies should show exactly these
    // modes even without -p.
    chmod(dir_.file("s/x").c_str(), 0750);
    chmod(dir_.file("s/sub").c_str(), 0700);
    ASSERT_EQ(link(dir_.file("s/sub/f").c_str(), dir_.file("s/hard").c_str()), 0);
    ASSERT_EQ(symlink("sub/f", dir_.file("s/soft").c_str()), 0);
    // A time far in the past: a plain copy, stamped with the present, must differ from it, and a
    // copy made with -a must match it.
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir_.file("s/x").c_str(), times, 0), 0);

    EXPECT_EQ(cp({"-r", "s", "plain"}).status, 0);
    EXPECT_EQ(stat_of("plain/x").st_mode & 07777, 0750u);
    EXPECT_EQ(stat_of("plain/sub").st_mode & 07777, 0700u);
    EXPECT_EQ(stat_of("plain/hard").st_ino, stat_of("plain/sub/f").st_ino) << "hard links stay links";
    EXPECT_TRUE(S_ISLNK(stat_of("plain/soft").st_mode));
    EXPECT_NE(stat_of("plain/x").st_mtime, 1000000000);

    EXPECT_EQ(cp({"-a", "s", "kept"}).status, 0);
    EXPECT_EQ(stat_of("kept/x").st_mtime, 1000000000);
    EXPECT_EQ(stat_of("kept/x").st_mode & 07777, 0750u);

    EXPECT_EQ(cp({"-rL", "s", "deref"}).status, 0);
    EXPECT_TRUE(S_ISREG(stat_of("deref/soft").st_mode));
    EXPECT_EQ(cp({"s/soft", "copy"}).status, 0);
    EXPECT_TRUE(S_ISREG(stat_of("copy").st_mode)) << "without -R and -d links are followed";
}

// The table notes inodes already copied so that hard links can be recreated. Entries left from the
// first run would make the second link b/f to a/f in place of copying src/f, and the inode
// comparison below would fail.
TEST_F(Cp, EveryCopyOfAPipelineStartsWithAnEmptyInodeTable)
{
    file("src/f", "F");
    applets_pool_enter();  // one pool for both runs, as in a pipeline
    EXPECT_EQ(cp({"-R", "src", "a"}).status, 0);
    EXPECT_EQ(cp({"-R", "src", "b"}).status, 0);
    AppletResult r = cp({"-R", "a", "c"});
    applets_pool_leave();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(stat_of("a/f").st_ino, stat_of("b/f").st_ino);
    EXPECT_EQ(read("c/f"), "F");
}

// A file-size limit stands in for a full file system.
TEST_F(Cp, ATargetThatCannotBeWrittenLosesNothing)
{
    std::string big(256 * 1024, 'x');
    file("big", big);
    file("old", "previous");
    // The signal setting and the size limit affect the whole process, so they are confined to a
    // child; the parent checks the files afterwards without them.
    ChildResult r = run_in_child([&] {
        // With the signal ignored, a write past the limit fails with EFBIG and cp can handle the
        // error; by default the signal would kill the process.
        signal(SIGXFSZ, SIG_IGN);
        // 64 KiB against a source of 256 KiB, so the copy fails after about a quarter has been
        // written.
        struct rlimit lim = {64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &lim);
        AppletResult a = cp({"big", "new"});
        AppletResult b = cp({"big", "old"});
        // The exit status carries the verdict: 0 when both copies failed with status 1 and the
        // first gave a message.
        return a.status == 1 && b.status == 1 && !a.err.empty() ? 0 : 1;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read("big"), big);
    EXPECT_EQ(read("old"), "previous");
    EXPECT_FALSE(exists("new")) << "no half-written copy";
    size_t entries = 0;
    // The iterator leaves out "." and "..", so the two entries expected are "big" and "old".
    for (const auto &e : std::filesystem::directory_iterator(dir_.path()))
        entries += e.path().filename() != "";
    EXPECT_EQ(entries, 2u) << "no piece written beside the old file";
}

}  // namespace
