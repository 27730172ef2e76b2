/*
 * Checks the host facts the library reports: system text, processor, memory, distribution, paths,
 * mounts and volumes. Most parsers have a variant that takes its source as a path or text, and
 * these run on fixed input from a temporary directory. The calls without such an argument read the
 * real host, so they are checked for form, limits and agreement with uname and sysconf rather than
 * for fixed values.
 */
#include "libpal/os/posix/os_info.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/temp_dir.h"

namespace {

class OsInfo : public testing::Test {
protected:
    TempDir dir_;
};

TEST(OsInfoHost, DescriptionEndsInBlankAndCachedTextIsTrimmed)
{
    struct utsname u;
    ASSERT_EQ(uname(&u), 0);
    char buf[256];
    ASSERT_EQ(os_get_info(buf, sizeof buf), 0);
    std::string want = std::string(u.sysname) + " " + u.nodename + " " + u.release + " " + u.version + " " +
                       u.machine + " ";
    // The full text can be longer than the buffer, so the expected value is cut to 255 characters,
    // leaving one byte for the terminator.
    EXPECT_EQ(std::string(buf), want.substr(0, sizeof buf - 1));

    std::string info = os_info_str();
    ASSERT_FALSE(info.empty());
    EXPECT_NE(info.back(), ' ');
    EXPECT_EQ(info.rfind(u.sysname, 0), 0u);
    EXPECT_EQ(os_info_str(), os_info_str());
}

TEST(OsInfoHost, ArchAndCpuAndMemory)
{
    struct Case {
        const char *machine;
        const char *want;
    };
    // The whole name has to fit the pattern: "i6866" begins like "i686" but is passed through
    // unchanged.
    const Case cases[] = {{"i686", "x86"}, {"i386", "x86"}, {"mips", "mips"}, {"x86_64", "x86_64"}, {"i6866", "i6866"}};
    for (const auto &c : cases) {
        char out[16];
        EXPECT_STREQ(os_arch_from_machine(c.machine, out, sizeof out), c.want) << c.machine;
    }
    EXPECT_GT(strlen(os_get_arch()), 0u);
    EXPECT_LT(strlen(os_get_arch()), 16u);

    EXPECT_GE(os_cpu_count(), 1);
    char tail[32];
    snprintf(tail, sizeof tail, " [%d Core]", os_cpu_count());
    std::string cpu = os_cpu_name_get();
    ASSERT_GT(cpu.size(), strlen(tail));
    EXPECT_EQ(cpu.substr(cpu.size() - strlen(tail)), tail);

    uint64_t mem = os_phys_mem_size();
    EXPECT_GT(mem, 0u);
    // The figure is a whole number of pages.
    EXPECT_EQ(mem % static_cast<uint64_t>(sysconf(_SC_PAGESIZE)), 0u);
    EXPECT_NE(strstr(os_mem_usage_str(), " PS="), nullptr);
}

TEST_F(OsInfo, CpuNameFromModelLineOrUnknown)
{
    std::string with = dir_.write("cpuinfo", "processor\t: 0\nvendor_id\t: X\nmodel name\t: Test CPU @ 1GHz\n\n"
                                      "processor\t: 1\nmodel name\t: Second\n");
    std::string without = dir_.write("cpuinfo2", "processor\t: 0\nisa\t\t: mips32r2\n");
    char out[256];
    // The first "model name" line wins. The core count is the argument and is not counted from the
    // file: the second file lists one processor and still gives "[4 Core]".
    EXPECT_STREQ(os_cpu_name_from(with.c_str(), 2, out, sizeof out), "Test CPU @ 1GHz [2 Core]");
    EXPECT_STREQ(os_cpu_name_from(without.c_str(), 4, out, sizeof out), "unkown cpu [4 Core]");
    EXPECT_STREQ(os_cpu_name_from(dir_.file("missing").c_str(), 1, out, sizeof out), "unkown cpu [1 Core]");
}

TEST_F(OsInfo, DistroFromLsbThenRedhatThenDefault)
{
    std::string lsb = dir_.write("lsb", "DISTRIB_ID=Ubuntu\nDISTRIB_DESCRIPTION=\"Ubuntu 22.04 LTS\"\n");
    std::string lsb_plain = dir_.write("lsb2", "DISTRIB_ID=Foo\n");
    std::string redhat = dir_.write("redhat", "  CentOS Linux release 7.9 \n");
    std::string missing = dir_.file("missing");
    char out[64];
    EXPECT_STREQ(os_get_distro_from(lsb.c_str(), redhat.c_str(), out, sizeof out), "Ubuntu 22.04 LTS");
    // A release file without a description line counts as no answer, so the lookup goes on to the
    // second file, just as when the first is missing.
    EXPECT_STREQ(os_get_distro_from(lsb_plain.c_str(), redhat.c_str(), out, sizeof out), "CentOS Linux release 7.9");
    EXPECT_STREQ(os_get_distro_from(missing.c_str(), redhat.c_str(), out, sizeof out), "CentOS Linux release 7.9");
    EXPECT_STREQ(os_get_distro_from(missing.c_str(), missing.c_str(), out, sizeof out), "unkown linux");

    std::string longer = dir_.write("long", std::string(100, 'd') + "\n");
    // 100 characters are cut to 63 plus the terminator in the 64-byte buffer.
    EXPECT_EQ(strlen(os_get_distro_from(missing.c_str(), longer.c_str(), out, sizeof out)), 63u);
    EXPECT_LT(strlen(os_get_distro()), 64u);
}

TEST(OsInfoCounter, PercentAboveLowestSeen)
{
    os_counter c = {0, 5};
    // A current value of 0 gives 0 percent, with no division by it.
    EXPECT_EQ(os_counter_percent(&c), 0.0);
    // The current value 50 lies below the lowest seen, 100, so it becomes the new lowest and the
    // distance is 0.
    c = {50, 100};
    EXPECT_EQ(os_counter_percent(&c), 0.0);
    EXPECT_EQ(c.lowest, 50u);
    c.current = 200;
    // (200 - 50) / 200 is 75 percent: the share of the current value that lies above the lowest.
    EXPECT_DOUBLE_EQ(os_counter_percent(&c), 75.0);
}

TEST_F(OsInfo, ExistingPathDropsMissingTailComponents)
{
    ASSERT_EQ(mkdir(dir_.file("a").c_str(), 0755), 0);
    struct Case {
        std::string in;
        std::string want;
    };
    // Components are dropped from the end until the rest exists, and a backslash separates them
    // like a slash. If nothing is left, an absolute path ends at "/" and a relative or empty one
    // at ".".
    const Case cases[] = {
        {dir_.file("a"), dir_.file("a")},
        {dir_.file("a/"), dir_.file("a")},
        {dir_.file("a/b/c//"), dir_.file("a")},
        {dir_.file("a\\b"), dir_.file("a")},
        {"/no_such_root_dir_kx/x", "/"},
        {"no_such_rel_dir_kx/x", "."},
        {"", "."},
    };
    for (const auto &c : cases) {
        // No size is passed, so the buffer must have this full length.
        char out[OS_MOUNT_PATH_SIZE];
        EXPECT_EQ(os_path_existing(c.in.c_str(), out), 0);
        EXPECT_EQ(std::string(out), c.want) << c.in;
    }
}

TEST_F(OsInfo, MountPointFromTableByDevice)
{
    // The first mount directory does not exist and has to be skipped. The second is the test's own
    // directory, which is also where the unmade path ends once its missing parts are dropped.
    std::string tab = dir_.write("mtab",
                          "/dev/none /no_such_mount_kx ext4 rw 0 0\n"
                          "tmpfs " + dir_.path() + " tmpfs rw 0 0\n"
                          "/dev/root / ext4 rw 0 0\n");
    char out[OS_MOUNT_PATH_SIZE];
    EXPECT_EQ(os_mount_point_tab(tab.c_str(), dir_.file("not/made/yet").c_str(), out), 0);
    EXPECT_EQ(std::string(out), dir_.path());

    std::string other = dir_.write("mtab2", "/dev/none /no_such_mount_kx ext4 rw 0 0\n");
    // No row can match here, and that is an error, with no fallback to "/".
    EXPECT_EQ(os_mount_point_tab(other.c_str(), dir_.path().c_str(), out), -1);
    EXPECT_EQ(os_mount_point_tab(dir_.file("missing").c_str(), dir_.path().c_str(), out), -1);

    // The host's own table always holds "/" for the root.
    EXPECT_EQ(os_mount_point("/", out), 0);
    EXPECT_STREQ(out, "/");
}

TEST_F(OsInfo, DeviceMountDirectoryAndType)
{
    // /dev/sda1 appears twice and the first row decides, giving "/boot" and "vfat".
    std::string tab = dir_.write("mtab", "/dev/sda1 /boot vfat rw 0 0\n/dev/sda2 / ext4 rw 0 0\n/dev/sda1 /again ext2 rw 0 0\n");
    struct Case {
        const char *dev;
        const char *key;
        int rc;
        const char *want;
    };
    const Case cases[] = {
        {"/dev/sda1", "mnt_dir", 0, "/boot"},
        {"/dev/sda1", "mnt_type", 0, "vfat"},
        {"/dev/sda2", "mnt_dir", 0, "/"},
        {"/dev/sda1", "mnt_opts", -1, ""},
        {"/dev/sdb", "mnt_dir", -1, ""},
    };
    for (const auto &c : cases) {
        char out[64] = "";
        EXPECT_EQ(os_dev_get_mount_tab(tab.c_str(), c.dev, c.key, out, sizeof out), c.rc) << c.dev << " " << c.key;
        EXPECT_STREQ(out, c.want) << c.dev << " " << c.key;
    }
}

TEST(OsInfoVolume, BlkidLabelMatchesTheDevice)
{
    const char *text = "/dev/vda1: LABEL=\"cloudimg-rootfs\"\n/dev/vda15: LABEL=\"UEFI\"\n/dev/sdb: LABEL='x=y'\n";
    struct Case {
        const char *dev;
        int rc;
        const char *want;
    };
    // The device name must match in full: /dev/vda is only the beginning of two entries and finds
    // nothing. Either kind of quote is removed, and an equals sign inside the label is kept.
    const Case cases[] = {
        {"/dev/vda1", 0, "cloudimg-rootfs"},
        {"/dev/vda15", 0, "UEFI"},
        {"/dev/sdb", 0, "x=y"},
        {"/dev/vda", -1, ""},
        {"/", -1, ""},
    };
    for (const auto &c : cases) {
        // Left unset on purpose of the check below: a failed lookup has to empty the buffer
        // itself.
        char out[256];
        EXPECT_EQ(os_blkid_label(text, c.dev, out, sizeof out), c.rc) << c.dev;
        EXPECT_STREQ(out, c.want) << c.dev;
    }
}

TEST_F(OsInfo, VolumeFiguresOfTheHoldingMount)
{
    os_vol_info vi;
    // Filled with a pattern so that a field the call fails to set does not pass as zero by chance.
    memset(&vi, 0x5a, sizeof vi);
    // The path does not exist; the figures are those of the mount that holds its nearest existing
    // parent.
    ASSERT_EQ(os_get_vol_info(dir_.file("not/made").c_str(), &vi), 0);
    EXPECT_EQ(vi.reserved, 0u);
    EXPECT_GT(vi.name_max, 0u);
    EXPECT_GT(vi.total, 0u);
    EXPECT_LE(vi.free, vi.total);
    // Free space may include blocks kept back for the superuser, so the available figure can be
    // smaller.
    EXPECT_LE(vi.available, vi.free);
    EXPECT_GT(strlen(vi.type), 0u);
    EXPECT_LT(strlen(vi.label), sizeof vi.label);
}

}  // namespace
