#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "applets/coreutils/coreutils.h"
#include "lib/applets/applet_cmd.h"
#include "lib/applets/private_mount.h"
#include "support/child_run.h"
#include "support/env_guard.h"

using namespace std::string_literals;

namespace {

class Du : public AppletCmd {
protected:
    void SetUp() override
    {
        AppletCmd::SetUp();
        file("t/a", std::string(5000, 'a'));
        file("t/s/b", "b");
        dir("t/s/u");
    }
    AppletResult du(std::vector<std::string> args) { return run(du_main, "du", std::move(args)); }
    // 512-byte blocks below name, counted as du counts them (each object
    // once).
    unsigned long long blocks(const std::string &name)
    {
        struct stat st {};
        lstat(dir_.file(name).c_str(), &st);
        unsigned long long n = (unsigned long long)st.st_blocks;
        if (S_ISDIR(st.st_mode))
            for (const auto &e : std::filesystem::directory_iterator(dir_.file(name)))
                n += blocks(name + "/" + e.path().filename().string());
        return n;
    }
    std::string kb(const std::string &name) { return std::to_string((blocks(name) * 512 + 512) / 1024); }
};

TEST_F(Du, DirectoriesAfterTheirContentsInKilobytes)
{
    EXPECT_EQ(du({"t"}).out, kb("t/s/u") + "\tt/s/u\n" + kb("t/s") + "\tt/s\n" + kb("t") + "\tt\n");
    ASSERT_EQ(chdir(dir_.file("t/s").c_str()), 0);
    EXPECT_EQ(du({}).out, kb("t/s/u") + "\t./u\n" + kb("t/s") + "\t.\n") << "no operand: .";
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);

    EXPECT_EQ(du({"-s", "t", "t/a"}).out, kb("t") + "\tt\n" + kb("t/a") + "\tt/a\n");
    EXPECT_EQ(du({"-d", "1", "t"}).out, kb("t/s") + "\tt/s\n" + kb("t") + "\tt\n");
    EXPECT_EQ(du({"-d", "0", "t"}).out, kb("t") + "\tt\n");
    std::vector<std::string> all = {kb("t/a") + "\tt/a", kb("t/s/b") + "\tt/s/b", kb("t/s/u") + "\tt/s/u",
                                    kb("t/s") + "\tt/s", kb("t") + "\tt"};
    std::sort(all.begin(), all.end());
    AppletResult r = du({"-a", "t"});
    EXPECT_EQ(lines_sorted(r.out), all);
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "t\n") << "the operand last";
    EXPECT_EQ(du({"-c", "t/a", "t/s"}).out, kb("t/a") + "\tt/a\n" + kb("t/s/u") + "\tt/s/u\n" + kb("t/s") +
                                                "\tt/s\n" +
                                                std::to_string((blocks("t/a") * 512 + blocks("t/s") * 512 + 512) / 1024) +
                                                "\ttotal\n");
}

TEST_F(Du, UnitsBytesAndHumanReadableAmounts)
{
    {
        EnvGuard posix("POSIXLY_CORRECT", "1");
        EXPECT_EQ(du({"-s", "t"}).out, std::to_string(blocks("t")) + "\tt\n");
        EXPECT_EQ(du({"-sk", "t"}).out, kb("t") + "\tt\n");
    }
    EXPECT_EQ(du({"-b", "t/a"}).out, "5000\tt/a\n");
    file("big", std::string(10000, 'x'));
    EXPECT_EQ(du({"-bh", "big"}).out, "9.8K\tbig\n");
    EXPECT_EQ(du({"-bm", "big"}).out, "0\tbig\n");
    EXPECT_EQ(du({"-bk", "big"}).out, "10\tbig\n");
}

TEST_F(Du, HardLinksCountOnceAndFailuresAreReported)
{
    file("h/f", std::string(10000, 'x'));
    ASSERT_EQ(link(dir_.file("h/f").c_str(), dir_.file("h/g").c_str()), 0);
    struct stat st {};
    lstat(dir_.file("h").c_str(), &st);
    EXPECT_EQ(du({"-sb", "h"}).out, std::to_string(st.st_size + 10000) + "\th\n");
    EXPECT_EQ(du({"-sbl", "h"}).out, std::to_string(st.st_size + 20000) + "\th\n");

    AppletResult r = du({"-s", "missing", "t/a"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kb("t/a") + "\tt/a\n");
    EXPECT_EQ(r.err, "du: missing: "s + strerror(ENOENT) + "\n");
}

TEST_F(Du, LinksAreFollowedOnlyWhereAsked)
{
    file("target/big", std::string(20000, 'x'));
    ASSERT_EQ(symlink("../target", dir_.file("t/link").c_str()), 0);
    ASSERT_EQ(symlink("target", dir_.file("top").c_str()), 0);
    std::string plain = du({"-sb", "top"}).out;
    EXPECT_LT(std::stoll(plain), 1000) << "the link itself";
    EXPECT_GT(std::stoll(du({"-sbH", "top"}).out), 20000) << "an operand link followed";
    EXPECT_LT(std::stoll(du({"-sbH", "t"}).out), 20000 + 5000) << "links below are not";
    EXPECT_GT(std::stoll(du({"-sbL", "t"}).out), 25000);
}

TEST_F(Du, AFollowedLinkBackUpIsALoopNotEnteredAgain)
{
    ASSERT_EQ(symlink("..", dir_.file("t/s/back").c_str()), 0);
    // -l counts every link, so only the loop check stops the walk.
    AppletResult r = du({"-sLl", "t"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "du: 't/s/back': file system loop\n");
    EXPECT_EQ(r.out.substr(r.out.find('\t')), "\tt\n");
}

TEST_F(Du, OtherFileSystemsAreLeftOutWithX)
{
    dir("t/mnt");
    ChildResult c = run_in_child([&] {
        if (!private_tmpfs(dir_.file("t/mnt"), "1m"))
            return 99;
        file("t/mnt/inside", std::string(100000, 'x'));
        long long with = std::stoll(du({"-sb", "t"}).out);
        long long without = std::stoll(du({"-sbx", "t"}).out);
        return with - without >= 100000 ? 0 : 1;
    });
    if (c.status == 99)
        GTEST_SKIP() << "no private tmpfs";
    EXPECT_EQ(c.status, 0) << c.err;
}

}  // namespace
