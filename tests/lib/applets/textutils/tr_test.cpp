// tr: ranges, classes, escapes, complement, delete and squeeze, and the set
// texts the expansion refuses.
#include <gtest/gtest.h>

#include "tool_run.h"

namespace {

class Tr : public StdCapture {};

TEST_F(Tr, MapsDeletesAndSqueezes)
{
    // When the second set is shorter, its last character stands for the rest: "abc" to "xy" maps
    // both b and c to y. With -c the newline is outside a-z too, so it also becomes x and the
    // output has no line end. Squeezing works on the result: "aabbcc d" is first raised to
    // capitals and then squeezed, and -ds deletes the a's before "bbb" shrinks to "b". The literal
    // "\xff" "a" is split because the a would otherwise be read as another hex digit.
    check_cases(tr_main, {
        {{"tr", "a-z", "A-Z"}, "hello World 1\n", "HELLO WORLD 1\n", 0},
        {{"tr", "-d", "0-9"}, "a1b22c\n", "abc\n", 0},
        {{"tr", "-s", " "}, "a   b  c\n", "a b c\n", 0},
        {{"tr", "-c", "a-z", "x"}, "ab-c\n", "abxcx", 0},
        {{"tr", "-C", "a-z", "x"}, "a.\n", "axx", 0},
        {{"tr", "abc", "x"}, "abcd\n", "xxxd\n", 0},
        {{"tr", "abc", "xy"}, "abcd\n", "xyyd\n", 0},
        {{"tr", "aa", "xy"}, "a\n", "y\n", 0},  // a later mapping wins
        {{"tr", "[:upper:]", "[:lower:]"}, "HeLLo\n", "hello\n", 0},
        {{"tr", "-d", "[:digit:][:space:]"}, "a 1\tb\n2\n", "ab", 0},
        {{"tr", "-d", "[:punct:]"}, "a,b.c!\n", "abc\n", 0},
        {{"tr", "[:alpha:]", "A-Za-z"}, "Ab\n", "Ab\n", 0},
        {{"tr", "-d", "[:xdigit:]"}, "0aFgz\n", "gz\n", 0},
        {{"tr", "[:nope:]", "x"}, "[n:\n", "xxx\n", 0},  // an unknown class is plain bytes
        {{"tr", "[=b=]", "X"}, "abc\n", "aXc\n", 0},
        {{"tr", "z-a", "x"}, "az\n", "az\n", 0},  // a falling range is empty
        {{"tr", "a-", "xy"}, "a-b\n", "xyb\n", 0},
        {{"tr", "\\t\\n", " ;"}, "a\tb\n", "a b;", 0},
        {{"tr", "\\101-\\103", "x"}, "ABCD\n", "xxxD\n", 0},
        {{"tr", "\\x41", "b"}, "A\n", "b\n", 0},
        {{"tr", "-s", "a-z", "A-Z"}, "aabbcc d\n", "ABC D\n", 0},
        {{"tr", "-ds", "a", "b"}, "aabbba\n", "b\n", 0},
        {{"tr", "\\000\\377", "xy"}, std::string("\0\xff" "a", 3), "xya", 0},
        {{"tr", "-d", "\\200-\\377"}, "a\x80\xc3\xa9z", "az", 0},
    });
}

TEST_F(Tr, RefusedSetsAndOperands)
{
    // Malformed equivalence classes and wrong operand counts end in the usage text, while an empty
    // second set has its own message.
    check_cases(tr_main, {
        {{"tr", "a", ""}, "", "", 1, "STRING2 cannot be empty"},
        {{"tr", "[=ab=]", "x"}, "", "", 1, "Translate, squeeze"},
        {{"tr", "[="}, "", "", 1, "Translate, squeeze"},
        {{"tr"}, "", "", 1, "Translate, squeeze"},
        {{"tr", "a", "b", "c"}, "", "", 1, "Translate, squeeze"},
    });
}

TEST_F(Tr, LongInputPassesInBlocks)
{
    // One MiB of a single letter makes a lost or repeated stretch show up as a wrong length, and
    // the different tail shows that the last bytes arrive.
    std::string in(1 << 20, 'q');
    in += "end";
    ToolResult r = run_tool(tr_main, {"tr", "q", "Q"}, in);
    EXPECT_EQ(r.out, std::string(1 << 20, 'Q') + "end");
}

}  // namespace
