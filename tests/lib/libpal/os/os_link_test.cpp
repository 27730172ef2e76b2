/*
 * Reads symbolic links in a temporary directory, once as stored and once as an absolute path. The
 * main concern is the buffer: the plain form cuts a long target and reports the shorter length,
 * while the absolute form fails when the result does not fit.
 */
#include "libpal/os/os_link.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/temp_dir.h"

namespace {

class OsLink : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mkdir(dir_.file("d").c_str(), 0755), 0);
    }
    void link_to(const char *target, const char *name) const
    {
        ASSERT_EQ(symlink(target, dir_.file(name).c_str()), 0) << name;
    }

    TempDir dir_;
};

TEST_F(OsLink, ReadsAtMostSizeMinusOneBytesAndTerminates)
{
    // Seven characters, so eight bytes are the smallest buffer that holds the whole target.
    link_to("abcdefg", "l7");
    struct Case {
        size_t size;
        int want_len;
        const char *want;
    };
    const Case cases[] = {
        {8, 7, "abcdefg"},  // fits exactly with its NUL
        {40, 7, "abcdefg"},
        {5, 4, "abcd"},     // cut at size - 1
        {1, -1, ""},        // no room for a byte: refused, left empty
    };
    for (const Case &c : cases) {
        // Larger than the biggest size passed, 40, so that the byte just past the stated size can
        // be checked. The 'Z' filling shows any write there.
        char buf[48];
        memset(buf, 'Z', sizeof buf);
        EXPECT_EQ(os_readlink(dir_.file("l7").c_str(), buf, c.size), c.want_len) << c.size;
        EXPECT_STREQ(buf, c.want) << c.size;
        EXPECT_EQ(buf[c.size], 'Z') << "wrote past size " << c.size;
    }
}

TEST_F(OsLink, ReadlinkOfNoLinkFails)
{
    char buf[32] = "keep";
    EXPECT_EQ(os_readlink(dir_.file("d").c_str(), buf, sizeof buf), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(os_readlink(dir_.file("missing").c_str(), buf, sizeof buf), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(os_readlink(dir_.file("d").c_str(), buf, 0), -1);
}

TEST_F(OsLink, AbsoluteFormJoinsRelativeTargetsToTheLinkDirectory)
{
    link_to("../x", "d/rel");
    link_to("/x", "d/abs");
    char buf[4096];
    ASSERT_EQ(os_readlink_abs(dir_.file("d/rel").c_str(), buf, sizeof buf), 0);
    // The target is appended to the link's directory as it is, with ".." left in. Success is 0
    // here, not a length.
    EXPECT_EQ(std::string(buf), dir_.file("d/../x"));
    ASSERT_EQ(os_readlink_abs(dir_.file("d/abs").c_str(), buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "/x");
}

TEST_F(OsLink, AbsoluteFormFailsWhenTheResultDoesNotFit)
{
    link_to("/a/long/target", "abs");
    // "target" alone would fit in eight bytes; it is the directory put before it that makes this
    // case fail.
    link_to("target", "rel");
    char buf[8];
    EXPECT_EQ(os_readlink_abs(dir_.file("abs").c_str(), buf, sizeof buf), -1);
    EXPECT_EQ(os_readlink_abs(dir_.file("rel").c_str(), buf, sizeof buf), -1);
    EXPECT_EQ(os_readlink_abs(dir_.file("d").c_str(), buf, sizeof buf), -1);
}

}  // namespace
