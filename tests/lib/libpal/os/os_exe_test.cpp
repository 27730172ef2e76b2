/*
 * Checks how the program finds its own path, directory and configuration file, and the helpers for
 * environment variables, command lines and exit. The link /proc/self/exe is the reference for path
 * checks. Tests that change the directory or environment of the process hold a guard object for
 * it, because that state is shared by the whole test program.
 */
#include "libpal/os/os_exe.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/cwd_guard.h"
#include "support/env_guard.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

std::string proc_exe()
{
    char buf[PATH_MAX];
    // readlink writes no terminator, so the string is built from the returned length; a failure
    // gives an empty string.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n < 0 ? "" : std::string(buf, static_cast<size_t>(n));
}

}  // namespace

TEST(OsExe, PathIsTheRunningBinaryAndDirEndsInSeparator)
{
    char path[4096];
    ASSERT_EQ(os_exe_get_path(path, sizeof path), 0);
    EXPECT_EQ(std::string(path), proc_exe());

    char dir[4096];
    ASSERT_EQ(os_exe_get_dir(dir, sizeof dir), 0);
    std::string want = proc_exe();
    // Keeps the last slash, so "/x/bin/prog" becomes "/x/bin/".
    want.erase(want.rfind('/') + 1);
    EXPECT_EQ(std::string(dir), want);
}

TEST(OsExe, PathThatDoesNotFitIsRefused)
{
    LogCapture cap;
    // Filled beforehand, so that the empty text below proves the buffer was cleared on refusal.
    char small[4] = "xyz";
    EXPECT_EQ(os_exe_get_path(small, sizeof small), -1);
    EXPECT_STREQ(small, "");
    char dir[4] = "xyz";
    EXPECT_EQ(os_exe_get_dir(dir, sizeof dir), -1);
    EXPECT_TRUE(cap.contains("os_exe_get_name error:"));
}

TEST(OsExe, NameFromCommandLineNamesTheSameFile)
{
    LogCapture cap;
    char name[4096];
    ASSERT_EQ(os_exe_get_name(name, sizeof name), 0);
    // The message is expected although the call succeeds: the name is then taken from the command
    // line.
    EXPECT_TRUE(cap.contains("readlink /proc/self/exe error: "));
    struct stat a, b;
    ASSERT_EQ(stat(name, &a), 0) << name;
    ASSERT_EQ(stat(proc_exe().c_str(), &b), 0);
    // The two paths may be spelled differently, so the files are compared. An inode number is
    // unique within one file system, hence the device as well.
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(a.st_dev, b.st_dev);
}

TEST(OsExe, NameFromFirstArgumentIsMadeAbsolute)
{
    TempDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    ASSERT_TRUE(std::filesystem::create_directory(tmp.path() + "/bin"));
    CwdGuard guard;
    ASSERT_EQ(chdir(tmp.path().c_str()), 0);

    struct Case {
        const char *arg0;
        std::string want;
    };
    // Relative names are joined to the current directory and ".." is folded. The test creates no
    // file named prog: what has to exist for a relative name is its directory, which is why bin is
    // made above.
    const Case cases[] = {
        {"/usr/bin/prog", "/usr/bin/prog"},
        {"prog", tmp.path() + "/prog"},
        {"./prog", tmp.path() + "/prog"},
        {"bin/prog", tmp.path() + "/bin/prog"},
        {"bin/../bin/prog", tmp.path() + "/bin/prog"},
    };
    for (const Case &c : cases) {
        char buf[4096];
        EXPECT_EQ(os_exe_resolve_arg0(c.arg0, buf, sizeof buf), 0) << c.arg0;
        EXPECT_EQ(std::string(buf), c.want) << c.arg0;
    }

    // At the root the current directory already ends in a slash, and the join must not give
    // "//prog".
    ASSERT_EQ(chdir("/"), 0);
    char root[4096];
    EXPECT_EQ(os_exe_resolve_arg0("prog", root, sizeof root), 0);
    EXPECT_STREQ(root, "/prog");
    // The message checked below contains the temporary path, so the process has to be back there
    // first.
    ASSERT_EQ(chdir(tmp.path().c_str()), 0);

    LogCapture cap;
    char buf[4096];
    EXPECT_EQ(os_exe_resolve_arg0("nodir/prog", buf, sizeof buf), -1);
    EXPECT_TRUE(cap.contains("realpath [" + tmp.path() + "/nodir] error:"));
    // "/usr/bin/prog" needs 14 bytes with its terminator, so 8 are refused.
    char small[8];
    EXPECT_EQ(os_exe_resolve_arg0("/usr/bin/prog", small, sizeof small), -1);
}

TEST(OsExe, ChdirExeDirEntersTheProgramDirectory)
{
    CwdGuard guard;
    ASSERT_EQ(os_chdir_exe_dir(), 0);
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    std::string want = proc_exe();
    // Here the slash goes too, since getcwd returns a directory without one at the end.
    want.erase(want.rfind('/'));
    EXPECT_EQ(std::string(cwd), want);
}

