// The RC4 stream cipher. Every rc4_crypt call starts its two indices at 0
// again while the permutation carries over, so one call over a message gives
// the standard RC4 result, and deciphering must split the data at the same
// places as enciphering did. A context is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

struct rc4_ctx {
    uint8_t S[256];  // the permutation
    int i;
    int j;
};

// key_len is 1 or more; an empty key leaves the identity permutation.
void rc4_setup(rc4_ctx *ctx, const void *key, uint32_t key_len);
// in and out may be the same buffer.
void rc4_crypt(rc4_ctx *ctx, const void *in, void *out, size_t len);
