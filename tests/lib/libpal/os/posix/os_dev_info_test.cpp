/*
 * Checks how names and models of block devices are found, with files in a temporary directory
 * standing in for the mtd table, the kernel command line and the sys block tree. The lookups take
 * the path of their source as an argument, so the expected results do not depend on the host's
 * hardware. Failed name lookups give -1 and leave the empty output empty, and a failed attribute
 * lookup gives null.
 */
#include "libpal/os/posix/os_dev_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "libpal/env/malloc.h"
#include "support/temp_dir.h"

namespace {

class OsDevInfo : public testing::Test {
protected:
    TempDir dir_;
};

TEST_F(OsDevInfo, MtdLineGivesNameWithoutQuotes)
{
    std::string mtd = dir_.write("mtd",
                          "dev:    size   erasesize  name\n"
                          "mtd0: 00040000 00010000 \"u-boot\"\n"
                          "mtd3: 00800000 00010000 \"rootfs\"\n"
                          "mtd13: 00100000 00010000 \"data\"\n");
    struct Case {
        const char *dev;
        int rc;
        const char *want;
    };
    // The number must match as a whole: mtdblock3 selects mtd3 and not mtd13. A number missing
    // from the table and a device of another kind both give -1.
    const Case cases[] = {
        {"/dev/mtdblock3", 0, "rootfs"},
        {"/dev/mtdblock13", 0, "data"},
        {"/dev/mtdblock0", 0, "u-boot"},
        {"/dev/mtdblock7", -1, ""},
        {"/dev/sda", -1, ""},
    };
    for (const auto &c : cases) {
        char out[64] = "";
        EXPECT_EQ(os_dev_mtd_name(mtd.c_str(), c.dev, out, sizeof out), c.rc) << c.dev;
        EXPECT_STREQ(out, c.want) << c.dev;
    }
    char out[64] = "";
    EXPECT_EQ(os_dev_mtd_name((dir_.path() + "/none").c_str(), "/dev/mtdblock3", out, sizeof out), -1);
}

TEST_F(OsDevInfo, CmdlinePartitionGivesNameInParentheses)
{
    std::string cmdline = dir_.write("cmdline", "console=ttyS0 mtdparts=x:1m(boot),2m(sys) quiet\n");
    struct Case {
        const char *dev;
        int rc;
        const char *want;
    };
    // Partition numbers count from 1 into the list after "mtdparts=", so p2 is the second entry,
    // "2m(sys)", and gives "sys".
    const Case cases[] = {
        {"/dev/mmcblk1p2", 0, "sys"},
        {"/dev/mmcblk1p1", 0, "boot"},
        {"/dev/bml1", 0, "boot"},
        {"/dev/mmcblk1p3", -1, ""},  // past the last part
        {"/dev/mmcblk1p0", -1, ""},  // index below 0
        {"/dev/mmcblk0p1", -1, ""},  // no pattern
    };
    for (const auto &c : cases) {
        char out[64] = "";
        EXPECT_EQ(os_dev_cmdline_part(cmdline.c_str(), c.dev, out, sizeof out), c.rc) << c.dev;
        EXPECT_STREQ(out, c.want) << c.dev;
    }
    std::string plain = dir_.write("plain", "console=ttyS0 quiet\n");
    char out[64] = "";
    EXPECT_EQ(os_dev_cmdline_part(plain.c_str(), "/dev/mmcblk1p1", out, sizeof out), -1);
}

TEST_F(OsDevInfo, SysBlockAttributeIsFirstLineTrimmed)
{
    // The attribute is looked up as <base>/<disk>/device/<attribute>, with the disk taken from the
    // last part of the device path.
    ASSERT_EQ(system(("mkdir -p '" + dir_.path() + "/sda/device'").c_str()), 0);
    dir_.write("sda/device/model", "  QEMU HARDDISK   \nsecond\n");
    char *model = os_sys_block_attr_in(dir_.path().c_str(), "/dev/sda", "model");
    ASSERT_NE(model, nullptr);
    EXPECT_STREQ(model, "QEMU HARDDISK");
    // The returned text belongs to the caller and is released with os_free.
    os_free(model);
    EXPECT_EQ(os_sys_block_attr_in(dir_.path().c_str(), "/dev/sda", "vendor"), nullptr);
    EXPECT_EQ(os_sys_block_attr_in(dir_.path().c_str(), "/dev/sdb", "model"), nullptr);
}

TEST_F(OsDevInfo, MemoryDevicesArePhysicalMemory)
{
    for (const char *dev : {"/dev/mem", "/dev/pmem", "/dev/ram"}) {
        char out[128] = "";
        // With -1 as descriptor there is nothing to query, so the answer has to come from the
        // device path alone.
        EXPECT_EQ(os_dev_get_model(-1, out, sizeof out, dev), 0);
        EXPECT_STREQ(out, "PhysicalMemory") << dev;
    }
}

TEST_F(OsDevInfo, PlainFileHasNoModel)
{
    std::string path = dir_.write("plain.txt", "data");
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The old text shows that the buffer is emptied: a file without a model still returns 0, and
    // the caller can tell only by the empty string.
    char out[128] = "stale";
    EXPECT_EQ(os_dev_get_model(fd, out, sizeof out, path.c_str()), 0);
    EXPECT_STREQ(out, "");
    close(fd);
}

}  // namespace
