/*
 * Runs find over a small directory tree and compares the paths, the messages and the exit status.
 * The fixture builds the tree anew for each test, and paths such as "d" are relative, so the
 * working directory must be the temporary one when a search starts. Searches that should succeed
 * go through names, which also checks status and error output and sorts the lines, since directory
 * order is not fixed. Those expected to fail, or whose raw output matters, call find directly.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "applets/findutils/findutils.h"
#include "lib/applets/applet_cmd.h"

using namespace std::string_literals;
using Lines = std::vector<std::string>;

namespace {

// The sizes matter to the tests: a.c and B.C hold 6 bytes each, x.c 100 and big 2000. Adding an
// entry under d changes the expected lists of many tests.
class Find : public AppletCmd {
protected:
    // d/{a.c, B.C, empty, sub/{x.c, big(2000 bytes)}, nul/}
    void SetUp() override
    {
        AppletCmd::SetUp();
        file("d/a.c", "int a;");
        file("d/B.C", "int b;");
        file("d/empty");
        file("d/sub/x.c", std::string(100, 'x'));
        file("d/sub/big", std::string(2000, 'y'));
        dir("d/nul");
    }
    AppletResult find(std::vector<std::string> args) { return run(find_main, "find", std::move(args)); }
    Lines names(std::vector<std::string> args)
    {
        // Expects a clean run: status 0 and nothing on standard error. The error text is shown
        // when the status is wrong.
        AppletResult r = find(std::move(args));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        return lines_sorted(r.out);
    }
    // Sets the access and modification times to the given number of seconds before now.
    void age(const std::string &name, time_t seconds)
    {
        time_t t = time(nullptr) - seconds;
        struct timespec times[2] = {{t, 0}, {t, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, dir_.file(name).c_str(), times, 0), 0);
    }
};

TEST_F(Find, NamesPathsAndDepths)
{
    const Lines all = {"d", "d/B.C", "d/a.c", "d/empty", "d/nul", "d/sub", "d/sub/big", "d/sub/x.c"};
    EXPECT_EQ(names({"d"}), all);
    ASSERT_EQ(chdir(dir_.file("d").c_str()), 0);
    EXPECT_EQ(names({}), (Lines{".", "./B.C", "./a.c", "./empty", "./nul", "./sub", "./sub/big", "./sub/x.c"}));
    // Back to the top, because the searches below name d relative to it.
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);

    EXPECT_EQ(names({"d", "-name", "*.c"}), (Lines{"d/a.c", "d/sub/x.c"}));
    EXPECT_EQ(names({"d", "-iname", "*.C"}), (Lines{"d/B.C", "d/a.c", "d/sub/x.c"}));
    // B.C is left out: the letter C in the pattern matches either case, but [[:lower:]] still asks
    // for a lower-case byte, and B is none.
    EXPECT_EQ(names({"d", "-iname", "[[:lower:]].C"}), (Lines{"d/a.c", "d/sub/x.c"}))
        << "class names stay known with case folded";
    EXPECT_EQ(names({"d/sub/", "-name", "sub"}), (Lines{"d/sub/"})) << "the name before trailing slashes";
    EXPECT_EQ(names({"d", "-path", "d/s*/*.c"}), (Lines{"d/sub/x.c"}));
    EXPECT_EQ(names({"d", "-ipath", "D/S*"}), (Lines{"d/sub", "d/sub/big", "d/sub/x.c"}));
    EXPECT_EQ(names({"d", "-regex", "d/s.*c"}), (Lines{"d/sub/x.c"}));
    EXPECT_EQ(names({"d", "-regex", "s.*c"}), (Lines{})) << "the whole name";
    EXPECT_EQ(names({"d", "-maxdepth", "1"}), (Lines{"d", "d/B.C", "d/a.c", "d/empty", "d/nul", "d/sub"}));
    EXPECT_EQ(names({"d", "-mindepth", "2"}), (Lines{"d/sub/big", "d/sub/x.c"}));
    EXPECT_EQ(names({"d", "-maxdepth", "0"}), (Lines{"d"}));
}

// The default print applies to the whole expression, so both sides of -o are listed without
// parentheses. With an explicit -print the parentheses are needed, as the implied "and" binds
// tighter than -o and would tie -print to the second name alone.
TEST_F(Find, OperatorsAndGroups)
{
    EXPECT_EQ(names({"d", "-name", "a.c", "-o", "-name", "big"}), (Lines{"d/a.c", "d/sub/big"}));
    EXPECT_EQ(names({"d", "(", "-name", "a.c", "-o", "-name", "big", ")", "-print"}), (Lines{"d/a.c", "d/sub/big"}));
    EXPECT_EQ(names({"d", "!", "-name", "*.c", "-a", "!", "-name", "*.C"}),
              (Lines{"d", "d/empty", "d/nul", "d/sub", "d/sub/big"}));
    EXPECT_EQ(names({"d", "-path", "*sub*", "!", "(", "-name", "sub", "-o", "-name", "x.c", ")"}),
              (Lines{"d/sub/big"}));
    EXPECT_EQ(names({"d", "-name", "nothing", "-o"}), (Lines{})) << "an empty group ends the list";
    // Two lines show that the default print is off once -print is given; with it there would be
    // three.
    AppletResult r = find({"d", "-name", "a.c", "-print", "-print"});
    EXPECT_EQ(r.out, "d/a.c\nd/a.c\n") << "-print in place of the default";
}

