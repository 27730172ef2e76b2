/*
 * Turns a key into a permutation of the 256 byte values and XORs data with bytes picked from it,
 * so the same call enciphers and deciphers. rc4_setup has to run first.
 */
#include "libpal/hash/rc4.h"

#include <utility>

void rc4_setup(rc4_ctx *ctx, const void *key, uint32_t key_len)
{
    const auto *k = (const uint8_t *)key;
    ctx->i = 0;
    ctx->j = 0;
    for (int n = 0; n < 256; n++)
        ctx->S[n] = (uint8_t)n;
    if (key_len == 0)
        return;
    uint8_t j = 0;
    for (int n = 0; n < 256; n++) {
        // The cast wraps j modulo 256, and a short key is repeated.
        j = (uint8_t)(j + ctx->S[n] + k[n % key_len]);
        std::swap(ctx->S[n], ctx->S[j]);
    }
}

// The indices restart at 0 on every call; only the permutation carries over.
void rc4_crypt(rc4_ctx *ctx, const void *in, void *out, size_t len)
{
    const auto *src = (const uint8_t *)in;
    auto *dst = (uint8_t *)out;
    uint8_t *S = ctx->S;
    uint8_t i = 0, j = 0;
    for (size_t n = 0; n < len; n++) {
        i++;
        j = (uint8_t)(j + S[i]);
        std::swap(S[i], S[j]);
        // src[n] is read before dst[n] is written, which permits working in place.
        dst[n] = (uint8_t)(src[n] ^ S[(uint8_t)(S[i] + S[j])]);
    }
}
