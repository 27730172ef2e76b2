// sort: comparison types, keys with fields and characters, key flags that
// replace the global ones, -u, -c, -s, -o onto an input, the refused key
// texts, and NUL and high bytes.
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "tool_run.h"

namespace {

class Sort : public StdCapture {};

// The cases run on the rule that lines with equal keys fall back to comparing the whole line,
// unless -s or -u is given. With -nr, "1 a" and "1 b" tie on the number, and the fallback is
// reversed too, so "1 b" comes first. With -k 1,1.3 -r, the key "abc" ties and "abce" precedes
// "abcd" for the same reason.
TEST_F(Sort, TypesKeysAndFlags)
{
    // Under -n a line without a number sorts as zero would, so "x" lands between -1 and 1.5. For
    // -k 1,3 the order rests on ':' (0x3a) being above '0' (0x30); a key without its separator
    // would put "a:" first. For -u -k 2,2 the survivor depends on -s: the fallback moves "a 1"
    // ahead of "b 1" before duplicates go, while -s keeps input order and so "b 1". Inputs with
    // NUL bytes give their length, since a plain literal would end at the first NUL; 0xff sorting
    // after '~' shows that bytes compare as unsigned.
    check_cases(sort_main, {
        {{"sort"}, "b\na\nc\n", "a\nb\nc\n", 0},
        {{"sort"}, "b\na", "a\nb\n", 0},
        {{"sort", "-n"}, "10\n9\n100\n", "9\n10\n100\n", 0},
        {{"sort"}, "10\n9\n100\n", "10\n100\n9\n", 0},
        {{"sort", "-r"}, "a\nc\nb\n", "c\nb\na\n", 0},
        {{"sort", "-nr"}, "1 a\n2\n1 b\n", "2\n1 b\n1 a\n", 0},
        {{"sort", "-n"}, "x\n-1\n1.5\n1e1\n", "-1\nx\n1.5\n1e1\n", 0},
        {{"sort", "-t", ":", "-k", "2"}, "a:2\nb:1\n", "b:1\na:2\n", 0},
        {{"sort", "-t", ":", "-k", "2,2"}, "a:1:z\nb:1:a\n", "a:1:z\nb:1:a\n", 0},
        {{"sort", "-t", ":", "-k", "2,2", "-k", "3"}, "a:1:z\nb:1:a\n", "b:1:a\na:1:z\n", 0},
        // a key past the last field runs to the end of the line, separator included
        {{"sort", "-t", ":", "-k", "1,3"}, "a:\na0\n", "a0\na:\n", 0},
        {{"sort", "-t", ":", "-k", "1,1", "-u"}, "a:x\na:y\na\n", "a\n", 0},
        {{"sort", "-k", "2"}, "x  b\ny a\n", "x  b\ny a\n", 0},  // the leading blanks count
        {{"sort", "-b", "-k", "2"}, "x  b\ny a\n", "y a\nx  b\n", 0},
        {{"sort", "-k", "2b"}, "x  b\ny a\n", "y a\nx  b\n", 0},
        {{"sort", "-k", "2.2"}, "x ab\ny aa\n", "y aa\nx ab\n", 0},
        {{"sort", "-k", "1,1.3", "-r"}, "abcd\nabce\nx\n", "x\nabce\nabcd\n", 0},
        {{"sort", "-k", "1n", "-r"}, "2\n1\n10\n", "1\n2\n10\n", 0},  // the key's flags replace -r
        {{"sort", "-k", "1,1n", "-r"}, "1 b\n1 a\n", "1 b\n1 a\n", 0},  // the last resort still reverses
        {{"sort", "-s", "-h"}, "1M\n2K\n10\n3G\n", "10\n2K\n1M\n3G\n", 0},
        {{"sort", "-g"}, "1e2\nx\n3\nnan\n-inf\n", "x\nnan\n-inf\n3\n1e2\n", 0},
        {{"sort", "-M"}, "Mar\nfoo\nFeb\n jan\n", "foo\n jan\nFeb\nMar\n", 0},
        {{"sort", "-V"}, "a10\na9\na1\n", "a1\na9\na10\n", 0},
        {{"sort", "-f"}, "b\nA\na\nB\n", "A\na\nB\nb\n", 0},
        {{"sort", "-d"}, "a-c\nab\n", "ab\na-c\n", 0},
        {{"sort", "-i"}, "a\x01z\nab\n", "ab\na\x01z\n", 0},
        {{"sort", "-s", "-k", "2,2"}, "b 1\na 1\nc 0\n", "c 0\nb 1\na 1\n", 0},
        {{"sort", "-k", "2,2"}, "b 1\na 1\nc 0\n", "c 0\na 1\nb 1\n", 0},
        {{"sort", "-u"}, "a\na\nb\n", "a\nb\n", 0},
        {{"sort", "-u", "-k", "2,2"}, "b 1\na 1\nc 2\n", "a 1\nc 2\n", 0},
        {{"sort", "-u", "-s", "-k", "2,2"}, "b 1\na 1\nc 2\n", "b 1\nc 2\n", 0},
        {{"sort", "-z"}, std::string("b\nx\0a\0", 6), std::string("a\0b\nx\0", 6), 0},
        {{"sort"}, std::string("a\0c\na\0b\n\xff\n~\n", 12), std::string("a\0b\na\0c\n~\n\xff\n", 12), 0},
        {{"sort", "-m", "-S", "1M", "-T", "/tmp"}, "b\na\n", "a\nb\n", 0},
        {{"sort"}, "", "", 0},
    });
}

TEST_F(Sort, CheckOnly)
{
    check_cases(sort_main, {
        {{"sort", "-c"}, "a\nb\nb\n", "", 0},
        {{"sort", "-c"}, "b\na\n", "", 1, "Check line 1\n"},
        {{"sort", "-c"}, "a\nc\nb\n", "", 1, "Check line 2\n"},
        {{"sort", "-cu"}, "a\na\n", "", 1, "Check line 1\n"},
        {{"sort", "-cu"}, "a\nb\n", "", 0},
        {{"sort", "-c", "-n"}, "2\n10\n", "", 0},
    });
}

TEST_F(Sort, RefusedOptionsAndKeys)
{
    // The key texts are refused although the input is empty, so the error comes from parsing and
    // not from comparing. The clash of -n with -g shows up only once two lines are compared, which
    // is why one line still passes with status 0. In "1,2,3" the second comma is taken as a key
    // flag, hence the different message.
    check_cases(sort_main, {
        {{"sort", "-k", "0"}, "", "", 2, "sort: bad field specification"},
        {{"sort", "-k", "a"}, "", "", 2, "sort: bad field specification"},
        {{"sort", "-k", "1.0"}, "", "", 2, "sort: bad field specification"},
        {{"sort", "-k", "2,"}, "", "", 2, "sort: bad field specification"},
        {{"sort", "-k", "1x"}, "", "", 2, "sort: unknown key option"},
        {{"sort", "-k", "1,2,3"}, "", "", 2, "sort: unknown key option"},
        {{"sort", "-k", "1V"}, "", "", 2, "sort: unknown sort type"},
        {{"sort", "-k", "1u"}, "", "", 2, "sort: unknown sort type"},
        {{"sort", "-n", "-g"}, "a\nb\n", "", 2, "sort: unknown sort type"},
        {{"sort", "-n", "-g"}, "a\n", "a\n", 0},  // no two lines compared
        {{"sort", "-t", "ab"}, "", "", 2, "sort: bad -t parameter"},
        {{"sort", "-t", ":", "-t", ":"}, "", "", 2, "Sort the lines"},
    });
}

TEST_F(Sort, InputsAndOutputFile)
{
    TempDir dir;
    std::string a = dir.write("a", "c\na\n"), b = dir.write("b", "b\n");
    ToolResult r = run_tool(sort_main, {"sort", a, "-", b}, "d\n");
    EXPECT_EQ(r.out, "a\nb\nc\nd\n");
    // The file a is both input and output, so it must be read to its end before it is opened for
    // writing; otherwise its lines c and a would be lost.
    r = run_tool(sort_main, {"sort", "-o", a, a, b});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(a), "a\nb\nc\n");
    r = run_tool(sort_main, {"sort", a});  // standard output is standard output again
    EXPECT_EQ(r.out, "a\nb\nc\n");
    r = run_tool(sort_main, {"sort", dir.file("none")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("none: No such file or directory"), std::string::npos);
    // A path below a regular file cannot be created by any user, so this open fails even when the
    // tests run as root.
    r = run_tool(sort_main, {"sort", "-o", a + "/under_a_file", a});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("can't freopen file"), std::string::npos);
}

TEST_F(Sort, ManyLinesAcrossReadBlocks)
{
    std::string in, want;
    std::vector<std::string> lines;
    // 7919 shares no factor with 60000, so the numbers 0 to 59999 each appear once in scattered
    // order and no two lines are equal. The tails of 0 to 39 letters vary the line length, and the
    // text comes to about 1.5 MB.
    for (int i = 0; i < 60000; i++)
        lines.push_back(std::to_string((i * 7919) % 60000) + std::string(i % 40, 'x'));
    for (const std::string &l : lines)
        in += l + "\n";
    // std::string compares bytes as unsigned values, the same order the plain sort is expected to
    // give, so "10" comes before "9" here as well.
    std::sort(lines.begin(), lines.end());
    for (const std::string &l : lines)
        want += l + "\n";
    EXPECT_EQ(run_tool(sort_main, {"sort"}, in).out, want);
}

}  // namespace
