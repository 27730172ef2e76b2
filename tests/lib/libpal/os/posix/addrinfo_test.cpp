/*
 * Checks name and text lookup into an os_ipaddr record, and the reverse lookup from a record to a
 * name. The family already in the record steers the forward lookup, while the port set beforehand
 * survives it.
 */
#include "libpal/os/posix/addrinfo.h"

#include <gtest/gtest.h>

#include "libpal/network/ipaddr.h"

TEST(AddrInfo, NamesResolveIntoTheRecordWithItsPort)
{
    os_ipaddr a = {};
    // A null text with a family leaves no address but asks for IPv4, so "localhost" cannot come
    // back as ::1 here.
    os_ipaddr_ip_cstr_set(&a, nullptr, OS_IPADDR_FAMILY_IPV4);
    a.port = 4321;
    ASSERT_EQ(os_addrinfo_addr("localhost", &a), 1);
    EXPECT_EQ(os_ipaddr_family(&a), OS_IPADDR_FAMILY_IPV4);
    EXPECT_EQ(os_ipaddr_ip_is_loopback(&a), 1);
    EXPECT_EQ(a.port, 4321);

    os_ipaddr b = {};
    ASSERT_EQ(os_addrinfo_addr("::1", &b), 1);
    EXPECT_EQ(os_ipaddr_family(&b), OS_IPADDR_FAMILY_IPV6);
    // A numeric IPv4 text asked for as IPv6, and a name the resolver refuses
    // before asking anyone.
    os_ipaddr c = {};
    os_ipaddr_ip_cstr_set(&c, nullptr, OS_IPADDR_FAMILY_IPV6);
    EXPECT_EQ(os_addrinfo_addr("127.0.0.1", &c), 0);
    EXPECT_EQ(os_addrinfo_addr("no..such", &b), 0);
}

TEST(AddrInfo, LoopbackHasAName)
{
    os_ipaddr a = {};
    ASSERT_EQ(os_ipaddr_set(&a, "127.0.0.1", 0, OS_IPADDR_FAMILY_IPV4), 1);
    char name[256];
    ASSERT_NE(os_addrinfo_name(&a, name, sizeof name), nullptr);
    // The numeric text would mean that no name was found.
    EXPECT_STRNE(name, "127.0.0.1");
}
