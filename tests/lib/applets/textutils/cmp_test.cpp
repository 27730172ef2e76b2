// cmp: its messages and statuses, -l, -s, -n, standard input, and inputs
// longer than one block.
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "tool_run.h"

namespace {

class Cmp : public StdCapture {};

TEST_F(Cmp, MessagesAndStatuses)
{
    TempDir dir;
    std::string a = dir.write("a", "hello\nworld\n");
    std::string same = dir.write("same", "hello\nworld\n");
    std::string c = dir.write("c", "heXlo\nworld\n");
    std::string d = dir.write("d", "hello\nwOrlD\n");
    // The first nine bytes of a: only the end of file sets the two apart, whichever operand comes
    // first.
    std::string prefix = dir.write("p", "hello\nwor");
    std::string none = dir.file("none");
    // With -l each line holds the position, counted from 1, and both bytes in octal: 'o' is 157
    // and 'O' is 117. A limit of 2 stops before the difference at byte 3, so the files count as
    // equal. A missing file gives status 2 even under -s, while a usage error gives 1, the same as
    // a difference.
    check_cases(cmp_main, {
        {{"cmp", a, same}, "", "", 0},
        {{"cmp", a, c}, "", a + " " + c + " differ: char 3, line 1\n", 1},
        {{"cmp", a, d}, "", a + " " + d + " differ: char 8, line 2\n", 1},
        {{"cmp", "-l", a, d}, "", "8 157 117\n11 144 104\n", 1},
        {{"cmp", "--verbose", a, c}, "", "3 154 130\n", 1},
        {{"cmp", "-n", "12", a, d}, "", a + " " + d + " differ: char 8, line 2\n" + a + " " + d +
                                            " differ: char 11, line 2\n", 1},
        {{"cmp", "-n", "2", a, c}, "", "", 0},
        {{"cmp", "--bytes", "2", a, c}, "", "", 0},
        {{"cmp", "-s", a, c}, "", "", 1},
        {{"cmp", "--quiet", a, same}, "", "", 0},
        {{"cmp", a, prefix}, "", "", 1, "cmp: EOF on " + prefix},
        {{"cmp", prefix, a}, "", "", 1, "cmp: EOF on " + prefix},
        {{"cmp", "-s", a, prefix}, "", "", 1},
        {{"cmp", "-l", c, prefix}, "", "3 130 154\n", 1, "cmp: EOF on " + prefix},
        {{"cmp", a}, "hello\nworld\n", "", 0},
        {{"cmp", a, "-"}, "hello\nwarld\n", a + " - differ: char 8, line 2\n", 1},
        {{"cmp", "-", "-"}, "x", "", 0},
        {{"cmp", a, none}, "", "", 2, none + ": No such file or directory"},
        {{"cmp", "-s", a, none}, "", "", 2},
        {{"cmp", "-l", "-s", a, c}, "", "", 1, "Compare FILE1"},
        {{"cmp"}, "", "", 1, "Compare FILE1"},
    });
}

TEST_F(Cmp, DifferencesPastTheFirstBlock)
{
    TempDir dir;
    std::string big(600000, 'x');
    for (size_t i = 99; i < big.size(); i += 100)
        big[i] = '\n';
    std::string other = big;
    other[500000] = 'y';
    std::string a = dir.write("a", big), b = dir.write("b", other);
    ToolResult r = run_tool(cmp_main, {"cmp", a, b});
    EXPECT_EQ(r.out, a + " " + b + " differ: char 500001, line 5001\n");
    EXPECT_EQ(r.status, 1);
    // The position must stay absolute across blocks in the -l listing too; 170 and 171 are 'x' and
    // 'y' in octal.
    r = run_tool(cmp_main, {"cmp", "-l", a, b});
    EXPECT_EQ(r.out, "500001 170 171\n");
}

}  // namespace
