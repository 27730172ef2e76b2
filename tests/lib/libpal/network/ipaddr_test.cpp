/*
 * Exercises os_ipaddr, a record that holds an IPv4, IPv6 or unix address together with a port and
 * a family. make() parses text into a record and text() renders a record back, so many checks are
 * a round trip through parser and formatter. The rest pin down how records compare, how they
 * change family in place and which fields a setter leaves alone. Several tests carry one record
 * from step to step, so the order of their statements matters.
 */
#include "libpal/network/ipaddr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/log_capture.h"

namespace {

// A failed parse is recorded but does not stop the test: the record is returned anyway, and the
// host is printed so the bad literal can be found. With the default family the text itself
// decides, so "::1" becomes IPv6.
os_ipaddr make(const char *host, uint16_t port, int family = OS_IPADDR_FAMILY_NONE)
{
    os_ipaddr a = {};
    EXPECT_EQ(os_ipaddr_set(&a, host, port, family), 1) << host;
    return a;
}

std::string text(const os_ipaddr &a)
{
    // Sized for a unix path, the longest form; the smaller OS_IPADDR_CSTR_MAXN is refused for unix
    // records.
    char buf[OS_UNIXADDR_CSTR_MAXN];
    const char *t = os_ipaddr_cstr(&a, buf, sizeof buf);
    // Building a std::string from null is undefined, so a refused conversion becomes a visible
    // marker instead.
    return t ? t : "(none)";
}

}  // namespace

TEST(IpAddr, WholeAddressTexts)
{
    os_ipaddr a = {};
    EXPECT_EQ(text(a), "0.0.0.0:0");
    a.port = 8080;
    EXPECT_EQ(text(a), "0.0.0.0:8080");
    EXPECT_EQ(text(make("10.0.0.1", 80)), "10.0.0.1:80");
    EXPECT_EQ(text(make("::1", 443)), "[0000:0000:0000:0000:0000:0000:0000:0001]:443");
    os_ipaddr u = {};
    ASSERT_EQ(os_ipaddr_unix_set_cstr(&u, "/tmp/sock", 0), 1);
    EXPECT_EQ(text(u), "/tmp/sock");
    char small[OS_IPADDR_CSTR_MAXN - 1];
    LogCapture cap;
    EXPECT_EQ(os_ipaddr_cstr(&a, small, sizeof small), nullptr);
    char mid[OS_IPADDR_CSTR_MAXN];
    EXPECT_EQ(os_ipaddr_cstr(&u, mid, sizeof mid), nullptr);  // a path needs 108
}

TEST(IpAddr, HostTextDropsOnlyThePort)
{
    char buf[OS_UNIXADDR_CSTR_MAXN];
    os_ipaddr v4 = make("10.0.0.1", 80), v6 = make("fe80::1%2", 80), u = {};
    EXPECT_STREQ(os_ipaddr_host_cstr(&v4, buf, sizeof buf), "10.0.0.1");
    // Brackets and zone belong to the host part; what goes is ":80".
    EXPECT_STREQ(os_ipaddr_host_cstr(&v6, buf, sizeof buf), "[fe80:0000:0000:0000:0000:0000:0000:0001%2]");
    // The colon is part of the path. Cutting at the last colon, as for a port, would leave
    // "/tmp/a".
    os_ipaddr_unix_set_cstr(&u, "/tmp/a:b", 0);
    EXPECT_STREQ(os_ipaddr_host_cstr(&u, buf, sizeof buf), "/tmp/a:b");
}

TEST(IpAddr, MappedAddressesCompareEqualToTheirIpv4)
{
    os_ipaddr v4 = make("10.0.0.1", 80), mapped = make("::ffff:10.0.0.1", 80);
    EXPECT_EQ(os_ipaddr_family(&mapped), OS_IPADDR_FAMILY_IPV6);
    // Compared in both directions, because just one operand is in mapped form and the result must
    // not depend on which side it stands.
    EXPECT_EQ(os_ipaddr_ip_is_equal(&v4, &mapped), 1);
    EXPECT_EQ(os_ipaddr_ip_is_equal(&mapped, &v4), 1);
    EXPECT_EQ(os_ipaddr_is_equal(&v4, &mapped), 1);
    mapped.port = 81;
    EXPECT_EQ(os_ipaddr_is_equal(&v4, &mapped), 0);
    EXPECT_EQ(os_ipaddr_ip_is_equal(&v4, &mapped), 1);
    os_ipaddr empty1 = {}, empty2 = {};
    EXPECT_EQ(os_ipaddr_ip_is_equal(&empty1, &empty2), 1);
    EXPECT_EQ(os_ipaddr_ip_is_equal(&empty1, &v4), 0);
    os_ipaddr u = {};
    os_ipaddr_unix_set_cstr(&u, "/x", 0);
    EXPECT_EQ(os_ipaddr_ip_is_equal(&u, &v4), 0);
}

TEST(IpAddr, ConversionsBetweenTheFamiliesComeBackTheSame)
{
    os_ipaddr a = make("192.168.1.20", 9);
    os_ipv6 *v6 = os_ipaddr_ipv6(&a);
    ASSERT_NE(v6, nullptr);
    EXPECT_EQ(os_ipaddr_family(&a), OS_IPADDR_FAMILY_IPV6);
    os_ipv4 *v4 = os_ipaddr_ipv4(&a);
    ASSERT_NE(v4, nullptr);
    EXPECT_EQ(os_ipaddr_family(&a), OS_IPADDR_FAMILY_IPV4);
    EXPECT_EQ(text(a), "192.168.1.20:9");
    os_ipaddr plain6 = make("2001:db8::1", 9);
    // 2001:db8::1 is not a mapped address, so it has no IPv4 counterpart and the result is null.
    EXPECT_EQ(os_ipaddr_ipv4(&plain6), nullptr);
    os_ipaddr empty = {};
    EXPECT_EQ(os_ipaddr_ipv4(&empty), nullptr);
    EXPECT_EQ(os_ipaddr_ipv6(&empty), nullptr);
    // A family change of a set IPv4 record is the same mapping.
    os_ipaddr b = make("1.2.3.4", 5);
    os_ipaddr_family_set(&b, OS_IPADDR_FAMILY_IPV6);
    os_ipaddr want = make("::ffff:1.2.3.4", 5);
    EXPECT_EQ(memcmp(b.ipv6.addr, want.ipv6.addr, 16), 0);
    os_ipaddr_family_set(&b, OS_IPADDR_FAMILY_NONE);
    EXPECT_EQ(os_ipaddr_is_empty(&b), 1);
}

