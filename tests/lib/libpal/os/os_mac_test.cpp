/*
 * Checks the hardware address helpers at three levels: text turned into bytes and then into a
 * number, a scan of an interface directory, and the addresses of the machine that runs the tests.
 * The fixture builds a temporary directory laid out like the sysfs one, so the scan's result is
 * known beforehand. The host tests compare the functions with one another or with a limit, since
 * real addresses differ from machine to machine.
 */
#include "libpal/os/os_mac.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

namespace {

class OsMac : public testing::Test {
protected:
    // An interface directory with an address file.
    void iface(const std::string &name, const char *address) const
    {
        ASSERT_EQ(mkdir(dir_.file(name).c_str(), 0755), 0);
        // A null address leaves the directory without its address file.
        if (address)
            dir_.write(name + "/address", address);
    }
    TempDir dir_;
};

TEST(OsMacText, BytesBecomeRightAlignedNumbers)
{
    uint8_t mac[8] = {};
    ASSERT_EQ(os_mac_from_text("00:11:22:33:44:55", mac), 0);
    EXPECT_EQ(os_mac_to_u64(mac, 6), 0x001122334455ull);
    ASSERT_EQ(os_mac_from_text("02:00:00:00:00:01\n", mac), 0);
    EXPECT_EQ(os_mac_to_u64(mac, 6), 0x020000000001ull);

    // The length says how many leading bytes count, the first being the most significant: 7 of
    // these eight give 0x01020304050607, without the final 08. Lengths 5 and 9 lie just outside
    // the accepted 6 to 8 and give 0.
    const uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(os_mac_to_u64(eight, 8), 0x0102030405060708ull);
    EXPECT_EQ(os_mac_to_u64(eight, 7), 0x01020304050607ull);
    EXPECT_EQ(os_mac_to_u64(eight, 5), 0u);
    EXPECT_EQ(os_mac_to_u64(eight, 9), 0u);

    EXPECT_EQ(os_mac_from_text("00:11:22", mac), -1);
    EXPECT_EQ(os_mac_from_text("not a mac", mac), -1);
    EXPECT_EQ(os_mac_from_text(nullptr, mac), -1);
}

TEST_F(OsMac, SysfsListSkipsZeroAddressesAndPicksFirstMinMax)
{
    iface("eth0", "02:00:00:00:00:01\n");
    iface("lo", "00:00:00:00:00:00\n");
    iface("eth1", "00:11:22:33:44:55\n");
    iface("bond", nullptr);
    iface("odd", "00:00:00:ff:ff:ff\n");  // not above 0xffffff
    iface("bad", "zz\n");

    llarr *list = os_mac_get_sysfs_dir(dir_.path().c_str());
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count, 2u);
    // Directory order is not fixed, so either address may come first. Modes 1 and 2 still give the
    // smallest and the largest value.
    uint64_t first = list->data[0];
    EXPECT_TRUE(first == 0x020000000001ull || first == 0x001122334455ull);
    EXPECT_EQ(os_mac_pick(list, 0), first);
    EXPECT_EQ(os_mac_pick(list, 1), 0x1122334455ull);
    EXPECT_EQ(os_mac_pick(list, 2), 0x20000000001ull);
    llarr_free(list);

    EXPECT_EQ(os_mac_get_sysfs_dir((dir_.path() + "/missing").c_str()), nullptr);
    EXPECT_EQ(os_mac_pick(nullptr, 0), 0u);
}

TEST(OsMacHost, TextAndMachineIdFollowTheFirstAddress)
{
    char want[32];
    snprintf(want, sizeof want, "%llx", static_cast<unsigned long long>(os_mac_u64()));
    EXPECT_STREQ(os_mac_str(), want);
    EXPECT_LE(os_mac_u64_min(), os_mac_u64_max());

    std::string id = os_machine_id("host");
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id, os_machine_id("host"));
    EXPECT_NE(id, std::string(os_machine_id("other")));
}

TEST(OsMacHost, InterfaceControlsGiveOnlyRealAddresses)
{
    llarr *list = os_mac_get_all2();
    if (!list)
        GTEST_SKIP() << "no interface controls here";
    for (uint32_t i = 0; i < list->count; i++)
        EXPECT_GT(list->data[i], 0xffffffull);
    llarr_free(list);
}

}  // namespace
