// SM4 (GB/T 32907-2016) on 16-byte blocks, in ECB and CBC mode. A schedule
// holds the round keys of one direction (the decryption schedule has the
// encryption round keys in reverse order) and is the caller's; it does not
// change while blocks are processed. Lengths that are not a multiple of 16
// are processed up to their last whole block.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int SM4_ENCRYPT = 1;
constexpr int SM4_DECRYPT = 0;

struct sm4_ctx {
    int mode;  // set by the key functions, not read
    uint32_t sk[32];
};

void sm4_setkey_enc(sm4_ctx *ctx, const void *key);
void sm4_setkey_dec(sm4_ctx *ctx, const void *key);
// The 32 encryption round keys of a 16-byte key.
void sm4_key_schedule(const void *key, uint32_t sk[32]);
// One block through the 32 rounds and the final reverse.
void sm4_one_round(const uint32_t sk[32], const void *in, void *out);
// The schedule decides the direction; mode is not read.
void sm4_crypt_ecb(const sm4_ctx *ctx, int mode, size_t length, const void *in, void *out);
// mode SM4_ENCRYPT: out = E(in ^ iv), iv = out; any other mode: out = D(in) ^
// iv, iv = the ciphertext block. iv (16 bytes) is updated in place; the
// schedule must match the mode.
void sm4_crypt_cbc(const sm4_ctx *ctx, int mode, size_t length, uint8_t iv[16], const void *in, void *out);
