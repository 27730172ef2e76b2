/*
 * Computes MD5 digests of memory, strings and files, and saves or restores a running context. The
 * md5_block traits plug transform into the shared 64-byte block templates, which do the buffering,
 * counting and padding. A context goes through init, then updates, then final, which also clears
 * it; the file functions feed theirs through hash_file_read.
 */
#include "libpal/hash/md5.h"

#include <cstring>

#include "libpal/hash/hash_block.h"
#include "libpal/hash/hash_file.h"
#include "libpal/string/str_hex.h"

namespace {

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

uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void transform(uint32_t state[4], const uint8_t block[64])
{
    // The words are put together byte by byte, low byte first, so the result does not depend on
    // the machine's byte order or the block's alignment.
    uint32_t m[16];
    for (int i = 0; i < 16; i++)
        m[i] = (uint32_t)block[4 * i] | (uint32_t)block[4 * i + 1] << 8 | (uint32_t)block[4 * i + 2] << 16 |
               (uint32_t)block[4 * i + 3] << 24;
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; i++) {
        int round = i / 16;
        uint32_t f;
        int g;
        // g picks the message word, and each round visits all 16 in its own order: round 1 starts
        // at i = 16 with 81 % 16 = 1, then takes 6 and 11.
        switch (round) {
        case 0: f = (b & c) | (~b & d); g = i; break;
        case 1: f = (d & b) | (~d & c); g = (5 * i + 1) % 16; break;
        case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
        default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
        }
        // The four words move round by one place each step. d is saved first because the next line
        // overwrites it and a needs the old value at the end.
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

struct md5_block {
    using ctx = md5_ctx;
    static constexpr uint32_t start[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    // The count is in bits: after 67 bytes it is 536, and 536 >> 3 = 67 leaves 3 bytes in the
    // partial block.
    static constexpr unsigned count_shift = 3;
    static constexpr bool big_endian = false;
    static uint32_t *count(md5_ctx *ctx) { return ctx->count; }
    static void process(uint32_t *state, const uint8_t *block) { transform(state, block); }
};

void md5_feed(void *arg, const uint8_t *data, size_t n) { md5_update((md5_ctx *)arg, data, n); }

}  // namespace

void md5_init(md5_ctx *ctx) { hash_block_init<md5_block>(ctx); }

void md5_update(md5_ctx *ctx, const void *data, size_t len) { hash_block_update<md5_block>(ctx, data, len); }

void md5_final(md5_ctx *ctx, uint8_t out[16]) { hash_block_final<md5_block>(ctx, out); }

void md5_digest(const void *data, size_t len, uint8_t out[16]) { hash_block_digest<md5_block>(data, len, out); }

// Null and empty text both give an empty string, not the digest of zero bytes.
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
    // A read error midway also returns here, before out is written.
    if (hash_file_read(path, md5_feed, &ctx) != 0)
        return -1;
    md5_final(&ctx, out);
    return 0;
}

int md5_file_hex(const char *path, char out[33])
{
    // Emptied first, so that a failure leaves the caller an empty string.
    out[0] = '\0';
    uint8_t digest[MD5_DIGEST_SIZE];
    if (md5_file(path, digest) != 0)
        return -1;
    mem_to_hex(digest, sizeof digest, out, MD5_HEX_SIZE);
    return 0;
}

// The text includes the partial block, so hashing can stop between two updates at any length and
// go on after md5_ctx_load.
int md5_ctx_save(const md5_ctx *ctx, char *out, size_t size)
{
    return hash_block_save(ctx->state, ctx->count, ctx->buffer, out, size);
}

int md5_ctx_load(md5_ctx *ctx, const char *text) { return hash_block_load(ctx->state, ctx->count, ctx->buffer, text); }
