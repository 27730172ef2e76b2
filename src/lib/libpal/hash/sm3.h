// SM3 message digest (GB/T 32905): incremental context, one-shot form, and
// the running state as text so that a digest can be continued elsewhere.
//
// Contexts belong to their caller; nothing here keeps state or takes locks.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t SM3_DIGEST_SIZE = 32;

struct sm3_ctx {
    uint32_t total[2];  // message bytes so far, low word first
    uint32_t state[8];
    uint8_t buffer[64];
};

void sm3_init(sm3_ctx *ctx);
// Length 0 does nothing.
void sm3_update(sm3_ctx *ctx, const void *data, size_t len);
// Writes the digest, then clears the whole context.
void sm3_final(sm3_ctx *ctx, uint8_t out[32]);
void sm3_digest(const void *data, size_t len, uint8_t out[32]);

// The 74 fields total[0..1], state[0..7], buffer[0..63] as "%x" separated by
// ','. 0; -1 with out empty (the overflow logged) when size is too small.
int sm3_ctx_save(const sm3_ctx *ctx, char *out, size_t size);
// 0 when the text has exactly 74 fields; else -1 with ctx unchanged.
int sm3_ctx_load(sm3_ctx *ctx, const char *text);
