// uniq: groups, counts, -d/-u, skipping fields and characters, -w, -i, -z,
// the INPUT and OUTPUT operands and NUL bytes inside lines.
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "tool_run.h"

namespace {

class Uniq : public StdCapture {};

TEST_F(Uniq, GroupsAndTheirSelections)
{
    const std::string aab = "a\na\nb\n";
    // A group is printed as its first line, so -f 1 gives "1 x" for the lines "1 x" and "2 x".
    // With -z the input is still split at newlines here and only the written terminator becomes
    // NUL. A last line without a newline joins its group and gains one on output. The 12-byte case
    // differs only behind a NUL, so a comparison that stopped there would merge b and c.
    check_cases(uniq_main, {
        {{"uniq"}, aab, "a\nb\n", 0},
        {{"uniq", "-c"}, aab, "      2 a\n      1 b\n", 0},
        {{"uniq", "-d"}, aab, "a\n", 0},
        {{"uniq", "-u"}, aab, "b\n", 0},
        {{"uniq", "-cd"}, aab, "      2 a\n", 0},
        {{"uniq", "-f", "1"}, "1 x\n2 x\n3 y\n", "1 x\n3 y\n", 0},
        {{"uniq", "-s", "2"}, "aaX\nbbX\nccY\n", "aaX\nccY\n", 0},
        {{"uniq", "-w", "1"}, "ab\nac\nbc\n", "ab\nbc\n", 0},
        {{"uniq", "-i"}, "A\na\nb\n", "A\nb\n", 0},
        {{"uniq", "-z"}, aab, std::string("a\0b\0", 4), 0},
        {{"uniq"}, "a\na", "a\n", 0},
        {{"uniq"}, std::string("a\0b\na\0b\na\0c\n", 12), std::string("a\0b\na\0c\n", 8), 0},
        {{"uniq"}, "", "", 0},
    });
}

TEST_F(Uniq, InputAndOutputOperands)
{
    TempDir dir;
    std::string in = dir.write("in", "x\nx\ny\n");
    ToolResult r = run_tool(uniq_main, {"uniq", in, dir.file("out")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(dir.file("out")), "x\ny\n");
    // A dash stands for standard input as the first operand and for standard output as the second.
    r = run_tool(uniq_main, {"uniq", "-", "-"}, "k\nk\n");
    EXPECT_EQ(r.out, "k\n");
    r = run_tool(uniq_main, {"uniq", dir.file("none")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("can't open '" + dir.file("none") + "': No such file or directory"), std::string::npos);
    r = run_tool(uniq_main, {"uniq", in, dir.file("o2"), "third"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Drop repeated adjacent lines"), std::string::npos);
}

}  // namespace
