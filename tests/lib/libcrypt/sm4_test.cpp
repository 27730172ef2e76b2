/*
 * Checks SM4 key setup and its ECB and CBC modes, first against published blocks and then for how
 * blocks depend on each other. A context is keyed for one direction, so tests that go both ways
 * hold two. The ECB result also serves as the yardstick for the first CBC block.
 */
#include "libcrypt/sm4.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// GB/T 32907-2016 appendix A: key and plaintext are the same block.
constexpr uint8_t k_key[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                               0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
constexpr uint8_t k_cipher[16] = {0x68, 0x1e, 0xdf, 0x34, 0xd2, 0x06, 0x96, 0x5e,
                                  0x86, 0xb3, 0xe9, 0x4f, 0x53, 0x6e, 0x42, 0x46};
constexpr uint8_t k_million[16] = {0x59, 0x52, 0x98, 0xc7, 0xc6, 0xfd, 0x27, 0x1f,
                                   0x04, 0x02, 0xf8, 0x04, 0xc3, 0x3d, 0x3f, 0x66};

}  // namespace

TEST(Sm4, PublishedExamplesEncipherAndDecipher)
{
    sm4_ctx enc, dec;
    sm4_setkey_enc(&enc, k_key);
    sm4_setkey_dec(&dec, k_key);
    EXPECT_EQ(enc.mode, SM4_ENCRYPT);
    // Deciphering runs the same rounds with the round keys reversed: dec.sk[0] is enc.sk[31].
    for (int i = 0; i < 32; i++) EXPECT_EQ(dec.sk[i], enc.sk[31 - i]);
    uint8_t out[16], back[16];
    sm4_crypt_ecb(&enc, SM4_ENCRYPT, 16, k_key, out);
    EXPECT_EQ(memcmp(out, k_cipher, 16), 0);
    sm4_crypt_ecb(&dec, SM4_DECRYPT, 16, out, back);
    EXPECT_EQ(memcmp(back, k_key, 16), 0);

    // the second example: the block enciphered a million times
    uint8_t block[16];
    memcpy(block, k_key, 16);
    // Despite its name, sm4_one_round enciphers a whole block, here in place.
    for (int i = 0; i < 1000000; i++) sm4_one_round(enc.sk, block, block);
    EXPECT_EQ(memcmp(block, k_million, 16), 0);
}

TEST(Sm4, EcbTreatsBlocksApartAndLeavesAPartialTailAlone)
{
    sm4_ctx enc;
    sm4_setkey_enc(&enc, k_key);
    uint8_t in[52], out[52];
    for (int i = 0; i < 48; i++) in[i] = k_key[i % 16];
    memset(in + 48, 0xee, 4);
    memset(out, 0, sizeof out);
    // 52 bytes are three blocks and 4 bytes over; those 4 must not reach out, which keeps its
    // zeros there.
    sm4_crypt_ecb(&enc, SM4_ENCRYPT, sizeof in, in, out);
    for (int b = 0; b < 3; b++) EXPECT_EQ(memcmp(out + 16 * b, k_cipher, 16), 0) << b;
    for (int i = 48; i < 52; i++) EXPECT_EQ(out[i], 0);
}

TEST(Sm4, CbcChainsThroughTheIvAndRoundTripsInPlace)
{
    sm4_ctx enc, dec;
    sm4_setkey_enc(&enc, k_key);
    sm4_setkey_dec(&dec, k_key);
    uint8_t data[48];
    for (int i = 0; i < 48; i++) data[i] = static_cast<uint8_t>(i * 7);
    uint8_t iv[16] = {}, out[48];
    sm4_crypt_cbc(&enc, SM4_ENCRYPT, 48, iv, data, out);
    // block 0 with a zero IV is plain ECB; the IV ends as the last block
    uint8_t first[16];
    sm4_crypt_ecb(&enc, SM4_ENCRYPT, 16, data, first);
    EXPECT_EQ(memcmp(out, first, 16), 0);
    EXPECT_EQ(memcmp(iv, out + 32, 16), 0);
    // The first call changed iv, so deciphering needs the starting value again.
    uint8_t iv2[16] = {};
    // In place, each ciphertext block must be saved before it is overwritten, as the next block is
    // XORed with it.
    sm4_crypt_cbc(&dec, SM4_DECRYPT, 48, iv2, out, out);
    EXPECT_EQ(memcmp(out, data, 48), 0);
}
