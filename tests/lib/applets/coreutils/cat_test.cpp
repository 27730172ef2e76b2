/*
 * Runs the cat applet on small files and a fed standard input, and checks the joined output, the
 * messages and the status.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

using namespace std::string_literals;

#include "applets/coreutils/coreutils.h"
#include "lib/applets/applet_cmd.h"

namespace {

using Cat = AppletCmd;

TEST_F(Cat, JoinsFilesAndStandardInputInOrder)
{
    file("a", "first\n");
    file("b", "last");
    // With no operands the applet reads standard input; below, "-" puts it between two files.
    EXPECT_EQ(run(cat_main, "cat", {}, "only input").out, "only input");
    AppletResult r = run(cat_main, "cat", {"a", "-", "b"}, "middle\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "first\nmiddle\nlast");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(run(cat_main, "cat", {"-u", "b"}).out, "last");
    r = run(cat_main, "cat", {"/dev/null", "b"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "last") << "the null device is at its end at once";
}

TEST_F(Cat, BytesPassUnchanged)
{
    std::string bytes;
    for (int i = 0; i < 256; i++)
        bytes += char(i);
    // The s suffix keeps both NULs; a plain literal would end at the first.
    bytes += "\r\n\0\0tail"s;
    file("bin", bytes);
    EXPECT_EQ(run(cat_main, "cat", {"bin"}).out, bytes);
    EXPECT_EQ(run(cat_main, "cat", {}, bytes).out, bytes);
}

TEST_F(Cat, AMissingFileIsReportedAndTheOthersStillCopied)
{
    file("a", "A");
    file("b", "B");
    AppletResult r = run(cat_main, "cat", {"a", "missing", "b"});
    // The failure sets the status, yet "b" after it is still copied.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "AB");
    EXPECT_EQ(r.err, "cat: can't open 'missing': "s + strerror(ENOENT) + "\n");
    EXPECT_EQ(run(cat_main, "cat", {"-x"}).status, 1) << "a bad option shows the usage";
}

}  // namespace
