/*
 * Runs grep on small files and on standard input, and checks the lines selected, the messages and
 * the exit status: 0 for a match, 1 for none, 2 for trouble. Tables of arguments cover the
 * options, while other tests compare two ways of asking for the same search, walk directory trees
 * with links, and search a large generated file. The fixture writes the common inputs before each
 * test, and file names are relative to its directory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "applets/findutils/findutils.h"
#include "lib/applets/applet_cmd.h"

using namespace std::string_literals;

namespace {

// Line numbers and counts in the tables rest on these nine lines. Four hold a lower-case foo;
// foobar and foo_x are there to fail as whole words, the second because an underscore is part of a
// word.
const std::string k_text = "a foo b\nfoo\nfoobar\nfoo_x\nFOO\nabbxab\nabc\nABC\nline\n";

class Grep : public AppletCmd {
protected:
    void SetUp() override
    {
        AppletCmd::SetUp();
        file("in", k_text);
        file("two", "foo here\nnothing\n");
        file("empty");
    }
    // The second argument becomes standard input; it is empty unless a test passes some.
    AppletResult grep(std::vector<std::string> args, const std::string &input = "")
    {
        return run(grep_main, "grep", std::move(args), input);
    }
};

struct Case {
    std::vector<std::string> args;
    std::string out;
    int status;
};

// Output follows the file, not the order of the patterns. With -o each match gets a line: ab*
// finds a, a, abb, ab, ab, two of them in abbxab. With -onv there is no match to print, so only
// the numbers 5 to 9 come out, without newlines. -m counts per file: after two lines from "in",
// "two" is still searched. -q stops at the first match, so the missing file after it is not
// reported. -L gives 1 when no file is listed.
TEST_F(Grep, SelectsAndPrintsAsTheOptionsSay)
{
    const Case cases[] = {
        {{"foo", "in"}, "a foo b\nfoo\nfoobar\nfoo_x\n", 0},
        {{"-i", "foo", "in"}, "a foo b\nfoo\nfoobar\nfoo_x\nFOO\n", 0},
        {{"-n", "foo", "in"}, "1:a foo b\n2:foo\n3:foobar\n4:foo_x\n", 0},
        {{"-v", "o", "in"}, "FOO\nabbxab\nabc\nABC\nline\n", 0},
        {{"-w", "foo", "in"}, "a foo b\nfoo\n", 0},
        {{"-wF", "foo", "in"}, "a foo b\nfoo\n", 0},
        {{"-w", "fo*", "in"}, "a foo b\nfoo\n", 0},
        {{"-x", "-F", "abc", "in"}, "abc\n", 0},
        {{"-xiF", "abc", "in"}, "abc\nABC\n", 0},
        {{"-x", "ab.", "in"}, "abc\n", 0},
        {{"-E", "^(foo|line)$", "in"}, "foo\nline\n", 0},
        {{"ab\\{3\\}", "in"}, "", 1},
        {{"b\\{2\\}", "in"}, "abbxab\n", 0},
        {{"-o", "ab*", "in"}, "a\na\nabb\nab\nab\n", 0},
        {{"-oi", "ab*", "in"}, "a\na\nabb\nab\nab\nAB\n", 0},
        {{"-oiF", "abc", "in"}, "abc\nABC\n", 0},
        {{"-ow", "foo", "in"}, "foo\nfoo\n", 0},
        {{"-on", "x", "in"}, "4:x\n6:x\n", 0},
        {{"-ov", "o", "in"}, "", 0},
        {{"-onv", "o", "in"}, "5:6:7:8:9:", 0},
        {{"-c", "foo", "in"}, "4\n", 0},
        {{"-cv", "foo", "in"}, "5\n", 0},
        {{"-c", "zzz", "in"}, "0\n", 1},
        {{"-c", "foo", "in", "two"}, "in:4\ntwo:1\n", 0},
        {{"-ch", "foo", "in", "two"}, "4\n1\n", 0},
        {{"foo", "in", "two"}, "in:a foo b\nin:foo\nin:foobar\nin:foo_x\ntwo:foo here\n", 0},
        {{"-H", "here", "two"}, "two:foo here\n", 0},
        {{"-l", "foo", "in", "two", "empty"}, "in\ntwo\n", 0},
        {{"-L", "foo", "in", "two", "empty"}, "empty\n", 0},
        {{"-L", "o", "in", "two"}, "", 1},
        {{"-q", "foo", "in", "missing"}, "", 0},
        {{"-q", "zzz", "in"}, "", 1},
        {{"-m", "2", "foo", "in", "two"}, "in:a foo b\nin:foo\ntwo:foo here\n", 0},
        {{"-m", "0", "foo", "in"}, "", 1},
        {{"-e", "abc", "-e", "line", "in"}, "abc\nline\n", 0},
        {{"abc\nline", "in"}, "abc\nline\n", 0},
        {{"-e", "line\nFOO", "-e", "bar", "in"}, "foobar\nFOO\nline\n", 0},
        {{"-A", "1", "-B", "2", "-C", "3", "-z", "-a", "-I", "line", "in"}, "line\n", 0},
    };
    for (const Case &c : cases) {
        std::string words;
        for (const std::string &w : c.args)
            words += " " + w;
        SCOPED_TRACE(words);
        AppletResult r = grep(c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, "");
    }
}

// Plain patterns go by a substring search; putting them in a group sends
// them through the regular expression: every option gives the same lines.
TEST_F(Grep, PlainPatternsSelectWhatTheirExpressionsSelect)
{
    // The first line holds a-a twice, overlapping: the first follows an x and so is no whole word,
    // the second begins on the last byte of the first. Foo_, foobar and bar-foo try the word
    // edges, and the empty line tries patterns that can match nothing.
    file("words", "xa-a-a\nfoo foo\nfoofoo\nFoo_ bar\nbar-foo\nfoobar baz\n\nneedle\nhaystack needle\n");
    const char *plain[] = {"foo", "a-a", "o", "bar", "needle", "Foo"};
    const char *alternatives[] = {"foo|bar", "needle|haystack", "a-a|baz", "foo|"};
    for (const char *opts : {"-s", "-i", "-w", "-x", "-wi", "-v", "-c", "-n", "-o", "-ow", "-vw"}) {
        for (const char *p : plain) {
            SCOPED_TRACE(std::string(opts) + " " + p);
            // The plain search is the reference here, and must agree with the group written in
            // both basic and extended syntax.
            AppletResult fast = grep({opts, p, "words"});
            EXPECT_EQ(fast.out, grep({opts, "\\("s + p + "\\)", "words"}).out);
            EXPECT_EQ(fast.out, grep({opts, "-E", "("s + p + ")", "words"}).out);
        }
        for (const char *p : alternatives) {
            SCOPED_TRACE(std::string(opts) + " " + p);
            // Alternatives are compared with and without an outer group; "foo|" has an empty
            // branch, so it matches every line.
            EXPECT_EQ(grep({opts, "-E", p, "words"}).out, grep({opts, "-E", "("s + p + ")", "words"}).out);
        }
    }
}

// Patterns from -f and -e add up. An empty pattern file means no patterns, which is not the same
// as an empty pattern: it selects nothing, even with -x or -w, and so -v selects everything.
TEST_F(Grep, PatternFiles)
{
    file("pats", "line\nFOO\n");
    EXPECT_EQ(grep({"-f", "pats", "in"}).out, "FOO\nline\n");
    EXPECT_EQ(grep({"-f", "pats", "-e", "abc", "in"}).out, "FOO\nabc\nline\n");
    EXPECT_EQ(grep({"-f", "-", "in"}, "abbx\n").out, "abbxab\n") << "patterns from standard input";
    const Case empty_list[] = {
        {{"-f", "empty", "in"}, "", 1},
        {{"-x", "-f", "empty", "in"}, "", 1},
        {{"-w", "-f", "empty", "in"}, "", 1},
        {{"-v", "-f", "empty", "two"}, "foo here\nnothing\n", 0},
        {{"-vFx", "-f", "empty", "two"}, "foo here\nnothing\n", 0},
        {{"-f", "empty", "foo", "in"}, "", 2},  // foo is a file, not a pattern
    };
    for (const Case &c : empty_list) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        AppletResult r = grep(c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, c.status);
    }
    AppletResult r = grep({"-f", "missing", "in"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "grep: missing: "s + strerror(ENOENT) + "\n");
}

// An input that cannot be opened makes the status 2 even though another file matched. -s hides the
// message but leaves the status alone.
TEST_F(Grep, StandardInputFailuresAndStatuses)
{
    EXPECT_EQ(grep({"o"}, "one\ntwo\nsix").out, "one\ntwo\n");
    EXPECT_EQ(grep({"-H", "six"}, "one\nsix").out, "(standard input):six\n") << "a last line without newline";
    EXPECT_EQ(grep({"-c", "x", "in", "-"}, "x\nx\n").out, "in:2\n(standard input):2\n");

    AppletResult r = grep({"foo", "missing", "two"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "two:foo here\n");
    EXPECT_EQ(r.err, "grep: missing: "s + strerror(ENOENT) + "\n");
    r = grep({"-s", "foo", "missing", "two"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "");

    r = grep({"-E", "(", "in"});
    EXPECT_EQ(r.status, 2);
    // Only the start is compared, as the reason after it is the regular expression library's own
    // wording.
    EXPECT_EQ(r.err.rfind("grep: bad regex '(': ", 0), 0u) << r.err;
    EXPECT_EQ(grep({}).status, 2) << "usage";
    EXPECT_EQ(grep({"-k", "x"}).status, 2) << "usage";
}

TEST_F(Grep, RecursiveSearches)
{
    file("dir/a", "hit one\n");
    file("dir/sub/b", "miss\nhit two\n");
    file("outside", "hit outside\n");
    // The first link leads to a file outside the tree, the second from dir/sub back up to dir. -r
    // is expected to read the first and pass over the second without a word.
    ASSERT_EQ(symlink("../../outside", dir_.file("dir/sub/link").c_str()), 0);
    ASSERT_EQ(symlink("..", dir_.file("dir/sub/up").c_str()), 0);
    EXPECT_EQ(lines_sorted(grep({"-r", "hit", "dir"}).out),
              (std::vector<std::string>{"dir/a:hit one", "dir/sub/b:hit two", "dir/sub/link:hit outside"}));
    EXPECT_EQ(lines_sorted(grep({"-rh", "hit", "dir"}).out),
              (std::vector<std::string>{"hit one", "hit outside", "hit two"}));
    EXPECT_EQ(lines_sorted(grep({"-rn", "two", "dir", "outside"}).out),
              (std::vector<std::string>{"dir/sub/b:2:hit two"}));
    EXPECT_EQ(grep({"-r", "hit", "outside"}).out, "hit outside\n") << "a file operand as without -r";
    // Opening a FIFO for reading normally waits for a writer. There is none, so a search that
    // opened it, directly or through the link, would hang the test.
    ASSERT_EQ(mkfifo(dir_.file("dir/fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("fifo", dir_.file("dir/fifo_link").c_str()), 0);
    EXPECT_EQ(grep({"-rl", "hit", "dir"}).status, 0) << "no FIFO is read on the way down";
    AppletResult r = grep({"-R", "hit", "dir"});
    EXPECT_EQ(lines_sorted(r.out),
              (std::vector<std::string>{"dir/a:hit one", "dir/sub/b:hit two", "dir/sub/link:hit outside"}));
    EXPECT_EQ(r.status, 2) << "the link back up is a loop, reported";
    EXPECT_NE(r.err.find("file system loop"), std::string::npos) << r.err;
}

TEST_F(Grep, BytesLongLinesAndBlockEdges)
{
    // The s suffix keeps the bytes after the NUL. The b in "a\0b" comes after it, so the search
    // must not stop there, and \xff\xfe is not valid UTF-8 but must still pass through.
    std::string binary = "a\0b\nzz\n\xff\xfe b\n"s;
    EXPECT_EQ(grep({"-a", "b"}, binary).out, "a\0b\n\xff\xfe b\n"s);
    EXPECT_EQ(grep({"-c", "b"}, binary).out, "2\n");
    EXPECT_EQ(grep({"-o", "z*"}, binary).out, "zz\n");

    // A line of 700000 bytes with its match at the very end has to be found whole, however the
    // input is read in blocks.
    std::string line(700000, 'x');
    line += "needle";
    std::string big;
    for (int i = 0; i < 100000; i++)
        big += i % 1000 == 7 ? "the needle " + std::to_string(i) + "\n" : "hay hay hay " + std::to_string(i) + "\n";
    // One generated line in a thousand has the word, which makes 100 of 100000. The long line and
    // the unterminated last one bring the matches to 102 and the lines to 100002, leaving 99900
    // for -v.
    big += line + "\n" + "last needle";
    file("big", big);
    // The three spellings match the same text, as a plain string, with a repeat and with a
    // bracket, so all must give the same counts.
    for (const char *pattern : {"needle", "nee*dle", "n[e]edle"}) {
        SCOPED_TRACE(pattern);
        AppletResult r = grep({"-c", pattern, "big"});
        EXPECT_EQ(r.out, "102\n");
        r = grep({"-n", pattern, "big"});
        EXPECT_EQ(r.out.substr(0, 18), "8:the needle 7\n100");
        EXPECT_EQ(r.out.substr(r.out.size() - 19), "100002:last needle\n");
        EXPECT_EQ(grep({"-vc", pattern, "big"}).out, "99900\n");
    }
    // [[:space:]] includes the newline, so a search over a whole block could join "xa" to the b
    // below it; only "ab" may match.
    EXPECT_EQ(grep({"-E", "a[[:space:]]*b"}, "xa\nb\nab\n").out, "ab\n") << "no match across lines";
    EXPECT_EQ(grep({"-c", "^$"}, "\n\nx\n\n").out, "3\n");
    // The $ has to match at the end of a line in the middle of the input, not just at the end of
    // the text.
    EXPECT_EQ(grep({"-e", "needle 4007", "-e", "hay 3999$"}, big).out, "hay hay hay 3999\nthe needle 4007\n");
}

}  // namespace
