/*
 * Checks which regular expressions ere_size_estimate keeps within ERE_SIZE_LIMIT.
 */
#include "applets/libap/applet_ere_size.h"

#include <gtest/gtest.h>

#include <string>

TEST(EreSize, RepeatsThatCopyAreCountedAndDeepNestingRefused)
{
    struct Case {
        std::string pattern;
        bool fits;
    };
    // Nested counts multiply: 100 times 100 fits, another factor of 100 doesn't. The three counts
    // of 1000000000 multiply to 10^27, beyond 64 bits, and must not wrap round to a small size.
    // Parentheses may nest 256 deep.
    const Case cases[] = {
        {"foo|bar[a-z]+(x?y*){2,3}", true},
        {"[[:alpha:]]+[]x]+\\++", true},
        {"x{32767}", true},
        {"x" + std::string(14, '+'), true},
        {"x" + std::string(15, '+'), false},
        {"x" + std::string(1000, '*'), true},
        {"((a{100}){100})", true},
        {"((a{100}){100}){100}", false},
        {"(a{1,200}){1,}{300}", false},
        {std::string(256, '(') + "a" + std::string(256, ')'), true},
        {std::string(257, '(') + "a", false},
        {"a{1000000000}{1000000000}{1000000000}", false},
        {"a{x}{", true},  // not a counted repeat
        {"[", true},
        {")(|", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern.substr(0, 40));
        EXPECT_EQ(ere_size_estimate(c.pattern.c_str()) <= ERE_SIZE_LIMIT, c.fits);
    }
}
