/*
 * Checks SM3 over whole buffers, pieces and a saved state. The one-shot digest is tied to known
 * examples and is then the reference for the streaming route of init, updates and final. Saving
 * turns a running context into text, and loading that text lets another context go on.
 */
#include "libpal/hash/sm3.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libpal/string/str_hex.h"

namespace {

std::string hex(const uint8_t *d, size_t n)
{
    char out[2 * 32 + 1];
    mem_to_hex(d, n, out, sizeof out);
    return out;
}

std::string digest_hex(const void *data, size_t n)
{
    uint8_t out[32];
    sm3_digest(data, n, out);
    return hex(out, 32);
}

std::vector<uint8_t> pattern(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = (uint8_t)(i * 131 + (i >> 9));
    return v;
}

}  // namespace

TEST(Sm3, DigestsMatchTheStandardExamples)
{
    std::string abcd16;
    for (int i = 0; i < 16; i++)
        abcd16 += "abcd";
    struct Case {
        std::string text;
        const char *hex;
    } cases[] = {
        {"abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
        {abcd16, "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"},
        {"", "1ab21d8355cfa17f8e61194831e81a8f22bec8c728fefb747ed035eb5082aa2b"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(digest_hex(c.text.data(), c.text.size()), c.hex) << c.text;
}

TEST(Sm3, PiecesOfAnySplitGiveTheOneShotDigest)
{
    std::vector<uint8_t> data = pattern(300);
    std::string want = digest_hex(data.data(), data.size());
    for (size_t step : {1u, 7u, 55u, 56u, 64u, 65u, 300u}) {
        SCOPED_TRACE(step);
        sm3_ctx ctx;
        sm3_init(&ctx);
        // A null pointer with length 0 must change nothing, so this extra call may not alter the
        // digest.
        sm3_update(&ctx, nullptr, 0);
        for (size_t pos = 0; pos < data.size(); pos += step)
            sm3_update(&ctx, data.data() + pos, std::min(step, data.size() - pos));
        uint8_t out[32];
        sm3_final(&ctx, out);
        EXPECT_EQ(hex(out, 32), want);
        sm3_ctx zero{};
        EXPECT_EQ(memcmp(&ctx, &zero, sizeof ctx), 0);
    }
}

TEST(Sm3, SavedStateContinuesWhereItStood)
{
    std::vector<uint8_t> data = pattern(200);
    sm3_ctx ctx;
    sm3_init(&ctx);
    sm3_update(&ctx, data.data(), 70);
    char text[1024];
    ASSERT_EQ(sm3_ctx_save(&ctx, text, sizeof text), 0);
    // The byte count leads the text in hex, 70 being 0x46. The chaining words lead in the MD5
    // form, so the two are not interchangeable.
    EXPECT_EQ(std::string(text).rfind("46,0,", 0), 0u) << text;

    sm3_ctx fresh;
    sm3_init(&fresh);
    ASSERT_EQ(sm3_ctx_load(&fresh, text), 0);
    EXPECT_EQ(memcmp(&fresh, &ctx, sizeof ctx), 0);
    sm3_update(&fresh, data.data() + 70, 130);
    uint8_t out[32];
    sm3_final(&fresh, out);
    EXPECT_EQ(hex(out, 32), digest_hex(data.data(), data.size()));

    std::string all = text;
    const std::string bad[] = {all.substr(0, all.rfind(',')), all + ",1"};
    // The copy is taken after final, and the refused texts hold one field fewer and one more than
    // a saved state.
    sm3_ctx before = fresh;
    for (const std::string &b : bad) {
        EXPECT_EQ(sm3_ctx_load(&fresh, b.c_str()), -1);
        EXPECT_EQ(memcmp(&fresh, &before, sizeof fresh), 0);
    }
}
