#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "applets/coreutils/coreutils.h"
#include "applets/libap/applet_pwdb.h"
#include "lib/applets/applet_cmd.h"
#include "support/env_guard.h"
#include "support/tz_guard.h"

using namespace std::string_literals;

namespace {

constexpr time_t k_old = 1000000000;  // Sun Sep  9 01:46:40 2001 UTC

class Ls : public AppletCmd {
protected:
    void SetUp() override
    {
        AppletCmd::SetUp();
        passwd_ = dir_.write(".passwd", "tester:x:" + std::to_string(getuid()) + ":" + std::to_string(getgid()) +
                                            "::/:/bin/sh\n");
        group_ = dir_.write(".group", "testgrp:x:" + std::to_string(getgid()) + ":\n");
        pwdb_set_paths(passwd_.c_str(), group_.c_str());
    }
    void TearDown() override
    {
        pwdb_set_paths(nullptr, nullptr);
        AppletCmd::TearDown();
    }
    AppletResult ls(std::vector<std::string> args) { return run(ls_main, "ls", std::move(args)); }
    void at(const std::string &name, time_t t)
    {
        struct timespec times[2] = {{t, 0}, {t, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, dir_.file(name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
    }
    static std::string ctime_of(time_t t)
    {
        char buf[32];
        ctime_r(&t, buf);
        return buf;
    }
    std::string passwd_, group_;
    TzGuard tz_{"UTC0"};
    EnvGuard colors_{"LS_COLORS", "none"};  // no colour by default, even on a terminal
};

TEST_F(Ls, LongFormatShowsLinksOwnersDatesAndNames)
{
    time_t recent = time(nullptr) - 3600;
    file("new", "n");
    file("old", "o");
    ASSERT_EQ(link(dir_.file("old").c_str(), dir_.file("old2").c_str()), 0);
    ASSERT_EQ(symlink("new", dir_.file("sym").c_str()), 0);
    at("new", recent);
    at("old", k_old);
    at("sym", k_old);
    std::string when = ctime_of(recent).substr(4, 12);
    AppletResult r = ls({"-l", "new", "old", "sym"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "   1 tester   testgrp  " + when + " new\n"
                     "   2 tester   testgrp  Sep  9  2001 old\n"
                     "   1 tester   testgrp  Sep  9  2001 sym -> new\n");
    char ids[40];
    snprintf(ids, sizeof ids, "%-8u %-8u ", unsigned(getuid()), unsigned(getgid()));
    EXPECT_EQ(ls({"-n", "old"}).out, "   2 "s + ids + "Sep  9  2001 old\n");
    EXPECT_EQ(ls({"-g", "old"}).out, "   2 testgrp  Sep  9  2001 old\n");
    EXPECT_EQ(ls({"--full-time", "old"}).out, "   2 tester   testgrp  2001-09-09 01:46:40 +0000 old\n");
    at("new", 4102444800);  // 2100-01-01: past 32 bits, and far in the future
    EXPECT_EQ(ls({"-l", "new"}).out, "   1 tester   testgrp  Jan  1  2100 new\n");

    dir("d");
    ASSERT_EQ(symlink("d", dir_.file("dl").c_str()), 0);
    EXPECT_EQ(ls({"-lF", "dl"}).out.substr(36), "dl -> d/\n") << "the indicator of the target";
}

TEST_F(Ls, OperandsDirectoriesHeadersAndHiddenNames)
{
    file("d/b");
    file("d/.hidden");
    file("e/c");
    file("f");
    EXPECT_EQ(ls({"-1", "d"}).out, "b\n");
    EXPECT_EQ(ls({"-1a", "d"}).out, ".\n..\n.hidden\nb\n");
    EXPECT_EQ(ls({"-1A", "d"}).out, ".hidden\nb\n");
    EXPECT_EQ(ls({"-1d", "d", "f"}).out, "d\nf\n");
    EXPECT_EQ(ls({"-1", "e", "d", "f"}).out, "f\n\nd:\nb\n\ne:\nc\n") << "files first, then headed directories";
    EXPECT_EQ(ls({"-1", "e", "d"}).out, "d:\nb\n\ne:\nc\n");

    AppletResult r = ls({"-1", "missing", "f"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "f\n");
    EXPECT_EQ(r.err, "ls: missing: "s + strerror(ENOENT) + "\n");

    ASSERT_EQ(chdir(dir_.file("d").c_str()), 0);
    EXPECT_EQ(ls({"-1"}).out, "b\n") << "no operand: the working directory, no header";
}

TEST_F(Ls, RecursiveListingsWithHeaders)
{
    file("t/a");
    file("t/s/b");
    file("t/s/u/c");
    file("other/x");
    ASSERT_EQ(symlink("../other", dir_.file("t/link").c_str()), 0);
    EXPECT_EQ(ls({"-1R", "t"}).out, "t:\na\nlink\ns\n\nt/s:\nb\nu\n\nt/s/u:\nc\n");
    EXPECT_EQ(ls({"-1RL", "t"}).out, "t:\na\nlink\ns\n\nt/link:\nx\n\nt/s:\nb\nu\n\nt/s/u:\nc\n");
    EXPECT_EQ(ls({"-1Rd", "t"}).out, "t\n") << "-d switches -R off";
}

TEST_F(Ls, SortOrders)
{
    file("b.txt", "12345");
    file("a.zip", "1");
    file("c", "123");
    file("v10");
    file("v9");
    at("b.txt", k_old);
    at("a.zip", k_old + 100);
    at("c", k_old + 100);
    at("v10", k_old + 50);
    at("v9", k_old + 50);
    EXPECT_EQ(ls({"-1"}).out, "a.zip\nb.txt\nc\nv10\nv9\n");
    EXPECT_EQ(ls({"-1t"}).out, "a.zip\nc\nv10\nv9\nb.txt\n") << "newest first, equal times by name";
    EXPECT_EQ(ls({"-1rt"}).out, "b.txt\nv9\nv10\nc\na.zip\n");
    EXPECT_EQ(ls({"-1S"}).out, "b.txt\nc\na.zip\nv10\nv9\n");
    EXPECT_EQ(ls({"-1v", "v9", "v10"}).out, "v9\nv10\n");
    EXPECT_EQ(ls({"-1X"}).out, "c\nv10\nv9\nb.txt\na.zip\n");
    dir("dir");
    EXPECT_EQ(ls({"-1d", "--group-directories-first", "dir", "c", "a.zip"}).out, "dir\na.zip\nc\n");
}

TEST_F(Ls, ColumnsAndQuotedNames)
{
    for (const char *name : {"aaaaaaaa", "bbbbbbbb", "cccccccc"})
        file(name);
    EXPECT_EQ(ls({"-C", "-w", "20"}).out, "aaaaaaaa  cccccccc\nbbbbbbbb\n");
    EXPECT_EQ(ls({"-x", "-w", "20"}).out, "aaaaaaaa  bbbbbbbb\ncccccccc\n");
    EXPECT_EQ(ls({"-C", "-w", "80"}).out, "aaaaaaaa  bbbbbbbb  cccccccc\n");
    EXPECT_EQ(ls({"-C", "-w", "5"}).out, "aaaaaaaa\nbbbbbbbb\ncccccccc\n");

    file("q/say \"hi\"");
    file("q/back\\slash");
    EXPECT_EQ(ls({"-1Q", "q"}).out, "\"back\\\\slash\"\n\"say \\\"hi\\\"\"\n");
    file("p/bad\x01name");
    EXPECT_EQ(ls({"-1", "p"}).out, "bad\xef\xbf\xbdname\n") << "unprintable characters are replaced";
}

TEST_F(Ls, ColoursIndicatorsSizesAndInodes)
{
    file("c/exe", "#!/bin/sh\n");
    chmod(dir_.file("c/exe").c_str(), 0755);
    file("c/plain");
    dir("c/sub");
    ASSERT_EQ(symlink("plain", dir_.file("c/sym").c_str()), 0);
    ASSERT_EQ(mkfifo(dir_.file("c/fifo").c_str(), 0644), 0);
    EXPECT_EQ(ls({"-1", "--color=always", "c"}).out,
              "\033[1;32mexe\033[m\n\033[0;35mfifo\033[m\n\033[0;0mplain\033[m\n\033[1;34msub\033[m\n"
              "\033[1;36msym\033[m\n");
    EXPECT_EQ(ls({"-1", "--color=never", "c"}).out, "exe\nfifo\nplain\nsub\nsym\n");
    EXPECT_EQ(ls({"-1", "--color=auto", "c"}).out, "exe\nfifo\nplain\nsub\nsym\n") << "no terminal";
    {
        EnvGuard empty("LS_COLORS", "");
        EXPECT_EQ(ls({"-1", "c"}).out, "exe\nfifo\nplain\nsub\nsym\n");
    }
    EXPECT_EQ(ls({"-1F", "c"}).out, "exe*\nfifo|\nplain\nsub/\nsym@\n");
    EXPECT_EQ(ls({"-1p", "c"}).out, "exe\nfifo\nplain\nsub/\nsym\n");

    std::string big(10000, 'x');
    file("big", big);
    struct stat st {};
    ASSERT_EQ(lstat(dir_.file("big").c_str(), &st), 0);
    char want[64];
    snprintf(want, sizeof want, "%6llu big\n", (unsigned long long)st.st_blocks / 2);
    EXPECT_EQ(ls({"-1s", "big"}).out, want);
    std::string human = ls({"-1sh", "big"}).out;
    EXPECT_EQ(human.size(), 12u) << human;
    EXPECT_EQ(human.substr(6), "K big\n") << human;
    snprintf(want, sizeof want, "%7llu big\n", (unsigned long long)st.st_ino);
    EXPECT_EQ(ls({"-1i", "big"}).out, want);
}

}  // namespace
