/*
 * Supplies the SM3 compression step and its parameters to the shared block-hash templates, which
 * the public functions call with sm3_block. A context goes through init, updates and final;
 * compress folds one 64-byte block into the eight state words. Save and load hand the context's
 * fields to shared text routines.
 */
#include "libpal/hash/sm3.h"

#include "libpal/hash/hash_block.h"

namespace {

uint32_t rotl(uint32_t x, int n)
{
    // Shifting a 32-bit value by 32 is undefined, hence the separate case for 0. The mask lets
    // rounds pass j up to 63: 33 rotates by 1.
    n &= 31;
    return n ? (x << n) | (x >> (32 - n)) : x;
}

uint32_t p0(uint32_t x) { return x ^ rotl(x, 9) ^ rotl(x, 17); }
uint32_t p1(uint32_t x) { return x ^ rotl(x, 15) ^ rotl(x, 23); }

uint32_t get_be32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

void compress(uint32_t v[8], const uint8_t block[64])
{
    // 68 words are needed because w1[63] reads w[67].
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
        // From round 16 on, ff is the bitwise majority of a, b and c, and gg takes bits from f
        // where e is set and from g elsewhere.
        uint32_t ff = j < 16 ? a ^ b ^ c : (a & b) | (a & c) | (b & c);
        uint32_t gg = j < 16 ? e ^ f ^ g : (e & f) | (~e & g);
        uint32_t tt1 = ff + d + ss2 + w1[j];
        uint32_t tt2 = gg + h + ss1 + w[j];
        // The order matters: each register is copied onward before it is overwritten.
        d = c;
        c = rotl(b, 9);
        b = a;
        a = tt1;
        h = g;
        g = rotl(f, 19);
        f = e;
        e = p0(tt2);
    }
    // The old state is mixed back in by XOR, not by addition as in MD5 or SHA-256.
    v[0] ^= a;
    v[1] ^= b;
    v[2] ^= c;
    v[3] ^= d;
    v[4] ^= e;
    v[5] ^= f;
    v[6] ^= g;
    v[7] ^= h;
}

struct sm3_block {
    using ctx = sm3_ctx;
    static constexpr uint32_t start[8] = {0x7380166f, 0x4914b2b9, 0x172442d7, 0xda8a0600,
                                          0xa96f30bc, 0x163138aa, 0xe38dee4d, 0xb0fb0e4e};
    static constexpr unsigned count_shift = 0;
    static constexpr bool big_endian = true;
    static uint32_t *count(sm3_ctx *ctx) { return ctx->total; }
    static void process(uint32_t *state, const uint8_t *block) { compress(state, block); }
};

}  // namespace

void sm3_init(sm3_ctx *ctx) { hash_block_init<sm3_block>(ctx); }

void sm3_update(sm3_ctx *ctx, const void *data, size_t len) { hash_block_update<sm3_block>(ctx, data, len); }

void sm3_final(sm3_ctx *ctx, uint8_t out[32]) { hash_block_final<sm3_block>(ctx, out); }

void sm3_digest(const void *data, size_t len, uint8_t out[32]) { hash_block_digest<sm3_block>(data, len, out); }

int sm3_ctx_save(const sm3_ctx *ctx, char *out, size_t size)
{
    // The argument order gives the field order of the text, so load must pass the same three in
    // the same order.
    return hash_block_save(ctx->total, ctx->state, ctx->buffer, out, size);
}

int sm3_ctx_load(sm3_ctx *ctx, const char *text) { return hash_block_load(ctx->total, ctx->state, ctx->buffer, text); }
