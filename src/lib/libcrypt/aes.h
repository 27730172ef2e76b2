// AES (FIPS-197) with 128-, 192- and 256-bit keys on single 16-byte blocks.
// A schedule is built for one direction and is the caller's; it does not
// change while blocks are processed, so one schedule may serve several
// threads. No state outside the schedules.
//
// Results: 0 done, 1 refused (a key length that is none of 16/128, 24/192,
// 32/256 leaves the schedule as it was; a schedule whose information byte
// is not 160, 192 or 224 leaves the output as it was).
#pragma once

#include <cstddef>
#include <cstdint>

struct aes_ctx {
    uint32_t ks[60];  // round keys, up to 15 of the 256-bit form
    uint8_t inf[4];   // inf[0]: 16 x the number of rounds; the rest 0
};

int aes_encrypt_key128(const void *key, aes_ctx *cx);
int aes_encrypt_key192(const void *key, aes_ctx *cx);
int aes_encrypt_key256(const void *key, aes_ctx *cx);
int aes_decrypt_key128(const void *key, aes_ctx *cx);
int aes_decrypt_key192(const void *key, aes_ctx *cx);
int aes_decrypt_key256(const void *key, aes_ctx *cx);
// length in bytes or in bits.
int aes_encrypt_key(const void *key, int length, aes_ctx *cx);
int aes_decrypt_key(const void *key, int length, aes_ctx *cx);

// One block; in and out may be any byte addresses, also the same one.
int aes_encrypt(const void *in, void *out, const aes_ctx *cx);
int aes_decrypt(const void *in, void *out, const aes_ctx *cx);
