/*
 * Enciphers and deciphers 16-byte blocks with SM4, using lookup tables built at compile time. A
 * key function expands the 16-byte key into 32 round keys, which must be done before a block is
 * processed. The ECB and CBC loops then hand each whole block to one shared block routine. That
 * routine has no notion of direction: reversed round keys make it decipher. Nothing here changes
 * global state; what carries over between CBC calls is the caller's iv.
 */
#include "libcrypt/sm4.h"

#include <array>
#include <cstring>

#include "libcrypt/be32.h"

namespace {

// Feeds both the compile-time round tables and the run-time key schedule, so a changed entry
// alters both.
constexpr uint8_t k_sbox[256] = {
    0xd6, 0x90, 0xe9, 0xfe, 0xcc, 0xe1, 0x3d, 0xb7, 0x16, 0xb6, 0x14, 0xc2, 0x28, 0xfb, 0x2c, 0x05,
    0x2b, 0x67, 0x9a, 0x76, 0x2a, 0xbe, 0x04, 0xc3, 0xaa, 0x44, 0x13, 0x26, 0x49, 0x86, 0x06, 0x99,
    0x9c, 0x42, 0x50, 0xf4, 0x91, 0xef, 0x98, 0x7a, 0x33, 0x54, 0x0b, 0x43, 0xed, 0xcf, 0xac, 0x62,
    0xe4, 0xb3, 0x1c, 0xa9, 0xc9, 0x08, 0xe8, 0x95, 0x80, 0xdf, 0x94, 0xfa, 0x75, 0x8f, 0x3f, 0xa6,
    0x47, 0x07, 0xa7, 0xfc, 0xf3, 0x73, 0x17, 0xba, 0x83, 0x59, 0x3c, 0x19, 0xe6, 0x85, 0x4f, 0xa8,
    0x68, 0x6b, 0x81, 0xb2, 0x71, 0x64, 0xda, 0x8b, 0xf8, 0xeb, 0x0f, 0x4b, 0x70, 0x56, 0x9d, 0x35,
    0x1e, 0x24, 0x0e, 0x5e, 0x63, 0x58, 0xd1, 0xa2, 0x25, 0x22, 0x7c, 0x3b, 0x01, 0x21, 0x78, 0x87,
    0xd4, 0x00, 0x46, 0x57, 0x9f, 0xd3, 0x27, 0x52, 0x4c, 0x36, 0x02, 0xe7, 0xa0, 0xc4, 0xc8, 0x9e,
    0xea, 0xbf, 0x8a, 0xd2, 0x40, 0xc7, 0x38, 0xb5, 0xa3, 0xf7, 0xf2, 0xce, 0xf9, 0x61, 0x15, 0xa1,
    0xe0, 0xae, 0x5d, 0xa4, 0x9b, 0x34, 0x1a, 0x55, 0xad, 0x93, 0x32, 0x30, 0xf5, 0x8c, 0xb1, 0xe3,
    0x1d, 0xf6, 0xe2, 0x2e, 0x82, 0x66, 0xca, 0x60, 0xc0, 0x29, 0x23, 0xab, 0x0d, 0x53, 0x4e, 0x6f,
    0xd5, 0xdb, 0x37, 0x45, 0xde, 0xfd, 0x8e, 0x2f, 0x03, 0xff, 0x6a, 0x72, 0x6d, 0x6c, 0x5b, 0x51,
    0x8d, 0x1b, 0xaf, 0x92, 0xbb, 0xdd, 0xbc, 0x7f, 0x11, 0xd9, 0x5c, 0x41, 0x1f, 0x10, 0x5a, 0xd8,
    0x0a, 0xc1, 0x31, 0x88, 0xa5, 0xcd, 0x7b, 0xbd, 0x2d, 0x74, 0xd0, 0x12, 0xb8, 0xe5, 0xb4, 0xb0,
    0x89, 0x69, 0x97, 0x4a, 0x0c, 0x96, 0x77, 0x7e, 0x65, 0xb9, 0xf1, 0x09, 0xc5, 0x6e, 0xc6, 0x84,
    0x18, 0xf0, 0x7d, 0xec, 0x3a, 0xdc, 0x4d, 0x20, 0x79, 0xee, 0x5f, 0x3e, 0xd7, 0xcb, 0x39, 0x48,
};

constexpr uint32_t k_fk[4] = {0xa3b1bac6, 0x56aa3350, 0x677d9197, 0xb27022dc};

// The test for n = 0 is needed because x >> 32 is undefined for a 32-bit word; make_t rotates by 0
// when k is 3.
constexpr uint32_t rotl(uint32_t x, int n) { return n ? (x << n) | (x >> (32 - n)) : x; }

// CK[i] has the bytes (4i + j) x 7 mod 256, j = 0..3.
constexpr std::array<uint32_t, 32> make_ck()
{
    std::array<uint32_t, 32> ck{};
    // The cast does the mod 256 and keeps a product from spilling into the byte above it. For i =
    // 9 the products 252, 259, 266 and 273 give 0xfc030a11.
    for (int i = 0; i < 32; i++)
        for (int j = 0; j < 4; j++) ck[i] = (ck[i] << 8) | static_cast<uint8_t>((4 * i + j) * 7);
    return ck;
}

constexpr std::array<uint32_t, 32> k_ck = make_ck();

// The round function's S-box and linear map L, per byte position: T[k][b] is
// L of the word holding S(b) in byte k (k 0 the most significant).
constexpr std::array<std::array<uint32_t, 256>, 4> make_t()
{
    std::array<std::array<uint32_t, 256>, 4> t{};
    for (int b = 0; b < 256; b++) {
        uint32_t s = k_sbox[b];
        uint32_t l = s ^ rotl(s, 2) ^ rotl(s, 10) ^ rotl(s, 18) ^ rotl(s, 24);
        // L is made of rotations and xors, so rotating its result equals applying it to the
        // rotated word; one l serves all four positions. For b = 0, s is 0xd6 and l is 0xd55b5b8e,
        // so t[0][0] is 0x8ed55b5b.
        for (int k = 0; k < 4; k++) t[k][b] = rotl(l, 8 * (3 - k));
    }
    return t;
}

constexpr auto k_t = make_t();

inline uint32_t round_t(uint32_t x)
{
    // L is linear over xor, so the four bytes' table entries combine into L of the whole
    // substituted word.
    return k_t[0][x >> 24] ^ k_t[1][(x >> 16) & 0xff] ^ k_t[2][(x >> 8) & 0xff] ^ k_t[3][x & 0xff];
}

// The key schedule's S-box and linear map L'.
uint32_t key_t(uint32_t x)
{
    uint32_t s = (uint32_t(k_sbox[x >> 24]) << 24) | (uint32_t(k_sbox[(x >> 16) & 0xff]) << 16) |
                 (uint32_t(k_sbox[(x >> 8) & 0xff]) << 8) | k_sbox[x & 0xff];
    return s ^ rotl(s, 13) ^ rotl(s, 23);
}

}  // namespace

