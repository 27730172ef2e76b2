/*
 * Checks the adapter listing printed to stdout and the choice of the active IPv4 address. Hosts
 * without a network are allowed for: the lookup may fail, but then with -1 and an emptied buffer.
 */
#include "libpal/os/posix/os_adapter.h"

#include <gtest/gtest.h>

#include <string>

#include "libpal/network/ipaddr.h"
#include "libpal/os/posix/os_info.h"

TEST(OsAdapter, ListHoldsTheLoopbackAdapterWithItsAddress)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(os_adapter_show(), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("lo       AF_INET (2)\n\t\taddress: <127.0.0.1>\n"), std::string::npos) << out;
}

TEST(OsAdapter, ActiveAddressIsAnIpv4OtherThanLoopback)
{
    char buf[64] = "junk";
    int r = os_adapter_get_active_ip(buf, sizeof buf);
    if (r == 0) {
        EXPECT_EQ(str_is_ipv4(buf), 1) << buf;
        EXPECT_STRNE(buf, "127.0.0.1");
    } else {
        EXPECT_EQ(r, -1);
        EXPECT_STREQ(buf, "");
    }
    char again[64];
    EXPECT_EQ(os_get_active_ip(again, sizeof again), r);
    EXPECT_STREQ(again, buf);
    char tiny[2] = "x";
    if (r == 0) {
        EXPECT_EQ(os_adapter_get_active_ip(tiny, sizeof tiny), -1);
    }
}
