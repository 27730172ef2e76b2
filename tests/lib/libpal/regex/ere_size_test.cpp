#include "libpal/regex/ere_size.h"

#include <gtest/gtest.h>

#include <string>

TEST(EreSize, RepeatsThatCopyAreCountedAndDeepNestingRefused)
{
    struct Case {
        std::string pattern;
        bool fits;
    };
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
        // runs of items that match the empty text: closures in the square
        {"a*" + std::string(3, '+'), true},
        {"a*" + std::string(10, '+'), false},
        {" *****" + std::string(11, '+') + "h", false},
        {"x+++++*" + std::string(9, '+'), false},  // the loop closes over its whole body
        // copies of an empty-matching item with optional items nested deep in it
        {"a+???+", true},
        {"a+????+", false},
        {"(((a?)?)?)+", true},
        {"((((a?)?)?)?){2}", false},
        {"a+????{1,}", false},
        {"([0-9]*\\.?[0-9]*)+", true},
        // after an assertion (an anchor, a word boundary) repeats of them cost more
        {"^(p*){0,100}", true},
        {"^(p*){0,200}", false},
        {"(p*){0,200}", true},
        {"^(p*){1000,1500}", false},
        {"\\b(x?y?){300}", true},
        {"^((p*)?){50}", true},
        {"^((p*)?){100}", false},
        {"^(((p*)+)+)+", true},
        {"^(([0-9]{1,3}\\.){3}[0-9]{1,3})?$", true},
        // loops nested deep right after an assertion
        {"$a" + std::string(40, '*'), true},
        {"$=" + std::string(154, '*') + "bp", false},
        {"\\ba" + std::string(80, '*'), false},
        {"$(a" + std::string(80, '*') + "x)", false},
        {"$x(a" + std::string(80, '*') + ")", true},  // read before the loops
        {"$=" + std::string(30, '*') + "&" + std::string(30, '*'), false},
        {"$=" + std::string(15, '*') + "&" + std::string(15, '*'), true},
        {"a" + std::string(154, '*') + "$", true},
        {"^(a(b(c)?)?)?$", true},
        {"(a?){2000}", true},
        {"(a?){5000}", false},
        {"(a|b?){3000}", false},
        {"((a?){20}){20}", true},
        {"a{0,10000}", true},  // optional copies nest, they do not follow each other
        {"(x*y*z*)*(a?b?c?){100}", true},
        {"[", true},
        {")(|", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern.substr(0, 40));
        EXPECT_EQ(ere_size_estimate(c.pattern.c_str()) <= ERE_SIZE_LIMIT, c.fits);
    }
}
