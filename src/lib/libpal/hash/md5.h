// MD5 message digest (RFC 1321): incremental context, one-shot forms, hex
// text, whole files, and the running state as text so that a digest can be
// carried over and continued elsewhere.
//
// Contexts belong to their caller; nothing here keeps state or takes locks.
// Digests are byte for byte the published ones on any byte order.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t MD5_DIGEST_SIZE = 16;
constexpr size_t MD5_HEX_SIZE = 33;  // 32 digits and a NUL

struct md5_ctx {
    uint32_t state[4];
    uint32_t count[2];  // message bits so far, low word first
    uint8_t buffer[64];
};

void md5_init(md5_ctx *ctx);
void md5_update(md5_ctx *ctx, const void *data, size_t len);
// Writes the digest, then clears the whole context.
void md5_final(md5_ctx *ctx, uint8_t out[16]);
void md5_digest(const void *data, size_t len, uint8_t out[16]);
// The digest of the text as 32 lower-case hex digits; an empty text gives an
// empty out. Returns out.
char *md5_hex(const char *text, char out[33]);
// 0 with the file's digest; -1 when it cannot be opened or a read fails.
int md5_file(const char *path, uint8_t out[16]);
// out emptied first; 0 with the digest as hex, or -1 as md5_file.
int md5_file_hex(const char *path, char out[33]);

// The 70 fields state[0..3], count[0..1], buffer[0..63] as "%x" separated by
// ','. 0; -1 with out empty (the overflow logged) when size is too small.
int md5_ctx_save(const md5_ctx *ctx, char *out, size_t size);
// 0 when the text has exactly 70 fields; else -1 with ctx unchanged.
int md5_ctx_load(md5_ctx *ctx, const char *text);
