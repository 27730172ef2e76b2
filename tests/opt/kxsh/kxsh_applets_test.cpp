// The file and search utilities from outside: their rows in the command
// table, help and usage, fatal errors that end only the applet, pipelines,
// and what happens to files when a move or a copy meets another file system
// or a full one (a small tmpfs in a mount namespace of the child's own).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "lib/applets/private_mount.h"
#include "lib/lined/pty_screen.h"
#include "support/kxsh_run.h"
#include "support/temp_dir.h"

namespace {

constexpr unsigned k_limit_s = 30;
// Exit status of a child that could not mount its tmpfs; the tests turn it into a skip, so it must
// differ from the statuses they expect of kxsh.
constexpr int k_no_mount = 99;

// Runs kxsh once and collects status, output and errors. An applet's name as the first argument
// runs that applet directly, while "-e" takes a string of shell commands; input is what the
// program reads on standard input.
ChildResult kxsh(std::vector<std::string> args, const std::string &cwd = "", const std::string &input = "",
                 std::function<void()> before_exec = {})
{
    KxshRun run;
    run.args = std::move(args);
    run.cwd = cwd;
    run.input = input;
    run.time_limit_s = k_limit_s;
    run.before_exec = std::move(before_exec);
    return run_kxsh(run);
}

// kxsh in a mount namespace with a tmpfs of size on dir.
ChildResult kxsh_with_tmpfs(const std::string &dir, const std::string &size, const std::string &cmds,
                            const std::string &cwd)
{
    return kxsh({"-e", cmds}, cwd, "", [dir, size] {
        // Giving up before kxsh starts matters: on the plain directory the commands would stay
        // within one file system and prove nothing.
        if (!private_tmpfs(dir, size))
            _exit(k_no_mount);
    });
}

bool exists(const std::string &path)
{
    struct stat st;
    // lstat looks at the link itself, so a symbolic link with a missing target still counts as
    // existing.
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace

TEST(KxshApplets, TheRowsRunTheAppletsAndHelpListsThem)
{
    ChildResult r = kxsh({"-e", "help"});
    ASSERT_EQ(r.status, 0);
    size_t last = 0;
    bool first = true;
    for (const char *row : {"cat       \tConcatenate and display files\r\n", "cp        \tCopy files and directories\r\n",
                            "mv        \tMove (rename) files\r\n", "rm        \tRemove files\r\n",
                            "rmdir     \tRemove empty directories\r\n", "ln        \tCreate hard and symbolic links\r\n",
                            "link      \tCreate a hard link\r\n", "grep      \tSearch for patterns in files\r\n",
                            "ls        \tList directory contents\r\n", "du        \tEstimate file space usage\r\n",
                            "tree      \tDisplay directories as trees\r\n",
                            "find      \tSearch for files in a directory hierarchy\r\n", "help      \t"}) {
        size_t at = r.out.find(row);
        ASSERT_NE(at, std::string::npos) << row;
        EXPECT_EQ(r.out.find(row, at + 1), std::string::npos) << row << ": once";
        // The first row may sit at offset 0, which is not greater than the initial last, so it is
        // not compared.
        if (!first) {
            EXPECT_GT(at, last) << row << ": in the table's order, before the shell's own";
        }
        first = false;
        last = at;
    }

    r = kxsh({"cat", "-h"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // rfind from position 0 can match only at the very start, which makes this a test for a
    // prefix.
    EXPECT_EQ(r.err.rfind("Concatenate FILEs (- or none: standard input) onto standard output\n", 0), 0u) << r.err;
    ChildResult help = kxsh({"-e", "? cat"});
    EXPECT_EQ(help.err, r.err) << "? cat runs cat -h";
    EXPECT_EQ(kxsh({"tree", "-h"}).err, "") << "tree has no usage text";
}

TEST(KxshApplets, ResultsOutputAndFatalErrorsOfOneCommandLine)
{
    TempDir dir;
    dir.write("a", "first\n");
    dir.write("b", "last\n");
    dir.write("f", "x\ny\nyy\n");
    ASSERT_EQ(mkdir(dir.file("d").c_str(), 0755), 0);

    ChildResult r = kxsh({"cat", "a", "-", "b"}, dir.path(), "middle\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "first\nmiddle\nlast\n");
    r = kxsh({"grep", "-c", "y", "f", "missing"}, dir.path());
    EXPECT_EQ(r.status, 2) << "the applet's status is the program's";
    EXPECT_EQ(r.out, "f:2\n");
    EXPECT_EQ(r.err, "grep: missing: No such file or directory\n");

    // The cp fails, yet the echo after it runs. grep -q stops at the first match in f and never
    // gets to nothere, so the cp message is the only error text.
    r = kxsh({"-e", "ls -1;cp -T a d;echo after;grep -q y f nothere;echo next"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(without_nul(r.out), "a\nb\nd\nf\nafter\r\nnext\r\n") << "a die ends only the applet";
    EXPECT_EQ(r.err, "cp: 'd' is a directory\n");

    // ls prints bare names for a directory, so grep -v a drops just the file a, even if the
    // directory's path has an a in it. In f the lines y and yy match, giving 2.
    r = kxsh({"-e", "system3 'ls " + dir.path() + "|grep -v a';system3 'cat f|grep -c y'"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(without_nul(r.out), "b\nd\nf\n2\n");
}

TEST(KxshApplets, MovesAcrossFileSystemsCopyFirstAndRemoveLast)
{
    TempDir dir;
    dir.write("file", "moved file\n");
    ASSERT_EQ(mkdir(dir.file("tree").c_str(), 0750), 0);
    ASSERT_EQ(mkdir(dir.file("tree/sub").c_str(), 0700), 0);
    dir.write("tree/sub/f", "deep\n");
    // The target is relative to the link, so it resolves inside the moved tree and cat on the link
    // prints "deep".
    ASSERT_EQ(symlink("sub/f", dir.file("tree/link").c_str()), 0);
    ASSERT_EQ(mkdir(dir.file("m").c_str(), 0755), 0);
    // rename can't cross file systems, so mv has to copy and then delete. The tmpfs is visible
    // only to the child, so the same command string also has to list and print the result.
    ChildResult r = kxsh_with_tmpfs(dir.file("m"), "1m",
                                    "mv file tree m;"
                                    "find m;cat m/file m/tree/link;ls -ld m/tree m/tree/sub",
                                    dir.path());
    if (r.status == k_no_mount)
        GTEST_SKIP() << "no private tmpfs";
    EXPECT_EQ(r.status, 0);
    std::string out = without_nul(r.out);
    // The order in which find lists entries isn't fixed, so each line is looked up by itself.
    for (const char *line : {"m\n", "m/file\n", "m/tree\n", "m/tree/sub\n", "m/tree/sub/f\n", "m/tree/link\n",
                             "moved file\ndeep\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << " in " << out;
    EXPECT_FALSE(exists(dir.file("file")));
    EXPECT_FALSE(exists(dir.file("tree")));

    // A directory onto an existing directory of the other file system.
    ASSERT_EQ(mkdir(dir.file("again").c_str(), 0755), 0);
    // This run starts with an empty tmpfs, so cp first creates the target there. Within one file
    // system a rename onto an empty directory would succeed; across two, mv must refuse and keep
    // the source.
    r = kxsh_with_tmpfs(dir.file("m"), "1m", "cp -r again m/;mv -T again m/again", dir.path());
    EXPECT_EQ(r.err, "mv: can't remove 'm/again': Is a directory\n");
    EXPECT_TRUE(exists(dir.file("again")));
}

TEST(KxshApplets, AFullFileSystemLosesNoSource)
{
    TempDir dir;
    // 307200 bytes against a tmpfs of 64k, so the copy breaks off partway.
    std::string big(300 * 1024, 'b');
    dir.write("big", big);
    ASSERT_EQ(mkdir(dir.file("tree").c_str(), 0755), 0);
    dir.write("tree/small", "s\n");
    dir.write("tree/big", big);
    ASSERT_EQ(mkdir(dir.file("m").c_str(), 0755), 0);
    ChildResult r = kxsh_with_tmpfs(dir.file("m"), "64k",
                                    "cp big m/big;ls -a m;"
                                    "mv big m/;echo [mv];ls m;"
                                    "mv tree m/;echo [mv tree]",
                                    dir.path());
    if (r.status == k_no_mount)
        GTEST_SKIP() << "no private tmpfs";
    std::string out = without_nul(r.out);
    // ls -a prints only the two dot entries right before [mv], so the failed cp has removed its
    // partial m/big.
    EXPECT_NE(out.find(".\n..\n[mv]"), std::string::npos) << "nothing half-written is left: " << out;
    EXPECT_NE(r.err.find("cp: write error: No space left on device\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("mv: write error: No space left on device\n"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir.file("big")), big);
    EXPECT_EQ(read_file(dir.file("tree/big")), big);
    // small would fit on the tmpfs; a mv that deleted each file as soon as it was copied would
    // lose it here.
    EXPECT_EQ(read_file(dir.file("tree/small")), "s\n");
}

TEST(KxshApplets, TabCompletesTheNames)
{
    TempDir dir;
    dir.write("f", "x\nyes\n");
    PtyOptions o;
    o.body = [&](int) {
        // The harness puts only descriptors 0 and 1 on the terminal; error output would otherwise
        // go to the test's own.
        freopen("/dev/null", "w", stderr);
        // kxsh takes the child's place and keeps its terminal. Nothing is written to the result
        // pipe, so the checks read the screen; execl returns only on failure.
        execl(kxsh_path(), "kxsh", nullptr);
        _exit(127);
    };
    PtyRun run(o);
    ASSERT_TRUE(run.wait_text(">"));
    run.type("gre\t-c y " + dir.file("f") + "\r");  // the prompt starts in the program's directory
    // No blank was typed between "gre" and "-c": completion adds both the p and the blank.
    ASSERT_TRUE(run.wait_text(">grep -c y ")) << run.screen().text();
    ASSERT_TRUE(run.wait_text("\n1\n>")) << run.screen().text();
    run.type("fin\t" + dir.path() + " -name f\r");
    // The grep command line ends in the same path, but its next row is the count; requiring the
    // prompt there matches only what find printed.
    ASSERT_TRUE(run.wait_text(dir.file("f") + "\n>")) << run.screen().text();
    run.type("exit\r");
    // On a timeout this is -1, which WIFEXITED rejects as well, so a shell that ignores exit fails
    // the test.
    int status = run.wait_child();
    EXPECT_TRUE(WIFEXITED(status));
}
