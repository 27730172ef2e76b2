/*
 * Checks AES key setup and the single-block calls against published examples for 128-, 192- and
 * 256-bit keys. A key call fills a context for one direction, and that context then goes to the
 * matching block call, so each case keeps separate contexts for enciphering and deciphering.
 * Schedules that should agree are compared as raw memory, which is why the contexts start zeroed.
 * The second test covers refused key lengths and a schedule that was never set.
 */
#include "libcrypt/aes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> hex(const std::string &text)
{
    std::vector<uint8_t> out;
    // Two digits make one byte; an odd last digit is dropped.
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace

// FIPS-197 Appendix C.
TEST(Aes, PublishedExamplesEncipherAndDecipher)
{
    struct Case {
        const char *key;
        const char *cipher;
    } cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
    };
    const std::vector<uint8_t> plain = hex("00112233445566778899aabbccddeeff");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        std::vector<uint8_t> key = hex(c.key);
        int bits = static_cast<int>(key.size() * 8);
        aes_ctx enc{}, dec{}, enc_bits{};
        // The length may be given in bytes or in bits: 16 and 128 must give the same schedule, as
        // the memcmp below checks.
        ASSERT_EQ(aes_encrypt_key(key.data(), static_cast<int>(key.size()), &enc), 0);
        ASSERT_EQ(aes_encrypt_key(key.data(), bits, &enc_bits), 0);
        ASSERT_EQ(aes_decrypt_key(key.data(), bits, &dec), 0);
        // inf[0] is 16 times the round count: a 16-byte key gives 16 * (4 + 6) = 160, a 32-byte
        // key 16 * (8 + 6) = 224.
        EXPECT_EQ(enc.inf[0], 16 * (key.size() / 4 + 6));
        EXPECT_EQ(memcmp(&enc, &enc_bits, sizeof enc), 0);
        uint8_t out[16], back[16];
        ASSERT_EQ(aes_encrypt(plain.data(), out, &enc), 0);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 16), hex(c.cipher));
        ASSERT_EQ(aes_decrypt(out, back, &dec), 0);
        EXPECT_EQ(std::vector<uint8_t>(back, back + 16), plain);
        // in place
        memcpy(back, plain.data(), 16);
        aes_encrypt(back, back, &enc);
        EXPECT_EQ(memcmp(back, out, 16), 0);
    }
    // the named forms give the same schedules
    std::vector<uint8_t> key = hex(cases[2].key);
    aes_ctx a{}, b{};
    aes_encrypt_key256(key.data(), &a);
    aes_encrypt_key(key.data(), 32, &b);
    EXPECT_EQ(memcmp(&a, &b, sizeof a), 0);
    // a and b are reused without clearing, but both went through the same key sizes, so bytes left
    // from the longer schedule match too.
    aes_decrypt_key128(key.data(), &a);
    aes_decrypt_key(key.data(), 16, &b);
    EXPECT_EQ(memcmp(&a, &b, sizeof a), 0);
    aes_encrypt_key192(key.data(), &a);
    aes_encrypt_key(key.data(), 24, &b);
    EXPECT_EQ(memcmp(&a, &b, sizeof a), 0);
}

TEST(Aes, BadKeyLengthAndBadScheduleAreRefusedUntouched)
{
    uint8_t key[32] = {1};
    aes_ctx cx;
    memset(&cx, 0x5a, sizeof cx);
    aes_ctx before = cx;
    EXPECT_EQ(aes_encrypt_key(key, 20, &cx), 1);
    EXPECT_EQ(aes_decrypt_key(key, 0, &cx), 1);
    EXPECT_EQ(memcmp(&cx, &before, sizeof cx), 0);

    aes_ctx zero{};
    uint8_t in[16] = {}, out[16];
    memset(out, 0x77, sizeof out);
    EXPECT_EQ(aes_encrypt(in, out, &zero), 1);
    EXPECT_EQ(aes_decrypt(in, out, &zero), 1);
    for (uint8_t b : out) EXPECT_EQ(b, 0x77);
}
