// cut: byte and field lists, delimiters, -s, -D, -F, the list errors, NUL
// and high bytes, and lines longer than one read part.
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "tool_run.h"

namespace {

class Cut : public StdCapture {};

TEST_F(Cut, BytesFieldsAndTheirOptions)
{
    // Without -D a list is put in ascending order, so 4,1-2 gives "abd"; with -D it keeps its own
    // order and gives "dab". Repeats under -D differ by mode: bytes 1-3,2 print b once, but fields
    // 3,1-2,1 print a twice. A line without the delimiter passes whole under -f unless -s drops
    // it, while a missing field of a delimited line leaves an empty line. With a newline as
    // delimiter, the lines themselves are the fields. The input with a NUL needs its explicit
    // length, or the string would end at that byte.
    check_cases(cut_main, {
        {{"cut", "-c", "2-4"}, "abcdef\n", "bcd\n", 0},
        {{"cut", "-c", "4,1-2"}, "abcdef\n", "abd\n", 0},
        {{"cut", "-D", "-c", "4,1-2"}, "abcdef\n", "dab\n", 0},
        {{"cut", "-D", "-b", "1-3,2"}, "abcdef\n", "abc\n", 0},
        {{"cut", "-b", "3-"}, "abcdef\nxy\n", "cdef\n\n", 0},
        {{"cut", "-b", "-2,5"}, "abcdef", "abe\n", 0},
        {{"cut", "-b", "1,,3"}, "abc\n", "ac\n", 0},
        {{"cut", "-f", "2", "-d", ":"}, "a:b:c\nnone\n", "b\nnone\n", 0},
        {{"cut", "-s", "-f", "2", "-d", ":"}, "a:b:c\nnone\n\n", "b\n", 0},
        {{"cut", "-f", "1,3", "-d", ":", "-O", "+"}, "a:b:c\n", "a+c\n", 0},
        {{"cut", "-f", "2-"}, "a\tb\tc\n", "b\tc\n", 0},
        {{"cut", "-f", "3", "-d", ":"}, "a:b\na:b:\n", "\n\n", 0},
        {{"cut", "-D", "-f", "3,1-2,1", "-d", ":"}, "a:b:c:d\n", "c:a:b:a\n", 0},
        {{"cut", "-F", "2"}, "a   b\n", "b\n", 0},
        {{"cut", "-F", "1,3", "-d", ",+"}, "x,,y,z\nplain\n", "x z\nplain\n", 0},
        {{"cut", "-F", "2"}, "plain\n", "\n", 0},
        {{"cut", "-f", "2", "-d", "\n"}, "l1\nl2\nl3", "l2\n", 0},
        {{"cut", "-f", "3", "-d", "\n"}, "l1\nl2\nl3", "l3\n", 0},
        {{"cut", "-c", "2", "-n"}, "ab\n", "b\n", 0},
        {{"cut", "-b", "2-3"}, std::string("a\0\xff" "b\n", 5), std::string("\0\xff\n", 3), 0},
        {{"cut", "-f", "2", "-d", "\xff"}, "a\xff" "b\xff" "c\n", "b\n", 0},
    });
}

TEST_F(Cut, BadListsAndOptionMixes)
{
    // The range 5-3 is reported as "3<4": the end as given against the start less one. The -s and
    // -d cases have empty input, since the option mix alone is the error.
    check_cases(cut_main, {
        {{"cut", "-c", "5-3"}, "abc\n", "", 1, "cut: 3<4"},
        {{"cut", "-c", ","}, "abc\n", "", 1, "missing list of positions"},
        {{"cut", "-c", "x"}, "abc\n", "", 1, "invalid number 'x'"},
        {{"cut"}, "abc\n", "", 1, "expected a list of bytes, characters, or fields"},
        {{"cut", "-b", "1", "-s"}, "", "", 1,
         "suppressing non-delimited lines makes sense only when operating on fields"},
        {{"cut", "-c", "1", "-d", ":"}, "", "", 1, "a delimiter may be specified only when operating on fields"},
        {{"cut", "-f", "1", "-c", "1"}, "", "", 1, "Print selected parts"},
    });
}

TEST_F(Cut, UnopenableInputSetsStatusOneAndTheOthersStillRun)
{
    TempDir dir;
    std::string f = dir.write("f", "xyz\n");
    // The missing file comes first, so the output shows that both the file and standard input are
    // still read after the failure, and the status shows that their success does not reset it to
    // 0.
    ToolResult r = run_tool(cut_main, {"cut", "-c", "2", dir.file("none"), f, "-"}, "qr\n");
    EXPECT_EQ(r.out, "y\nr\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("none: No such file or directory"), std::string::npos);
}

TEST_F(Cut, LinesLongerThanAReadPartStreamThrough)
{
    std::string big(300000, 'a');
    // Index 150000 is byte 150001 and index 299999 is byte 300000, the last before the newline.
    // The three listed bytes are therefore 'a', ':' and 'z', and the short second line has only
    // the first of them.
    big[150000] = ':';
    big[299999] = 'z';
    ToolResult r = run_tool(cut_main, {"cut", "-b", "1,150001,300000"}, big + "\nabc\n");
    EXPECT_EQ(r.out, "a:z\na\n");
    r = run_tool(cut_main, {"cut", "-f", "2", "-d", ":"}, big + "\n");
    // Field 2 starts just after the colon and runs to the end of the line, so it is itself long.
    EXPECT_EQ(r.out, big.substr(150001) + "\n");
    r = run_tool(cut_main, {"cut", "-f", "2", "-d", ";"}, big + "\n");  // no delimiter: the whole line
    EXPECT_EQ(r.out, big + "\n");
    // The line has its delimiter, so -s must keep it even though the colon comes only after 150000
    // bytes.
    r = run_tool(cut_main, {"cut", "-s", "-f", "1", "-d", ":"}, big + "\n");
    EXPECT_EQ(r.out, big.substr(0, 150000) + "\n");
}

}  // namespace
