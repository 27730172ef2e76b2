// od through the dump engine: the default and letter formats, -t and -A,
// duplicate suppression, the offset operand and inputs that cannot be read.
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "tool_run.h"

namespace {

class Od : public StdCapture {};

TEST_F(Od, FormatsOfTheLettersAndTypes)
{
    std::string abc = "abc\n";
    std::string bytes("hello world\n\001\377", 14);
    check_cases(od_main, {
        // host byte order (little-endian): "ab" is 0x6261
        {{"od"}, abc, "0000000 061141 005143\n0000004\n", 0},
        {{"od"}, "abcde", "0000000 061141 062143 000145\n0000005\n", 0},
        {{"od", "-c"}, abc, "0000000   a   b   c  \\n\n0000004\n", 0},
        {{"od", "-c"}, bytes, "0000000   h   e   l   l   o       w   o   r   l   d  \\n 001 377\n0000016\n", 0},
        {{"od", "-a"}, bytes, "0000000   h   e   l   l   o       w   o   r   l   d  lf soh  ff\n0000016\n", 0},
        {{"od", "-b"}, abc, "0000000 141 142 143 012\n0000004\n", 0},
        {{"od", "-x"}, abc, "0000000 6261 0a63\n0000004\n", 0},
        {{"od", "-d"}, abc, "0000000 25185  2659\n0000004\n", 0},
        {{"od", "-s"}, std::string("\xff\xff", 2), "0000000     -1\n0000002\n", 0},
        {{"od", "-X"}, abc, "0000000 0a636261\n0000004\n", 0},
        {{"od", "-D"}, abc, "0000000  174285409\n0000004\n", 0},
        {{"od", "-i"}, std::string("\xfe\xff\xff\xff", 4), "0000000          -2\n0000004\n", 0},
        {{"od", "-O"}, abc, "0000000 01230661141\n0000004\n", 0},
        {{"od", "-f"}, std::string("\x00\x00\x80\x3f", 4), "0000000   1.0000000e+00\n0000004\n", 0},
        {{"od", "-e"}, std::string("\x00\x00\x00\x00\x00\x00\xf0\x3f", 8),
         "0000000     1.00000000000000e+00\n0000010\n", 0},
        {{"od", "-An", "-tx1"}, bytes, " 68 65 6c 6c 6f 20 77 6f 72 6c 64 0a 01 ff\n", 0},
        {{"od", "-tx2", "-Ax"}, abc, "0000000 6261 0a63\n0000004\n", 0},
        {{"od", "-td1", "-tu1", "-Ad"}, std::string("\xff\x01", 2),
         "0000000   -1    1\n        255   1\n0000002\n", 0},
        {{"od", "-tx8"}, std::string("\x01\0\0\0\0\0\0\x80", 8), "0000000 8000000000000001\n0000010\n", 0},
        {{"od", "-tc", "-tx1"}, "ab", "0000000   a   b\n        61 62\n0000002\n", 0},
        {{"od", "-ty"}, abc, "", 1, "invalid type string 'y'"},
        {{"od", "-Aq"}, abc, "", 1, "bad address radix 'q'"},
        {{"od", "-q"}, abc, "", 1, "unrecognized option: q"},
        {{"od"}, "", "", 0},
    });
}

TEST_F(Od, RepeatedBlocksFoldIntoAStarUnlessV)
{
    std::string zeros(256, '\0');
    std::string line = " 000000 000000 000000 000000 000000 000000 000000 000000\n";
    check_cases(od_main, {
        {{"od"}, zeros, "0000000" + line + "*\n0000400\n", 0},
        {{"od", "-v"}, std::string(32, '\0'), "0000000" + line + "0000020" + line + "0000040\n", 0},
        // a run, then a different block, then the short last block (no star before it)
        {{"od", "-b"}, std::string(48, 'a') + "bcd" + std::string(16, 'a') + "x",
         "0000000 141 141 141 141 141 141 141 141 141 141 141 141 141 141 141 141\n*\n"
         "0000060 142 143 144 141 141 141 141 141 141 141 141 141 141 141 141 141\n"
         "0000100 141 141 141 170\n0000104\n",
         0},
    });
}

TEST_F(Od, OffsetOperandSkipsAndSetsTheAddressRadix)
{
    TempDir dir;
    std::string f = dir.write("f", "0123456789abcdefghijklmnopqrstuv");
    std::string g = dir.write("g", "XY");
    check_cases(od_main, {
        // +10 is octal: byte 8 on
        {{"od", "-c", "+10", f}, "", "0000010   8   9   a   b   c   d   e   f   g   h   i   j   k   l   m   n\n"
                                     "0000030   o   p   q   r   s   t   u   v\n0000040\n", 0},
        // 20. is decimal with two operands; addresses become decimal
        {{"od", "-c", "20.", f}, "", "0000020   k   l   m   n   o   p   q   r   s   t   u   v\n0000032\n", 0},
        {{"od", "-c", "0x1e", f}, "", "000001e   u   v\n0000020\n", 0},
        {{"od", "-c", "+1b", f, g}, "", "0000042\n", 0},  // 512 bytes: both files skipped whole
        // a skip beyond the first file goes on into the next
        {{"od", "-c", "+41", f, g}, "", "0000041   Y\n0000042\n", 0},
        // one operand that looks like a number is a file
        {{"od", "20"}, "", "", 1, "20: No such file or directory"},
    });
    // only the first operand can be an offset
    ToolResult r = run_tool(od_main, {"od", "-c", f, "20."});
    EXPECT_EQ(r.out.substr(0, 12), "0000000   0 ");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("20.: No such file or directory"), std::string::npos);
}

TEST_F(Od, MissingInputIsReportedAndTheRestIsDumped)
{
    TempDir dir;
    std::string f = dir.write("f", "ab");
    ToolResult r = run_tool(od_main, {"od", "-c", dir.file("none"), f, "-"}, "cd");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "0000000   a   b   c   d\n0000004\n");
    EXPECT_NE(r.err.find("none: No such file or directory"), std::string::npos);
}

}  // namespace
