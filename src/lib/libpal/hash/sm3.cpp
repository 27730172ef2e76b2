#include "libpal/hash/sm3.h"

#include <cstring>

#include "libpal/hash/hash_state.h"

namespace {

constexpr uint32_t k_start[8] = {0x7380166f, 0x4914b2b9, 0x172442d7, 0xda8a0600,
                                 0xa96f30bc, 0x163138aa, 0xe38dee4d, 0xb0fb0e4e};

constexpr size_t k_fields = 2 + 8 + 64;

uint32_t rotl(uint32_t x, int n)
{
    n &= 31;
    return n ? (x << n) | (x >> (32 - n)) : x;
}

uint32_t p0(uint32_t x) { return x ^ rotl(x, 9) ^ rotl(x, 17); }
uint32_t p1(uint32_t x) { return x ^ rotl(x, 15) ^ rotl(x, 23); }

uint32_t get_be32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

void put_be32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (uint8_t)(v >> (24 - 8 * i));
}

void compress(uint32_t v[8], const uint8_t block[64])
{
    uint32_t w[68], w1[64];
    for (int j = 0; j < 16; j++)
        w[j] = get_be32(block + 4 * j);
    for (int j = 16; j < 68; j++)
        w[j] = p1(w[j - 16] ^ w[j - 9] ^ rotl(w[j - 3], 15)) ^ rotl(w[j - 13], 7) ^ w[j - 6];
    for (int j = 0; j < 64; j++)
        w1[j] = w[j] ^ w[j + 4];

    uint32_t a = v[0], b = v[1], c = v[2], d = v[3], e = v[4], f = v[5], g = v[6], h = v[7];
    for (int j = 0; j < 64; j++) {
        uint32_t t = j < 16 ? 0x79cc4519 : 0x7a879d8a;
        uint32_t ss1 = rotl(rotl(a, 12) + e + rotl(t, j), 7);
        uint32_t ss2 = ss1 ^ rotl(a, 12);
        uint32_t ff = j < 16 ? a ^ b ^ c : (a & b) | (a & c) | (b & c);
        uint32_t gg = j < 16 ? e ^ f ^ g : (e & f) | (~e & g);
        uint32_t tt1 = ff + d + ss2 + w1[j];
        uint32_t tt2 = gg + h + ss1 + w[j];
        d = c;
        c = rotl(b, 9);
        b = a;
        a = tt1;
        h = g;
        g = rotl(f, 19);
        f = e;
        e = p0(tt2);
    }
    v[0] ^= a;
    v[1] ^= b;
    v[2] ^= c;
    v[3] ^= d;
    v[4] ^= e;
    v[5] ^= f;
    v[6] ^= g;
    v[7] ^= h;
}

}  // namespace

void sm3_init(sm3_ctx *ctx)
{
    memset(ctx, 0, sizeof *ctx);
    memcpy(ctx->state, k_start, sizeof k_start);
}

void sm3_update(sm3_ctx *ctx, const void *data, size_t len)
{
    if (len == 0)
        return;
    const auto *p = (const uint8_t *)data;
    size_t used = ctx->total[0] & 63;
    uint64_t total = ((uint64_t)ctx->total[1] << 32 | ctx->total[0]) + len;
    ctx->total[0] = (uint32_t)total;
    ctx->total[1] = (uint32_t)(total >> 32);
    if (used) {
        size_t take = 64 - used < len ? 64 - used : len;
        memcpy(ctx->buffer + used, p, take);
        p += take;
        len -= take;
        if (used + take < 64)
            return;
        compress(ctx->state, ctx->buffer);
    }
    for (; len >= 64; p += 64, len -= 64)
        compress(ctx->state, p);
    memcpy(ctx->buffer, p, len);
}

void sm3_final(sm3_ctx *ctx, uint8_t out[32])
{
    uint64_t bits = ((uint64_t)ctx->total[1] << 32 | ctx->total[0]) << 3;
    uint8_t length[8];
    put_be32(length, (uint32_t)(bits >> 32));
    put_be32(length + 4, (uint32_t)bits);
    size_t used = ctx->total[0] & 63;
    static constexpr uint8_t k_pad[64] = {0x80};
    sm3_update(ctx, k_pad, used < 56 ? 56 - used : 120 - used);
    sm3_update(ctx, length, 8);
    for (int i = 0; i < 8; i++)
        put_be32(out + 4 * i, ctx->state[i]);
    memset(ctx, 0, sizeof *ctx);
}

void sm3_digest(const void *data, size_t len, uint8_t out[32])
{
    sm3_ctx ctx;
    sm3_init(&ctx);
    sm3_update(&ctx, data, len);
    sm3_final(&ctx, out);
}

int sm3_ctx_save(const sm3_ctx *ctx, char *out, size_t size)
{
    uint32_t fields[k_fields];
    memcpy(fields, ctx->total, sizeof ctx->total);
    memcpy(fields + 2, ctx->state, sizeof ctx->state);
    for (size_t i = 0; i < 64; i++)
        fields[10 + i] = ctx->buffer[i];
    return hash_state_save(fields, k_fields, out, size);
}

int sm3_ctx_load(sm3_ctx *ctx, const char *text)
{
    uint32_t fields[k_fields];
    if (hash_state_load(text, fields, k_fields, 10) != 0)
        return -1;
    memcpy(ctx->total, fields, sizeof ctx->total);
    memcpy(ctx->state, fields + 2, sizeof ctx->state);
    for (size_t i = 0; i < 64; i++)
        ctx->buffer[i] = (uint8_t)fields[10 + i];
    return 0;
}
