/*
 * Checks functions that walk a block of NUL-ended strings closed by an empty one: splitting it
 * into pointers, finding its end and copying it. The blocks contain NULs, so they are compared by
 * size and bytes, not as plain strings.
 */
#include "libpal/string/str_zz.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "libpal/env/malloc.h"
#include "support/log_capture.h"

TEST(StrZz, SplitStoresPartsAndTheBlockSize)
{
    const char zz[] = "a\0bc\0\0";
    const char *parts[3] = {};
    size_t size = 0;
    LogCapture cap;
    ASSERT_EQ(str_split_zz(zz, parts, 3, &size), 2);
    EXPECT_STREQ(parts[0], "a");
    EXPECT_STREQ(parts[1], "bc");
    EXPECT_EQ(parts[2], nullptr);
    // Counts the closing NUL: 2 bytes for "a", 3 for "bc" and 1 for the end.
    EXPECT_EQ(size, 6u);

    size = 0;
    // Without an array the parts are just counted. A maximum equal to the number of parts is
    // enough.
    EXPECT_EQ(str_split_zz(zz, nullptr, 2, &size), 2);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(str_split_zz("\0", parts, 3, &size), 0);
    EXPECT_EQ(size, 1u);
    EXPECT_TRUE(cap.lines().empty()) << cap.text();
}

TEST(StrZz, SplitRefusesMorePartsThanTheMaximum)
{
    const char zz[] = "a\0bc\0\0";
    const char *parts[1] = {};
    // The value 99 would reveal a write to the size on the failing path.
    size_t size = 99;
    LogCapture cap;
    EXPECT_EQ(str_split_zz(zz, parts, 1, &size), -1);
    EXPECT_EQ(size, 99u);
    ASSERT_EQ(cap.lines().size(), 2u) << cap.text();
    EXPECT_EQ(cap.lines()[0].level, LOG2_ERR);
    EXPECT_EQ(cap.lines()[0].tag, "pal");
    EXPECT_EQ(cap.lines()[0].text, "[a] error: more '0' sep, max_sep=1\n");
}

TEST(StrZz, SplitOfNoneEndsTheProcess)
{
    EXPECT_EXIT(str_split_zz(nullptr, nullptr, 1, nullptr), testing::ExitedWithCode(254), "str!=NULL");
}

TEST(StrZz, EndFindsTheFirstDoubleNulWithinTheLimit)
{
    struct Case {
        std::string block;
        size_t limit;
        int want;
    };
    // The result is the offset of the first NUL of the pair, and limit 0 means unlimited. In
    // "ab\0c\0\0" the pair is at 4 and 5, so a limit of 6 finds it and 5 does not.
    const Case cases[] = {
        {std::string("a\0\0", 3), 0, 1},
        {std::string("\0\0", 2), 0, 0},
        {std::string("ab\0c\0\0", 6), 0, 4},
        {std::string("ab\0c\0\0", 6), 6, 4},
        {std::string("ab\0c\0\0", 6), 5, -1},
        {std::string("abc\0", 4), 4, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(str_zz_end(c.block.data(), c.limit), c.want) << c.block.size() << " limit " << c.limit;
}

TEST(StrZz, DupCopiesTheWholeBlock)
{
    const char zz[] = "a\0bc\0\0";
    // The number is the most parts accepted, not a byte count: 4 admits this block of two, while 1
    // below gives null.
    char *copy = str_zz_dup(zz, 4);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(memcmp(copy, zz, 6), 0);
    os_free(copy);

    LogCapture cap;
    EXPECT_EQ(str_zz_dup(zz, 1), nullptr);
    EXPECT_EQ(str_zz_dup(nullptr, 4), nullptr);
}
