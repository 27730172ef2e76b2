#include "libpal/hash/md5.h"

#include <cstring>

#include "libpal/hash/hash_file.h"
#include "libpal/hash/hash_state.h"
#include "libpal/string/str_hex.h"

namespace {

constexpr uint32_t k_start[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

// Per-step shifts (four per round) and the sine constants of RFC 1321.
constexpr int k_shift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
constexpr uint32_t k_sine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

constexpr size_t k_fields = 4 + 2 + 64;

uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void transform(uint32_t state[4], const uint8_t block[64])
{
    uint32_t m[16];
    for (int i = 0; i < 16; i++)
        m[i] = (uint32_t)block[4 * i] | (uint32_t)block[4 * i + 1] << 8 | (uint32_t)block[4 * i + 2] << 16 |
               (uint32_t)block[4 * i + 3] << 24;
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; i++) {
        int round = i / 16;
        uint32_t f;
        int g;
        switch (round) {
        case 0: f = (b & c) | (~b & d); g = i; break;
        case 1: f = (d & b) | (~d & c); g = (5 * i + 1) % 16; break;
        case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
        default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
        }
        uint32_t t = d;
        d = c;
        c = b;
        b = b + rotl(a + f + k_sine[i] + m[g], k_shift[round][i % 4]);
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void put_le32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

void md5_feed(void *arg, const uint8_t *data, size_t n) { md5_update((md5_ctx *)arg, data, n); }

}  // namespace

void md5_init(md5_ctx *ctx)
{
    memset(ctx, 0, sizeof *ctx);
    memcpy(ctx->state, k_start, sizeof k_start);
}

void md5_update(md5_ctx *ctx, const void *data, size_t len)
{
    if (len == 0)
        return;
    const auto *p = (const uint8_t *)data;
    size_t used = (ctx->count[0] >> 3) & 63;
    uint64_t bits = ((uint64_t)ctx->count[1] << 32 | ctx->count[0]) + ((uint64_t)len << 3);
    ctx->count[0] = (uint32_t)bits;
    ctx->count[1] = (uint32_t)(bits >> 32);
    if (used) {
        size_t take = 64 - used < len ? 64 - used : len;
        memcpy(ctx->buffer + used, p, take);
        p += take;
        len -= take;
        if (used + take < 64)
            return;
        transform(ctx->state, ctx->buffer);
    }
    for (; len >= 64; p += 64, len -= 64)
        transform(ctx->state, p);
    memcpy(ctx->buffer, p, len);
}

void md5_final(md5_ctx *ctx, uint8_t out[16])
{
    uint8_t length[8];
    put_le32(length, ctx->count[0]);
    put_le32(length + 4, ctx->count[1]);
    size_t used = (ctx->count[0] >> 3) & 63;
    static constexpr uint8_t k_pad[64] = {0x80};
    md5_update(ctx, k_pad, used < 56 ? 56 - used : 120 - used);
    md5_update(ctx, length, 8);
    for (int i = 0; i < 4; i++)
        put_le32(out + 4 * i, ctx->state[i]);
    memset(ctx, 0, sizeof *ctx);
}

void md5_digest(const void *data, size_t len, uint8_t out[16])
{
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, data, len);
    md5_final(&ctx, out);
}

char *md5_hex(const char *text, char out[33])
{
    out[0] = '\0';
    if (!text || !*text)
        return out;
    uint8_t digest[MD5_DIGEST_SIZE];
    md5_digest(text, strlen(text), digest);
    mem_to_hex(digest, sizeof digest, out, MD5_HEX_SIZE);
    return out;
}

int md5_file(const char *path, uint8_t out[16])
{
    md5_ctx ctx;
    md5_init(&ctx);
    if (hash_file_read(path, md5_feed, &ctx) != 0)
        return -1;
    md5_final(&ctx, out);
    return 0;
}

int md5_file_hex(const char *path, char out[33])
{
    out[0] = '\0';
    uint8_t digest[MD5_DIGEST_SIZE];
    if (md5_file(path, digest) != 0)
        return -1;
    mem_to_hex(digest, sizeof digest, out, MD5_HEX_SIZE);
    return 0;
}

int md5_ctx_save(const md5_ctx *ctx, char *out, size_t size)
{
    uint32_t fields[k_fields];
    memcpy(fields, ctx->state, sizeof ctx->state);
    memcpy(fields + 4, ctx->count, sizeof ctx->count);
    for (size_t i = 0; i < 64; i++)
        fields[6 + i] = ctx->buffer[i];
    return hash_state_save(fields, k_fields, out, size);
}

int md5_ctx_load(md5_ctx *ctx, const char *text)
{
    uint32_t fields[k_fields];
    if (hash_state_load(text, fields, k_fields, 6) != 0)
        return -1;
    memcpy(ctx->state, fields, sizeof ctx->state);
    memcpy(ctx->count, fields + 4, sizeof ctx->count);
    for (size_t i = 0; i < 64; i++)
        ctx->buffer[i] = (uint8_t)fields[6 + i];
    return 0;
}
