/*
 * Converts addresses to socket records and back, and checks that both directions return the
 * record's size. The port, the IPv6 scope and the leading NUL of abstract Unix names are the parts
 * most easily lost on the way, so each is checked on its own.
 */
#include "libpal/os/sockaddr.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

#include "libpal/network/ipaddr.h"

TEST(SockAddr, IpAddressesRoundTripWithTheirPorts)
{
    struct Case {
        const char *host;
        int family;
        int len;
    };
    // The lengths are those of the Linux records: 16 for sockaddr_in and 28 for sockaddr_in6. The
    // %4 gives a link-local address a numeric scope, which the comparison after the round trip
    // covers.
    const Case cases[] = {
        {"10.1.2.3", AF_INET, 16},
        {"2001:db8::7", AF_INET6, 28},
        {"fe80::1%4", AF_INET6, 28},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host);
        os_ipaddr a = {};
        ASSERT_EQ(os_ipaddr_set(&a, c.host, 8080, OS_IPADDR_FAMILY_NONE), 1);
        sockaddr_storage ss;
        ASSERT_EQ(os_sockaddr_load(&ss, &a), c.len);
        EXPECT_EQ(ss.ss_family, c.family);
        os_ipaddr back;
        ASSERT_EQ(os_sockaddr_save(&back, reinterpret_cast<sockaddr *>(&ss)), c.len);
        EXPECT_EQ(os_ipaddr_is_equal(&a, &back), 1);
        EXPECT_EQ(back.port, 8080);
    }
}

TEST(SockAddr, ScopeIdTravelsOnlyForLinkAddresses)
{
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_scope_id = 5;
    inet_pton(AF_INET6, "2001:db8::1", &in6.sin6_addr);
    os_ipaddr a;
    os_sockaddr_save(&a, reinterpret_cast<sockaddr *>(&in6));
    EXPECT_EQ(a.ipv6.scope, 0u);
    // Only the address changes here; scope 5 was in the record before too, but was dropped for the
    // global address.
    inet_pton(AF_INET6, "fe80::1", &in6.sin6_addr);
    os_sockaddr_save(&a, reinterpret_cast<sockaddr *>(&in6));
    EXPECT_EQ(a.ipv6.scope, 5u);
}

TEST(SockAddr, EmptyRecordsGiveTheAnyAddress)
{
    os_ipaddr a = {};
    // A null text with a given family stands for that family's any address.
    os_ipaddr_ip_cstr_set(&a, nullptr, OS_IPADDR_FAMILY_IPV4);
    a.port = 7;
    sockaddr_storage ss;
    ASSERT_EQ(os_sockaddr_load(&ss, &a), 16);
    auto *in = reinterpret_cast<sockaddr_in *>(&ss);
    EXPECT_EQ(in->sin_addr.s_addr, htonl(INADDR_ANY));
    EXPECT_EQ(ntohs(in->sin_port), 7);
}

TEST(SockAddr, AbstractUnixNamesKeepTheirLeadingNul)
{
    os_ipaddr a = {};
    ASSERT_EQ(os_ipaddr_unix_set_cstr(&a, "kx-abstract", 1), 1);
    sockaddr_storage ss;
    // 110 is the whole sockaddr_un: 2 bytes of family and 108 of path.
    ASSERT_EQ(os_sockaddr_load(&ss, &a), 110);
    auto *un = reinterpret_cast<sockaddr_un *>(&ss);
    EXPECT_EQ(un->sun_path[0], '\0');
    EXPECT_STREQ(un->sun_path + 1, "kx-abstract");
    os_ipaddr back;
    ASSERT_EQ(os_sockaddr_save(&back, reinterpret_cast<sockaddr *>(&ss)), 110);
    EXPECT_EQ(back.un.abstract, 1);
    EXPECT_STREQ(back.un.path, "kx-abstract");
    sockaddr_storage again;
    ASSERT_EQ(os_sockaddr_load(&again, &back), 110);
    // Linux counts every byte within the given length as part of an abstract name, so the tail
    // after the text must match too. Both records start uninitialised, which would show a tail
    // left unwritten.
    EXPECT_EQ(memcmp(&ss, &again, 110), 0);
}