TEST(OsExe, ConfPathWithoutConfFolderIsBesideTheProgram)
{
    std::string dir = proc_exe();
    dir.erase(dir.rfind('/'));
    // With such a folder the expected path would not hold, so the test is skipped.
    if (std::filesystem::is_directory(dir + "/conf"))
        GTEST_SKIP() << "a conf folder lies beside the test binary";
    char buf[4096];
    EXPECT_EQ(os_conf_path(buf, "kxsh.ini"), buf);
    EXPECT_EQ(std::string(buf), dir + "/kxsh.ini");
}

TEST(OsExe, TypedEnvironmentValues)
{
    struct Case {
        const char *value;  // none: unset
        int32_t as_int;
        uint64_t as_size;
    };
    // The size reader takes units of 1024: 256k is 256 * 1024 = 262144. The integer reader gives 0
    // for text with a unit, not 256, and the size reader gives 0 for a negative number. An unset
    // variable also reads as 0, so it looks the same as "0".
    const Case cases[] = {
        {nullptr, 0, 0}, {"0", 0, 0}, {"42", 42, 42}, {"-7", -7, 0}, {"256k", 0, 262144}, {"2M", 0, 2097152},
    };
    LogCapture cap;
    for (const Case &c : cases) {
        EnvGuard env("KX_OS_EXE_TEST", c.value);
        EXPECT_EQ(os_getenv_int("KX_OS_EXE_TEST"), c.as_int) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(os_getenv_size("KX_OS_EXE_TEST"), c.as_size) << (c.value ? c.value : "(unset)");
    }
    EXPECT_EQ(os_getenv(nullptr), nullptr);
}

TEST(OsExe, SetenvKeepsOrOverwritesAndUnsetRemoves)
{
    EnvGuard env("KX_OS_EXE_TEST", nullptr);
    EXPECT_EQ(os_getenv("KX_OS_EXE_TEST"), nullptr);
    EXPECT_EQ(os_setenv("KX_OS_EXE_TEST", "one", 0), 0);
    // Without the overwrite flag the old value stays, and the call still reports success.
    EXPECT_EQ(os_setenv("KX_OS_EXE_TEST", "two", 0), 0);
    EXPECT_STREQ(os_getenv("KX_OS_EXE_TEST"), "one");
    EXPECT_EQ(os_setenv("KX_OS_EXE_TEST", "two", 1), 0);
    EXPECT_STREQ(os_getenv("KX_OS_EXE_TEST"), "two");
    EXPECT_EQ(os_unsetenv("KX_OS_EXE_TEST"), 0);
    EXPECT_EQ(os_getenv("KX_OS_EXE_TEST"), nullptr);
    // A name containing "=" is invalid for setenv.
    EXPECT_EQ(os_setenv("BAD=NAME", "x", 1), -1);
}

TEST(OsExe, SetenvFmtOverwritesAndEmptiesTooLongValues)
{
    EnvGuard env("KX_OS_EXE_TEST", "old");
    EXPECT_EQ(os_setenv_fmt("KX_OS_EXE_TEST", "%u-%s", 7u, "x"), 0);
    EXPECT_STREQ(os_getenv("KX_OS_EXE_TEST"), "7-x");

    LogCapture cap;
    std::string fits(255, 'a');
    // 255 characters and a terminator make 256 bytes, the most that fits. One more empties the
    // variable instead of cutting the value, and the result is still 0, so callers cannot tell
    // from it.
    EXPECT_EQ(os_setenv_fmt("KX_OS_EXE_TEST", "%s", fits.c_str()), 0);
    EXPECT_EQ(std::string(os_getenv("KX_OS_EXE_TEST")), fits);
    std::string too_long(256, 'a');
    EXPECT_EQ(os_setenv_fmt("KX_OS_EXE_TEST", "%s", too_long.c_str()), 0);
    EXPECT_STREQ(os_getenv("KX_OS_EXE_TEST"), "");
}

TEST(OsExe, ArgvJoinsIntoOneCommandLine)
{
    const char *argv[] = {"kxsh", "-c", "a b.ini"};
    char buf[64];
    EXPECT_EQ(os_argv_to_cmdline(3, argv, buf, sizeof buf), buf);
    // The argument with a blank is quoted, and a blank follows each argument, the last one
    // included.
    EXPECT_STREQ(buf, "kxsh -c \"a b.ini\" ");

    LogCapture cap;
    char small[8] = "junk";
    os_argv_to_cmdline(3, argv, small, sizeof small);
    // The line needs 19 bytes; with 8 it is emptied, not cut in the middle of an argument.
    EXPECT_STREQ(small, "");
}

TEST(OsExeDeathTest, ExitEndsWithTheCode)
{
    // The call ends the process, so it runs in a child whose exit code is compared.
    EXPECT_EXIT(os_exit(3), testing::ExitedWithCode(3), "");
}
