/*
 * Checks GUIDs made as 16 raw bytes and as braced text: the byte order of the text, that two made
 * in a row differ, and that a wrong buffer size ends the process with code 254.
 */
#include "libpal/hash/guid.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "libpal/hash/rand.h"

TEST(Guid, TextReadsTheWordsInHostOrder)
{
    uint8_t bytes[16];
    for (int i = 0; i < 16; i++)
        bytes[i] = (uint8_t)i;
    char out[PL_GUID_MAX_STR];
    EXPECT_EQ(guid_fmt_str(bytes, out, sizeof out), out);
    // The bytes are read as one 32-bit word and then 16-bit ones, low byte first here: 00 01 02 03
    // prints as 03020100, and 04 05 as 0504.
    EXPECT_STREQ(out, "{03020100-0504-0706-0908-0B0A0D0C0F0E}");
}

TEST(Guid, GuidsMadeInOneSecondDiffer)
{
    uint8_t a[16], b[16];
    guid_get_buf(a, sizeof a);
    guid_get_buf(b, sizeof b);
    EXPECT_NE(memcmp(a, b, 16), 0);
    char ta[PL_GUID_MAX_STR], tb[PL_GUID_MAX_STR];
    EXPECT_STRNE(guid_new_str(ta, sizeof ta), guid_new_str(tb, sizeof tb));
}

TEST(Guid, NewTextHasTheBracedUpperCaseForm)
{
    char out[64];
    EXPECT_EQ(guid_new_str(out, sizeof out), out);
    EXPECT_TRUE(std::regex_match(out, std::regex(R"(\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\})"))) << out;
}

TEST(GuidDeathTest, WrongSizesEndTheProcess)
{
    uint8_t bytes[16] = {0};
    char out[PL_GUID_MAX_STR];
    EXPECT_EXIT(guid_get_buf(bytes, 15), testing::ExitedWithCode(254), "");
    EXPECT_EXIT(guid_fmt_str(bytes, out, PL_GUID_MAX_STR - 1), testing::ExitedWithCode(254), "");
}
