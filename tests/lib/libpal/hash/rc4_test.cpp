/*
 * Checks the RC4 cipher against published texts and keystream, then how a context behaves over
 * several calls. Setup builds the permutation from the key, and each crypt call changes it further
 * while starting its indices afresh. The output therefore depends on where the data is split, and
 * both sides must use the same call lengths.
 */
#include "libpal/hash/rc4.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::string hex(const uint8_t *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// A new context for each call makes the result depend on key and input alone, so it can serve as
// the reference for the other tests.
std::vector<uint8_t> crypt_once(const std::string &key, const std::vector<uint8_t> &in)
{
    rc4_ctx ctx;
    rc4_setup(&ctx, key.data(), (uint32_t)key.size());
    std::vector<uint8_t> out(in.size());
    rc4_crypt(&ctx, in.data(), out.data(), in.size());
    return out;
}

std::vector<uint8_t> bytes(const char *text) { return std::vector<uint8_t>(text, text + strlen(text)); }

}  // namespace

TEST(Rc4, OneCallGivesPublishedCipherText)
{
    struct Case {
        std::string key;
        const char *plain;
        const char *want;
    } cases[] = {
        {"Key", "Plaintext", "bbf316e8d940af0ad3"},
        {"Wiki", "pedia", "1021bf0420"},
        {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> out = crypt_once(c.key, bytes(c.plain));
        EXPECT_EQ(hex(out.data(), out.size()), c.want) << c.key;
    }
}

// The input is 32 zero bytes; XOR with zero leaves the keystream itself as output. The key's
// length is passed explicitly to the string.
TEST(Rc4, OneCallOver32BytesIsPublishedKeystream)
{
    // 40-bit key 0102030405, keystream bytes 0..31.
    std::vector<uint8_t> out = crypt_once(std::string("\x01\x02\x03\x04\x05", 5), std::vector<uint8_t>(32));
    EXPECT_EQ(hex(out.data(), 32), "b2396305f03dc027ccc3524a0a1118a86982944f18fc82d589c403a47a0d0919");
}

TEST(Rc4, EachCallRestartsIndicesButKeepsPermutation)
{
    const std::string key = "0123456789abcdef";
    std::vector<uint8_t> plain(32);
    for (size_t i = 0; i < plain.size(); i++)
        plain[i] = (uint8_t)('A' + i);
    std::vector<uint8_t> whole = crypt_once(key, plain);

    rc4_ctx enc;
    rc4_setup(&enc, key.data(), (uint32_t)key.size());
    enc.i = 77;  // neither read nor written by the cipher
    enc.j = 99;
    uint8_t split[32];
    rc4_crypt(&enc, plain.data(), split, 16);
    rc4_crypt(&enc, plain.data() + 16, split + 16, 16);
    EXPECT_EQ(enc.i, 77);
    EXPECT_EQ(enc.j, 99);
    EXPECT_EQ(memcmp(split, whole.data(), 16), 0);
    // The second call begins with indices at 0 over a permutation already changed by 16 steps,
    // whereas the whole run went on from index 16, so only the first halves agree.
    EXPECT_NE(memcmp(split + 16, whole.data() + 16, 16), 0);

    // Deciphering splits at the same place.
    rc4_ctx dec;
    // Deciphering needs a fresh context with the same key, as enc's permutation has moved on.
    rc4_setup(&dec, key.data(), (uint32_t)key.size());
    uint8_t back[32];
    rc4_crypt(&dec, split, back, 16);
    rc4_crypt(&dec, split + 16, back + 16, 16);
    EXPECT_EQ(memcmp(back, plain.data(), 32), 0);
}

TEST(Rc4, InPlaceEqualsSeparateOutput)
{
    const std::string key = "k";
    std::vector<uint8_t> buf = bytes("in place or not, the same bytes");
    std::vector<uint8_t> want = crypt_once(key, buf);
    rc4_ctx ctx;
    rc4_setup(&ctx, key.data(), 1);
    // Input and output may be the same buffer; a byte must be read before its place is
    // overwritten.
    rc4_crypt(&ctx, buf.data(), buf.data(), buf.size());
    EXPECT_EQ(buf, want);
}

TEST(Rc4, ZeroLengthLeavesPermutation)
{
    rc4_ctx ctx;
    rc4_setup(&ctx, "Key", 3);
    EXPECT_EQ(ctx.i, 0);
    EXPECT_EQ(ctx.j, 0);
    uint8_t before[256];
    memcpy(before, ctx.S, sizeof before);
    uint8_t dummy = 0;
    // No byte handled means no swap, so an empty call leaves the context as if it had not been
    // made.
    rc4_crypt(&ctx, &dummy, &dummy, 0);
    EXPECT_EQ(memcmp(before, ctx.S, sizeof before), 0);
}
