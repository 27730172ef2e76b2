/*
 * Checks the text form of 32-bit state words: saving writes them as comma-separated hex, and
 * loading takes the text back only when the field count fits.
 */
#include "libpal/hash/hash_state.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

TEST(HashState, FieldsAreBareHexSeparatedByCommas)
{
    const uint32_t fields[] = {0x10325476, 0, 0xff, 0x7};
    char out[64];
    ASSERT_EQ(hash_state_save(fields, 4, out, sizeof out), 0);
    EXPECT_STREQ(out, "10325476,0,ff,7");

    uint32_t back[4] = {};
    ASSERT_EQ(hash_state_load(out, back, 4, 2), 0);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(back[i], fields[i]);
}

TEST(HashState, SaveThatDoesNotFitLeavesAnEmptyText)
{
    const uint32_t fields[] = {0x12345678, 0x9abcdef0};
    char out[12] = "old";
    LogCapture cap;
    // Two fields need 8 + 1 + 8 characters and a terminator, 18 bytes against the 12 here.
    EXPECT_EQ(hash_state_save(fields, 2, out, sizeof out), -1);
    EXPECT_STREQ(out, "");
    EXPECT_TRUE(cap.contains("need_size=")) << cap.text();
}

TEST(HashState, LoadRefusesAnotherFieldCount)
{
    uint32_t fields[3] = {1, 2, 3};
    for (const char *text : {"", "a,b", "a,b,c,d", "a,,b,"}) {
        EXPECT_EQ(hash_state_load(text, fields, 3, 1), -1) << text;
        // A refused text must not leave a half-loaded array.
        EXPECT_EQ(fields[0], 1u);
    }
}