TEST(IpAddr, SettersChangeTheRecordOnlyOnSuccess)
{
    os_ipaddr a = make("10.0.0.1", 80);
    // This snapshot shows a half-done update: 300 is too large for an octet, and port 99 would
    // make the records differ if it were stored before the host was parsed.
    os_ipaddr before = a;
    EXPECT_EQ(os_ipaddr_set(&a, "10.0.0.300", 99, OS_IPADDR_FAMILY_NONE), 0);
    EXPECT_EQ(os_ipaddr_is_equal(&a, &before), 1);
    // A given family restricts the text: "::1" is refused as IPv4 and accepted as IPv6.
    EXPECT_EQ(os_ipaddr_ip_cstr_set(&a, "::1", OS_IPADDR_FAMILY_IPV4), 0);
    EXPECT_EQ(os_ipaddr_ip_cstr_set(&a, "::1", OS_IPADDR_FAMILY_IPV6), 1);
    EXPECT_EQ(a.port, 80);  // the port stays
    EXPECT_EQ(os_ipaddr_ip_is_loopback(&a), 1);
    EXPECT_EQ(os_ipaddr_ip_cstr_set(nullptr, "1.2.3.4", OS_IPADDR_FAMILY_NONE), 1);  // validation only
    // No text: an empty record of the family.
    EXPECT_EQ(os_ipaddr_ip_cstr_set(&a, nullptr, OS_IPADDR_FAMILY_IPV6), 1);
    EXPECT_EQ(os_ipaddr_is_empty(&a), 1);
    EXPECT_EQ(os_ipaddr_family(&a), OS_IPADDR_FAMILY_IPV6);
    char buf[OS_IPV6_CSTR_MAXN];
    // The unspecified address prints in the short form, while other IPv6 addresses print as eight
    // full groups.
    EXPECT_STREQ(os_ipaddr_ip_cstr(&a, buf, sizeof buf), "::");
    EXPECT_EQ(os_ipaddr_ip_is_any(&a), 1);
    // A unix host takes no port.
    os_ipaddr u = {};
    EXPECT_EQ(os_ipaddr_set(&u, "/run/x.sock", 77, OS_IPADDR_FAMILY_UNIX), 1);
    EXPECT_EQ(u.port, 0);
    EXPECT_EQ(os_ipaddr_ip_is_any(&u), 0);
}

TEST(IpAddr, BinarySettersAndCopies)
{
    os_ipaddr a = {};
    a.port = 53;
    const uint8_t v4[4] = {8, 8, 4, 4};
    EXPECT_EQ(os_ipaddr_ip_bin_set(&a, v4, 4, OS_IPADDR_FAMILY_IPV4), 1);
    EXPECT_EQ(text(a), "8.8.4.4:53");
    // The length has to fit the family, so four bytes are refused for IPv6.
    EXPECT_EQ(os_ipaddr_ip_bin_set(&a, v4, 4, OS_IPADDR_FAMILY_IPV6), 0);
    EXPECT_EQ(os_ipaddr_bin_set(&a, nullptr, 0, OS_IPADDR_FAMILY_IPV4), 1);
    EXPECT_EQ(os_ipaddr_is_empty(&a), 1);

    // An empty source gives its port and family; the address bytes stay.
    os_ipaddr dst = make("1.2.3.4", 1), src = {};
    src.port = 2;
    // The family is stored in flags shifted left by one bit. Setting it by hand gives a source
    // with port and family but no address.
    src.flags = OS_IPADDR_FAMILY_IPV4 << 1;
    os_ipaddr_copy(&dst, &src);
    EXPECT_EQ(text(dst), "1.2.3.4:2");
    os_ipaddr six = make("::2", 3);
    os_ipaddr_copy(&dst, &six);
    EXPECT_EQ(os_ipaddr_is_equal(&dst, &six), 1);
    // ip_set takes family and address, keeps the port.
    os_ipaddr other = make("5.6.7.8", 9);
    // The 3 expected below came in with the copy of six; the 9 of other is not taken over.
    os_ipaddr_ip_set(&dst, &other);
    EXPECT_EQ(text(dst), "5.6.7.8:3");
    os_ipaddr_ip_set(&dst, nullptr);
    EXPECT_EQ(os_ipaddr_is_empty(&dst), 1);
    // Port 3 has survived even the emptying by a null source.
    os_ipaddr_ipv4_set(&dst, &other.ipv4);
    EXPECT_EQ(text(dst), "5.6.7.8:3");
}

TEST(IpAddr, TextPredicates)
{
    EXPECT_EQ(str_is_ipv4("1.2.3.4"), 1);
    EXPECT_EQ(str_is_ipv4("::1"), 0);
    EXPECT_EQ(str_is_ipv6("::1"), 1);
    EXPECT_EQ(str_is_ipv6("1.2.3.4"), 0);
    EXPECT_EQ(str_is_ipv6(nullptr), 0);
}