void sm4_key_schedule(const void *key, uint32_t sk[32])
{
    const auto *k = static_cast<const uint8_t *>(key);
    uint32_t x[4];
    for (int i = 0; i < 4; i++) x[i] = be32_load(k + 4 * i) ^ k_fk[i];
    for (int i = 0; i < 32; i++) {
        // x is a ring of the last four words: slot i % 4 holds the oldest, which the new word
        // replaces. At i = 5, x[1] is rebuilt from itself and x[2], x[3] and x[0].
        uint32_t next = x[i % 4] ^ key_t(x[(i + 1) % 4] ^ x[(i + 2) % 4] ^ x[(i + 3) % 4] ^ k_ck[i]);
        x[i % 4] = next;
        sk[i] = next;
    }
}

void sm4_setkey_enc(sm4_ctx *ctx, const void *key)
{
    ctx->mode = SM4_ENCRYPT;
    sm4_key_schedule(key, ctx->sk);
}

void sm4_setkey_dec(sm4_ctx *ctx, const void *key)
{
    ctx->mode = SM4_ENCRYPT;
    uint32_t sk[32];
    sm4_key_schedule(key, sk);
    // Filled from a separate array, since reversing in place by this loop would overwrite keys
    // still to be read.
    for (int i = 0; i < 32; i++) ctx->sk[i] = sk[31 - i];
}

void sm4_one_round(const uint32_t sk[32], const void *in, void *out)
{
    const auto *src = static_cast<const uint8_t *>(in);
    // The whole block is loaded before anything is stored, which is what lets in and out be the
    // same buffer.
    uint32_t x0 = be32_load(src), x1 = be32_load(src + 4), x2 = be32_load(src + 8), x3 = be32_load(src + 12);
    for (int i = 0; i < 32; i += 4) {
        // Each line updates the oldest word from the three newer ones, so four rounds bring the
        // roles back to x0 and no words need shifting. The order matters: each line uses the
        // results before it.
        x0 ^= round_t(x1 ^ x2 ^ x3 ^ sk[i]);
        x1 ^= round_t(x2 ^ x3 ^ x0 ^ sk[i + 1]);
        x2 ^= round_t(x3 ^ x0 ^ x1 ^ sk[i + 2]);
        x3 ^= round_t(x0 ^ x1 ^ x2 ^ sk[i + 3]);
    }
    auto *dst = static_cast<uint8_t *>(out);
    // Storing the words last to first lets the same rounds, run with reversed keys, undo the
    // encryption.
    be32_store(dst, x3);
    be32_store(dst + 4, x2);
    be32_store(dst + 8, x1);
    be32_store(dst + 12, x0);
}

void sm4_crypt_ecb(const sm4_ctx *ctx, int, size_t length, const void *in, void *out)
{
    const auto *src = static_cast<const uint8_t *>(in);
    auto *dst = static_cast<uint8_t *>(out);
    // With length 40 the blocks at 0 and 16 are processed and the last 8 bytes of out stay
    // unwritten.
    for (size_t n = 0; n + 16 <= length; n += 16) sm4_one_round(ctx->sk, src + n, dst + n);
}

void sm4_crypt_cbc(const sm4_ctx *ctx, int mode, size_t length, uint8_t iv[16], const void *in, void *out)
{
    const auto *src = static_cast<const uint8_t *>(in);
    auto *dst = static_cast<uint8_t *>(out);
    uint8_t block[16];
    for (size_t n = 0; n + 16 <= length; n += 16) {
        if (mode == SM4_ENCRYPT) {
            for (int i = 0; i < 16; i++) block[i] = src[n + i] ^ iv[i];
            sm4_one_round(ctx->sk, block, dst + n);
            // The next block chains on this ciphertext; as iv is the caller's, a later call with
            // it continues the same chain.
            memcpy(iv, dst + n, 16);
        } else {
            uint8_t cipher[16];
            memcpy(cipher, src + n, 16);  // in and out may be the same
            sm4_one_round(ctx->sk, cipher, block);
            for (int i = 0; i < 16; i++) dst[n + i] = block[i] ^ iv[i];
            // Taken from the saved copy, because with a shared buffer src + n already holds
            // plaintext here.
            memcpy(iv, cipher, 16);
        }
    }
}
