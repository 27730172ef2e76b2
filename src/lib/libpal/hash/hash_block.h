// The message buffering of the 64-byte-block digests (md5.cpp, sm3.cpp),
// for those files alone. A context holds the chaining words `state`, a
// 64-bit running count in two words (low first) and the partial block
// `buffer`. The digest's traits give:
//   ctx                     the context type
//   start                   the first chaining words
//   count(ctx)              the count's two words
//   count_shift             3 when the count is in bits, 0 in bytes
//   big_endian              the byte order of the length and the digest
//   process(state, block)   the compression of one block
// Header-only, so the compression inlines as in a hand-written loop. The
// context belongs to the caller; no state, no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "libpal/hash/hash_state.h"

constexpr size_t HASH_BLOCK_SIZE = 64;

inline uint64_t hash_block_count(const uint32_t count[2]) { return (uint64_t)count[1] << 32 | count[0]; }

inline void hash_block_put32(uint8_t *p, uint32_t v, bool big_endian)
{
    for (int i = 0; i < 4; i++)
        p[i] = (uint8_t)(v >> (big_endian ? 24 - 8 * i : 8 * i));
}

template <class Digest>
void hash_block_init(typename Digest::ctx *ctx)
{
    static_assert(sizeof ctx->state == sizeof Digest::start);
    memset(ctx, 0, sizeof *ctx);
    memcpy(ctx->state, Digest::start, sizeof Digest::start);
}

// Tops up the partial block, compresses each full block and keeps the rest.
template <class Digest>
void hash_block_update(typename Digest::ctx *ctx, const void *data, size_t len)
{
    if (len == 0)
        return;
    const auto *p = (const uint8_t *)data;
    uint32_t *count = Digest::count(ctx);
    uint64_t before = hash_block_count(count);
    size_t used = (before >> Digest::count_shift) & (HASH_BLOCK_SIZE - 1);
    uint64_t after = before + ((uint64_t)len << Digest::count_shift);
    count[0] = (uint32_t)after;
    count[1] = (uint32_t)(after >> 32);
    if (used) {
        size_t take = HASH_BLOCK_SIZE - used < len ? HASH_BLOCK_SIZE - used : len;
        memcpy(ctx->buffer + used, p, take);
        p += take;
        len -= take;
        if (used + take < HASH_BLOCK_SIZE)
            return;
        Digest::process(ctx->state, ctx->buffer);
    }
    for (; len >= HASH_BLOCK_SIZE; p += HASH_BLOCK_SIZE, len -= HASH_BLOCK_SIZE)
        Digest::process(ctx->state, p);
    memcpy(ctx->buffer, p, len);
}

// Pads with 0x80 and zeros to 56 bytes past a block, appends the message
// length in bits, writes the state words as the digest and clears the context.
template <class Digest>
void hash_block_final(typename Digest::ctx *ctx, uint8_t *out)
{
    const bool big = Digest::big_endian;
    uint64_t count = hash_block_count(Digest::count(ctx));
    uint64_t bits = count << (3 - Digest::count_shift);
    uint8_t length[8];
    hash_block_put32(length, (uint32_t)(big ? bits >> 32 : bits), big);
    hash_block_put32(length + 4, (uint32_t)(big ? bits : bits >> 32), big);
    size_t used = (count >> Digest::count_shift) & (HASH_BLOCK_SIZE - 1);
    static constexpr uint8_t k_pad[HASH_BLOCK_SIZE] = {0x80};
    hash_block_update<Digest>(ctx, k_pad, used < 56 ? 56 - used : 120 - used);
    hash_block_update<Digest>(ctx, length, 8);
    for (size_t i = 0; i < sizeof ctx->state / sizeof ctx->state[0]; i++)
        hash_block_put32(out + 4 * i, ctx->state[i], big);
    memset(ctx, 0, sizeof *ctx);
}

template <class Digest>
void hash_block_digest(const void *data, size_t len, uint8_t *out)
{
    typename Digest::ctx ctx;
    hash_block_init<Digest>(&ctx);
    hash_block_update<Digest>(&ctx, data, len);
    hash_block_final<Digest>(&ctx, out);
}

// The context as hash_state text: the words of head, then of tail, then the
// bytes of the partial block.
template <size_t A, size_t B>
int hash_block_save(const uint32_t (&head)[A], const uint32_t (&tail)[B], const uint8_t (&buffer)[HASH_BLOCK_SIZE],
                    char *out, size_t size)
{
    uint32_t fields[A + B + HASH_BLOCK_SIZE];
    memcpy(fields, head, sizeof head);
    memcpy(fields + A, tail, sizeof tail);
    for (size_t i = 0; i < HASH_BLOCK_SIZE; i++)
        fields[A + B + i] = buffer[i];
    return hash_state_save(fields, A + B + HASH_BLOCK_SIZE, out, size);
}

// The reverse of hash_block_save: -1, the context untouched, unless the
// text has exactly the right number of fields.
template <size_t A, size_t B>
int hash_block_load(uint32_t (&head)[A], uint32_t (&tail)[B], uint8_t (&buffer)[HASH_BLOCK_SIZE], const char *text)
{
    uint32_t fields[A + B + HASH_BLOCK_SIZE];
    if (hash_state_load(text, fields, A + B + HASH_BLOCK_SIZE, A + B) != 0)
        return -1;
    memcpy(head, fields, sizeof head);
    memcpy(tail, fields + A, sizeof tail);
    for (size_t i = 0; i < HASH_BLOCK_SIZE; i++)
        buffer[i] = (uint8_t)fields[A + B + i];
    return 0;
}
