/*
 * Checks the mapping from file system magic numbers to names. The names are compared exactly, with
 * their mixed case, so a changed spelling counts as a failure.
 */
#include "libpal/os/posix/os_fs_type.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace {

TEST(OsFsType, KnownNumbersGiveTheirNames)
{
    struct Case {
        uint32_t magic;
        const char *name;
    };
    const Case cases[] = {
        {0xef53, "EXT4"},      {0x01021994, "TMPFS"}, {0x9fa0, "PROC"},     {0x2fc12fc1, "ZFS"},
        {0x564f4654, "vfat"},  {0x2011bab0, "exfat"}, {0xf2f52010, "F2FS"}, {0x794c7630, "OVERLAYFS"},
        {0x0000137f, "MINIX"}, {0x453dcd28, "CRAMFS"}, {0xf995e849, "HPFS"}, {0x65735546, "VMHGFS-FUSE"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(os_fs_type(c.magic), c.name) << std::hex << c.magic;
}

TEST(OsFsType, UnknownNumberLogsOnceAtVerbose)
{
    LogCapture cap;
    EXPECT_STREQ(os_fs_type(0x12345678), "UNKOWN");
    // An unknown number still yields a usable string and not null; the single verbose line is what
    // records the number itself.
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_EQ(cap.lines()[0].level, LOG2_VERB);
    EXPECT_TRUE(cap.contains("unkown fs_type=0x12345678\n"));
}

}  // namespace
