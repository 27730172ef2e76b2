/*
 * Checks the IPv4 parser against a table of texts, then the formatter, the classifications and the
 * subnet test.
 */
#include "libpal/network/ipv4.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(Ipv4, TextsParseIntoFourBytesOrFail)
{
    struct Case {
        const char *text;
        int ok;
        uint8_t bytes[4];
    };
    const Case cases[] = {
        {"192.168.1.20", 1, {0xc0, 0xa8, 0x01, 0x14}},
        {"0.0.0.0", 1, {0, 0, 0, 0}},
        {"255.255.255.255", 1, {255, 255, 255, 255}},
        {"1..2.3", 1, {1, 0, 2, 3}},
        {"001.002.003.004", 1, {1, 2, 3, 4}},
        {"256.1.1.1", 0, {}},
        {"1.2.3", 0, {}},
        {"1.2.3.4.5", 0, {}},
        {"1.2.3.4 ", 0, {}},
        {"1.2.3.-4", 0, {}},
        {"", 0, {}},
        {"99999999999999999999.1.1.1", 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        os_ipv4 ip;
        ASSERT_EQ(os_ipv4_cstr_set(&ip, c.text), c.ok);
        // ip is uninitialised before the parse, so its bytes are compared after a success alone.
        if (c.ok) {
            EXPECT_EQ(memcmp(ip.addr, c.bytes, 4), 0);
        }
    }
}

TEST(Ipv4, TextAndClassifications)
{
    os_ipv4 ip;
    ASSERT_EQ(os_ipv4_cstr_set(&ip, "127.0.0.1"), 1);
    EXPECT_EQ(os_ipv4_is_loopback(&ip), 1);
    EXPECT_EQ(os_ipv4_is_any(&ip), 0);
    char buf[OS_IPV4_CSTR_MAXN];
    EXPECT_STREQ(os_ipv4_cstr(&ip, buf, sizeof buf), "127.0.0.1");
    EXPECT_EQ(os_ipv4_cstr(&ip, buf, 15), nullptr);
    os_ipv4 other = ip;
    EXPECT_EQ(os_ipv4_is_equal(&ip, &other), 1);
    os_ipv4_clear(&ip);
    EXPECT_EQ(os_ipv4_is_any(&ip), 1);
    EXPECT_EQ(os_ipv4_is_equal(&ip, &other), 0);
}

TEST(Ipv4, SubnetTestOfThreeTexts)
{
    EXPECT_EQ(os_ipv4_in_subnet("10.1.2.3", "255.255.0.0", "10.1.0.0"), 1);
    EXPECT_EQ(os_ipv4_in_subnet("10.1.2.3", "255.255.0.0", "10.2.0.0"), 0);
    // A zero mask clears both sides, so unrelated addresses match.
    EXPECT_EQ(os_ipv4_in_subnet("10.1.2.3", "0.0.0.0", "1.2.3.4"), 1);
    // Unreadable or null text gives -1, which keeps it apart from 0, a valid address outside the
    // subnet.
    EXPECT_EQ(os_ipv4_in_subnet("10.1.2.x", "255.255.0.0", "10.1.0.0"), -1);
    EXPECT_EQ(os_ipv4_in_subnet(nullptr, "255.255.0.0", "10.1.0.0"), -1);
}
