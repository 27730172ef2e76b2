/*
 * Checks the IPv6 parser against inet_pton for accepted texts and against a fixed list for refused
 * ones. Further tests cover the zone suffix and its effect on scope, printing and equality, and
 * the address classes at their range borders.
 */
#include "libpal/network/ipv6.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>

TEST(Ipv6, StandardFormsParseLikeTheSystemsParser)
{
    const char *good[] = {
        "::",        "::1",       "1::",         "1::2",          "fe80::1",          "2001:db8::8:800:200c:417a",
        "1:2:3:4:5:6:7:8",        "1:2:3:4:5:6:7::", "::2:3:4:5:6:7:8", "ABCD:ef01::",   "::ffff:10.0.0.1",
        "::1.2.3.4", "::FFFF:1.2.3.4",
    };
    for (const char *text : good) {
        SCOPED_TRACE(text);
        os_ipv6 ip;
        uint8_t want[16];
        // The system parser supplies the expected bytes, and its assert also catches a table entry
        // that is not valid IPv6.
        ASSERT_EQ(inet_pton(AF_INET6, text, want), 1);
        ASSERT_EQ(os_ipv6_cstr_set(&ip, text), 1);
        EXPECT_EQ(memcmp(ip.addr, want, 16), 0);
        EXPECT_EQ(ip.scope, 0u);
    }
    const char *bad[] = {
        "",       ":",         ":::",      "1:::2",  "1::2::3",       ":1::",        "1::2:",   "12345::",
        "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7", "1:2:3:4:5:6:7:8::", "::1:2:3:4:5:6:7:8", "g::", "1.2.3.4",
        "1::1.2.3.4",        "::ffff:1.2.3",  "fe80::1%", "1:2:3:4:5:6:7:8 ",
    };
    for (const char *text : bad) {
        SCOPED_TRACE(text);
        os_ipv6 ip;
        EXPECT_EQ(os_ipv6_cstr_set(&ip, text), 0);
    }
}

TEST(Ipv6, ZoneGivesTheScopeOfLinkAddresses)
{
    os_ipv6 ip;
    ASSERT_EQ(os_ipv6_cstr_set(&ip, "fe80::1%3"), 1);
    EXPECT_EQ(ip.scope, 3u);
    EXPECT_EQ(os_ipv6_is_linklocal(&ip), 1);
    char buf[OS_IPV6_CSTR_MAXN];
    EXPECT_STREQ(os_ipv6_cstr(&ip, buf, sizeof buf), "fe80:0000:0000:0000:0000:0000:0000:0001%3");
    // A zone given as a name is accepted but yields scope 0; the numeric zone above yields its
    // number.
    ASSERT_EQ(os_ipv6_cstr_set(&ip, "fe80::1%eth0"), 1);
    EXPECT_EQ(ip.scope, 0u);
    // A zone on a global address parses, but the formatter leaves it out.
    ASSERT_EQ(os_ipv6_cstr_set(&ip, "2001:db8::1%7"), 1);
    EXPECT_STREQ(os_ipv6_cstr(&ip, buf, sizeof buf), "2001:0db8:0000:0000:0000:0000:0000:0001");
    EXPECT_EQ(os_ipv6_cstr(&ip, buf, OS_IPV6_CSTR_MAXN - 1), nullptr);
}

TEST(Ipv6, ClassesAndEquality)
{
    struct Case {
        const char *text;
        int any, loopback, linklocal, sitelocal, multicast, mc_linklocal;
    };
    // febf is the last link-local prefix and fec0 the first site-local one. For multicast the
    // second byte carries the scope: ff02 is link-local, ff05 is not.
    const Case cases[] = {
        {"::", 1, 0, 0, 0, 0, 0},        {"::1", 0, 1, 0, 0, 0, 0},      {"fe80::1", 0, 0, 1, 0, 0, 0},
        {"febf::1", 0, 0, 1, 0, 0, 0},   {"fec0::1", 0, 0, 0, 1, 0, 0},  {"ff02::1", 0, 0, 0, 0, 1, 1},
        {"ff05::1", 0, 0, 0, 0, 1, 0},   {"2001:db8::", 0, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        os_ipv6 ip;
        ASSERT_EQ(os_ipv6_cstr_set(&ip, c.text), 1);
        EXPECT_EQ(os_ipv6_is_any(&ip), c.any);
        EXPECT_EQ(os_ipv6_is_loopback(&ip), c.loopback);
        EXPECT_EQ(os_ipv6_is_linklocal(&ip), c.linklocal);
        EXPECT_EQ(os_ipv6_is_sitelocal(&ip), c.sitelocal);
        EXPECT_EQ(os_ipv6_is_multicast(&ip), c.multicast);
        EXPECT_EQ(os_ipv6_is_mc_linklocal(&ip), c.mc_linklocal);
    }
    os_ipv6 a, b;
    // Equal link-local bytes on two links are different addresses, so the scope counts here; for
    // 2001::1 below it is ignored.
    os_ipv6_cstr_set(&a, "fe80::1%1");
    os_ipv6_cstr_set(&b, "fe80::1%2");
    EXPECT_EQ(os_ipv6_is_equal(&a, &b), 0);
    os_ipv6_cstr_set(&a, "2001::1%1");
    os_ipv6_cstr_set(&b, "2001::1%2");
    EXPECT_EQ(os_ipv6_is_equal(&a, &b), 1);
}
