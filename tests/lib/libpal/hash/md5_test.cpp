/*
 * Checks MD5 over memory, over pieces and over files. The one-shot digest is tied to the RFC
 * vectors first and then serves as the reference for the other routes. A streaming context goes
 * through init, updates and final; between updates its state can be saved as text and loaded into
 * another context, which then carries on from the same byte.
 */
#include "libpal/hash/md5.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libpal/string/str_hex.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

// RFC 1321, appendix A.5.
struct Vector {
    const char *text;
    const char *hex;
} const k_rfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

std::string hex(const uint8_t *d, size_t n)
{
    // Room for 64 bytes as hex and a terminator; the digests here use 33 characters of it.
    char out[2 * 64 + 1];
    mem_to_hex(d, n, out, sizeof out);
    return out;
}

std::vector<uint8_t> pattern(size_t n)
{
    std::vector<uint8_t> v(n);
    // The product alone repeats after 256 bytes. Adding i >> 9 raises the values by one for each
    // further 512 bytes, so neighbouring stretches of a large file differ and a block read twice
    // can show up.
    for (size_t i = 0; i < n; i++)
        v[i] = (uint8_t)(i * 131 + (i >> 9));
    return v;
}

std::string digest_hex(const std::vector<uint8_t> &data)
{
    uint8_t out[16];
    md5_digest(data.data(), data.size(), out);
    return hex(out, 16);
}

}  // namespace

TEST(Md5, DigestsMatchTheRfc1321Suite)
{
    for (const Vector &v : k_rfc1321) {
        SCOPED_TRACE(v.text);
        uint8_t out[16];
        md5_digest(v.text, strlen(v.text), out);
        EXPECT_EQ(hex(out, 16), v.hex);
        char text_hex[MD5_HEX_SIZE];
        EXPECT_EQ(md5_hex(v.text, text_hex), text_hex);
        EXPECT_STREQ(text_hex, *v.text ? v.hex : "");  // empty text: empty out
    }
}

TEST(Md5, PiecesOfAnySplitGiveTheOneShotDigest)
{
    std::vector<uint8_t> data = pattern(300);
    std::string want = digest_hex(data);
    // The steps lie around the 64-byte block: 63 leaves it one byte short, 64 fills it exactly, 65
    // spills one byte into the next, and 200 brings several blocks in one call.
    for (size_t step : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 200u}) {
        SCOPED_TRACE(step);
        md5_ctx ctx;
        md5_init(&ctx);
        for (size_t pos = 0; pos < data.size(); pos += step)
            md5_update(&ctx, data.data() + pos, std::min(step, data.size() - pos));
        uint8_t out[16];
        md5_final(&ctx, out);
        EXPECT_EQ(hex(out, 16), want);
        md5_ctx zero{};
        EXPECT_EQ(memcmp(&ctx, &zero, sizeof ctx), 0);  // final clears the context
    }
}

TEST(Md5, SavedStateContinuesWhereItStood)
{
    std::vector<uint8_t> data = pattern(150);
    md5_ctx ctx;
    md5_init(&ctx);
    char text[1024];
    ASSERT_EQ(md5_ctx_save(&ctx, text, sizeof text), 0);
    // A search from position 0 matches only at the start, so this is a prefix test: the four
    // initial chaining words come first in the text.
    EXPECT_EQ(std::string(text).rfind("67452301,efcdab89,98badcfe,10325476,0,0,0,0,", 0), 0u) << text;

    // 100 bytes are one 64-byte block and 36 left over, so the saved text must carry a partly
    // filled block as well as the chaining words.
    md5_update(&ctx, data.data(), 100);
    ASSERT_EQ(md5_ctx_save(&ctx, text, sizeof text), 0);
    EXPECT_NE(text[strlen(text) - 1], ',');
    md5_ctx fresh;
    md5_init(&fresh);
    ASSERT_EQ(md5_ctx_load(&fresh, text), 0);
    EXPECT_EQ(memcmp(&fresh, &ctx, sizeof ctx), 0);
    md5_update(&fresh, data.data() + 100, 50);
    uint8_t out[16];
    md5_final(&fresh, out);
    EXPECT_EQ(hex(out, 16), digest_hex(data));
}

TEST(Md5, LoadNeedsExactlySeventyFieldsAndLeavesTheContextOtherwise)
{
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, "abc", 3);
    char saved[1024];
    ASSERT_EQ(md5_ctx_save(&ctx, saved, sizeof saved), 0);
    std::string seventy = saved;
    // Cutting at the last comma drops exactly one field, which gives the nearest count below;
    // appending ",0" gives the nearest one above.
    std::string sixty_nine = seventy.substr(0, seventy.rfind(','));
    const std::string cases[] = {sixty_nine, seventy + ",0", "", "1,2,3"};
    md5_ctx other;
    md5_init(&other);
    md5_ctx before = other;
    for (const std::string &c : cases) {
        EXPECT_EQ(md5_ctx_load(&other, c.c_str()), -1) << c;
        EXPECT_EQ(memcmp(&other, &before, sizeof other), 0);
    }
}

TEST(Md5, SaveIntoTooSmallBufferFailsWithEmptyText)
{
    md5_ctx ctx;
    md5_init(&ctx);
    // Seventy fields need at least 70 digits and 69 commas, so 40 bytes run out part way; what was
    // already written must then be cleared.
    char text[40] = "old";
    LogCapture cap;
    EXPECT_EQ(md5_ctx_save(&ctx, text, sizeof text), -1);
    EXPECT_STREQ(text, "");
    EXPECT_FALSE(cap.lines().empty());
}

TEST(Md5, FileDigestsReadToTheEnd)
{
    TempDir dir;
    constexpr size_t block = 2 * 1024 * 1024;
    struct Case {
        const char *name;
        // The sizes cover no data, less than a block, an end exactly on the 2 MiB boundary, and
        // one byte past it.
        size_t size;
    } cases[] = {{"empty", 0}, {"small", 3}, {"one block", block}, {"block and a bit", block + 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> data = pattern(c.size);
        std::string path = dir.file(c.name);
        write_file(path, data);
        uint8_t out[16];
        ASSERT_EQ(md5_file(path.c_str(), out), 0);
        EXPECT_EQ(hex(out, 16), digest_hex(data));
        char text[MD5_HEX_SIZE];
        ASSERT_EQ(md5_file_hex(path.c_str(), text), 0);
        EXPECT_EQ(text, digest_hex(data));
    }
}

TEST(Md5, FileThatCannotBeOpenedOrReadFails)
{
    TempDir dir;
    for (const std::string &path : {dir.file("missing"), dir.file("")}) {
        SCOPED_TRACE(path);
        uint8_t out[16];
        EXPECT_EQ(md5_file(path.c_str(), out), -1);
        // The old content shows that a failure empties the text and does not leave a former digest
        // to be taken for this file's.
        char text[MD5_HEX_SIZE] = "stale";
        EXPECT_EQ(md5_file_hex(path.c_str(), text), -1);
        EXPECT_STREQ(text, "");
    }
}
