/*
 * Checks the length limits of unix socket paths, and how the abstract flag behaves in comparison
 * and clearing.
 */
#include "libpal/network/unixaddr.h"

#include <gtest/gtest.h>

#include <string>

TEST(UnixAddr, PathsThatASocketAddressCannotHoldAreRefused)
{
    os_unixaddr ua = {};
    // The limit itself is accepted and one byte more is refused.
    std::string longest(OS_UNIXADDR_PATH_MAX, 'p');
    EXPECT_EQ(os_unixaddr_cstr_set(&ua, longest.c_str(), 0), 1);
    EXPECT_EQ(os_unixaddr_cstr_set(&ua, (longest + "p").c_str(), 0), 0);
    EXPECT_EQ(ua.path, longest);  // unchanged by the refusal
    // Abstract names, chosen by the last argument, are measured against a limit of their own.
    std::string abstract(OS_UNIXADDR_ABSTRACT_MAX, 'a');
    EXPECT_EQ(os_unixaddr_cstr_set(&ua, abstract.c_str(), 1), 1);
    EXPECT_EQ(os_unixaddr_is_abstract(&ua), 1);
    EXPECT_EQ(os_unixaddr_cstr_set(&ua, (abstract + "a").c_str(), 1), 0);
    EXPECT_EQ(os_unixaddr_cstr_set(&ua, nullptr, 0), 0);
}

TEST(UnixAddr, EqualityIgnoresTheFlagAndClearKeepsIt)
{
    os_unixaddr a = {}, b = {};
    os_unixaddr_cstr_set(&a, "/tmp/s", 1);
    os_unixaddr_cstr_set(&b, "/tmp/s", 0);
    EXPECT_EQ(os_unixaddr_is_equal(&a, &b), 1);
    char buf[OS_UNIXADDR_CSTR_MAXN];
    EXPECT_STREQ(os_unixaddr_cstr(&a, buf, sizeof buf), "/tmp/s");
    // "/tmp/s" would fit; the full OS_UNIXADDR_CSTR_MAXN is required regardless of length.
    EXPECT_EQ(os_unixaddr_cstr(&a, buf, sizeof buf - 1), nullptr);
    os_unixaddr_clear(&a);
    EXPECT_STREQ(a.path, "");
    EXPECT_EQ(os_unixaddr_is_abstract(&a), 1);
}