TEST_F(Find, SizesTimesLinksAndReferences)
{
    // Without a suffix the unit is 512 bytes, so +2 means more than 1024. Directories can be
    // larger than that, and -links 1 is there to keep them out.
    EXPECT_EQ(names({"d", "-links", "1", "-size", "+2"}), (Lines{"d/sub/big"})) << "more than 1024 bytes";
    EXPECT_EQ(names({"d", "-size", "100c"}), (Lines{"d/sub/x.c"}));
    // The comparison is in bytes, not in units rounded up: 6 and 100 are both below 1024, so -1k
    // selects them.
    EXPECT_EQ(names({"d", "-size", "-1k", "-name", "*.c"}), (Lines{"d/a.c", "d/sub/x.c"}));
    EXPECT_EQ(names({"d", "-size", "6c"}), (Lines{"d/B.C", "d/a.c"}));

    // The extra 600 seconds keep a.c safely past three full days. Its age counts as 3 whole days,
    // so both "3" and "+2" select it.
    age("d/a.c", 3 * 86400 + 600);
    age("d/B.C", 30 * 60);
    age("d/sub/big", 5 * 60);
    EXPECT_EQ(names({"d", "-name", "*.?", "-mtime", "-1"}), (Lines{"d/B.C", "d/sub/x.c"}));
    EXPECT_EQ(names({"d", "-mtime", "3"}), (Lines{"d/a.c"}));
    EXPECT_EQ(names({"d", "-mtime", "+2"}), (Lines{"d/a.c"}));
    // Both tests must hold: B.C at 30 minutes lies between 10 and 100, big at 5 minutes is too
    // recent and a.c is days old.
    EXPECT_EQ(names({"d", "-mmin", "+10", "-mmin", "-100"}), (Lines{"d/B.C"}));
    EXPECT_EQ(names({"d", "-newer", "d/B.C", "-name", "b*"}), (Lines{"d/sub/big"}));

    ASSERT_EQ(link(dir_.file("d/sub/x.c").c_str(), dir_.file("d/x2").c_str()), 0);
    EXPECT_EQ(names({"d", "-samefile", "d/x2"}), (Lines{"d/sub/x.c", "d/x2"}));
    // The hard link gives x.c and x2 a link count of 2. Directories usually have more than one
    // link as well, so they are excluded by name.
    EXPECT_EQ(names({"d", "-links", "+1", "!", "-name", "nul", "!", "-name", "sub", "!", "-name", "d"}),
              (Lines{"d/sub/x.c", "d/x2"}));
    EXPECT_EQ(names({"d", "-empty"}), (Lines{"d/empty", "d/nul"}));
}

// A missing argument is noticed before the word itself is refused: "-type f" is unrecognized,
// while a bare "-type" requires an argument. The whole expression is checked before the walk, so
// nothing is printed even for d itself.
TEST_F(Find, RefusedWordsAndBadExpressions)
{
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"d", "-type", "f"}, "find: unrecognized: -type\n"},
        {{"d", "-regex", "a", "-bogus"}, "find: unrecognized: -bogus\n"},  // the expression compiled goes too
        {{"d", "-exec", "ls", ";"}, "find: unrecognized: -exec\n"},
        {{"d", "-prune"}, "find: unrecognized: -prune\n"},
        {{"d", "-print0"}, "find: unrecognized: -print0\n"},
        {{"d", "-name", "a", ")"}, "find: unrecognized: )\n"},
        {{"d", "-type"}, "find: -type requires an argument\n"},
        {{"d", "-name"}, "find: -name requires an argument\n"},
        {{"d", "(", "-name", "a"}, "find: unpaired '('\n"},
        {{"d", "-regex", "a\\{"}, ""},
        {{"d", "-size", "10x"}, "find: invalid number '10x'\n"},
        {{"d", "-newer", "missing"}, "find: can't stat 'missing': "s + strerror(ENOENT) + "\n"},
    };
    for (const Case &c : cases) {
        AppletResult r = find(c.args);
        EXPECT_EQ(r.status, 1) << c.args[1];
        EXPECT_EQ(r.out, "") << c.args[1] << ": the walk never starts";
        // An empty err marks the bad expression row, where just the start of the message is
        // compared and the reason after it is left open.
        if (!c.err.empty())
            EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
        else
            EXPECT_EQ(r.err.rfind("find: bad regex 'a\\{': ", 0), 0u) << r.err;
    }
}

TEST_F(Find, LinksMissingPathsAndDeletion)
{
    file("other/inside");
    // The target is read relative to the directory that holds the link, so "../other" from d leads
    // to other beside it.
    ASSERT_EQ(symlink("../other", dir_.file("d/link").c_str()), 0);
    EXPECT_EQ(names({"d", "-name", "inside"}), (Lines{}));
    EXPECT_EQ(names({"-L", "d", "-name", "inside"}), (Lines{"d/link/inside"}));
    EXPECT_EQ(names({"d", "-follow", "-name", "inside"}), (Lines{"d/link/inside"}));
    ASSERT_EQ(symlink("d", dir_.file("top").c_str()), 0);
    // -H follows a link given as an operand; without it top is looked at as a link and not
    // entered.
    EXPECT_EQ(names({"-H", "top", "-name", "a.c"}), (Lines{"top/a.c"}));
    EXPECT_EQ(names({"top", "-name", "a.c"}), (Lines{}));

    AppletResult r = find({"missing", "d", "-name", "a.c"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "d/a.c\n");
    EXPECT_EQ(r.err, "find: missing: "s + strerror(ENOENT) + "\n");

    // A directory can be removed only when it is empty, so the contents must go before d. The link
    // in d is removed as a link, which is why other/inside survives, and -delete turns off the
    // default print.
    r = find({"d", "-delete"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(exists("d"));
    EXPECT_TRUE(exists("other/inside"));
}

}  // namespace
