// split: pieces by lines and bytes, suffix length, prefix, the end of the
// suffixes, and counts it refuses. Pieces land in a temporary directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/cwd_guard.h"
#include "support/temp_dir.h"
#include "tool_run.h"

namespace {

class Split : public StdCapture {};

// Gives the lines "1" to n, each ended by a newline. Since no line repeats, a piece can be
// recognised by its content alone.
std::string numbered_lines(int n)
{
    std::string s;
    for (int i = 1; i <= n; i++)
        s += std::to_string(i) + "\n";
    return s;
}

TEST_F(Split, PiecesByLinesAndBytes)
{
    TempDir dir;
    CwdGuard cwd;
    // Pieces named by a bare prefix are created in the current directory, so the test moves into
    // the temporary one. The guard is declared after the directory and is therefore destroyed
    // before it.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    std::string lines = numbered_lines(2500);
    ToolResult r = run_tool(split_main, {"split"}, lines);
    EXPECT_EQ(r.status, 0);
    // No earlier line ends in these digits, so each search finds the true start of a line. At the
    // default of 1000 lines a piece, 2500 lines give 1000, 1000 and 500.
    size_t first = lines.find("1001\n"), second = lines.find("2001\n");
    EXPECT_EQ(read_file("xaa"), lines.substr(0, first));
    EXPECT_EQ(read_file("xab"), lines.substr(first, second - first));
    EXPECT_EQ(read_file("xac"), lines.substr(second));
    EXPECT_FALSE(access("xad", F_OK) == 0);

    std::string bytes(2500, 'b');
    std::string in = dir.write("in", bytes);
    r = run_tool(split_main, {"split", "-b", "1k", in, "part"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file("partaa").size(), 1024u);
    EXPECT_EQ(read_file("partab").size(), 1024u);
    // 1k is 1024 bytes, so 2500 bytes leave 2500 - 2048 = 452 for the last piece.
    EXPECT_EQ(read_file("partac").size(), 452u);

    r = run_tool(split_main, {"split", "-l", "2", "-a", "3", "-", "n"}, "1\n2\n3");
    EXPECT_EQ(read_file("naaa"), "1\n2\n");
    EXPECT_EQ(read_file("naab"), "3");

    r = run_tool(split_main, {"split", "-", "e"}, "");  // no input, no piece
    EXPECT_FALSE(access("eaa", F_OK) == 0);
}

TEST_F(Split, RunningOutOfSuffixesStopsBeforeAnyPieceIsWrittenAgain)
{
    TempDir dir;
    CwdGuard cwd;
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // One suffix letter allows 26 pieces, so the 27th of the 30 lines has no name left.
    ToolResult r = run_tool(split_main, {"split", "-a", "1", "-l", "1"}, numbered_lines(30));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("split: suffixes exhausted"), std::string::npos);
    EXPECT_EQ(read_file("xa"), "1\n");  // not overwritten by line 27
    EXPECT_EQ(read_file("xz"), "26\n");
}

TEST_F(Split, RefusedCountsAndNames)
{
    TempDir dir;
    CwdGuard cwd;
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // The 255 letters already fill the usual limit for a file name, which leaves no room for a
    // suffix.
    check_cases(split_main, {
        {{"split", "-l", "0"}, "a\n", "", 1, "number 0 is not in 1..9223372036854775807 range"},
        {{"split", "-b", "0"}, "a\n", "", 1, "number 0 is not in 1..9223372036854775807 range"},
        {{"split", "-b", "1q"}, "a\n", "", 1, "invalid number '1q'"},
        {{"split", "-", std::string(255, 'p')}, "a\n", "", 1, "suffix too long"},
        {{"split", dir.file("none")}, "", "", 1, "No such file or directory"},
        {{"split", "a", "b", "c"}, "", "", 1, "Pieces of N"},
    });
}

}  // namespace
