#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "applets/coreutils/coreutils.h"
#include "lib/applets/applet_cmd.h"

using namespace std::string_literals;

namespace {

class Mv : public AppletCmd {
protected:
    AppletResult mv(std::vector<std::string> args, const std::string &input = "")
    {
        return run(mv_main, "mv", std::move(args), input);
    }
};

TEST_F(Mv, RenamesAndMovesIntoDirectories)
{
    file("a", "A");
    file("b", "B");
    dir("d");
    AppletResult r = mv({"-v", "a", "x"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "'a' -> 'x'\n");
    EXPECT_EQ(read("x"), "A");
    EXPECT_FALSE(exists("a"));

    EXPECT_EQ(mv({"x", "b", "d"}).status, 0);
    EXPECT_EQ(read("d/x"), "A");
    EXPECT_EQ(read("d/b"), "B");

    file("c", "C");
    EXPECT_EQ(mv({"-t", "d", "c"}).status, 0);
    EXPECT_EQ(read("d/c"), "C");

    file("e", "E");
    r = mv({"-T", "e", "d"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "mv: 'd' is a directory\n");
    EXPECT_EQ(read("e"), "E");

    dir("empty");
    dir("full");
    file("full/f", "F");
    EXPECT_EQ(mv({"-T", "full", "empty"}).status, 0) << "a directory replaces an empty one";
    EXPECT_EQ(read("empty/f"), "F");

    r = mv({"missing", "d"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "mv: can't rename 'missing': "s + strerror(ENOENT) + "\n");
    EXPECT_EQ(mv({"e"}).status, 1) << "usage";
    EXPECT_EQ(mv({"-t", "d", "-T", "e"}).status, 1) << "usage";
}

TEST_F(Mv, ExistingTargetsKeptOrReplacedAsAsked)
{
    file("a", "A");
    file("b", "B");
    AppletResult r = mv({"-n", "-v", "a", "b"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "'a' -> 'b'\n") << "the line comes for a skipped source too";
    EXPECT_EQ(read("b"), "B");
    EXPECT_EQ(read("a"), "A");

    r = mv({"-i", "a", "b"}, "n\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "mv: overwrite 'b'? ");
    EXPECT_EQ(read("b"), "B");

    r = mv({"-i", "a", "b"}, "yes\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read("b"), "A");
    EXPECT_FALSE(exists("a"));

    file("c", "C");
    EXPECT_EQ(mv({"-i", "-f", "c", "b"}, "").status, 0) << "-f after -i asks nothing";
    EXPECT_EQ(read("b"), "C");
}

}  // namespace
