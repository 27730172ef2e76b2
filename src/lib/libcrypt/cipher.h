// Cipher registry and buffer encryption: a fixed table of four ciphers
// known by name (any letter case) or id, a keyed context for one of them,
// block and buffer encryption, and whole-buffer encipher/decipher into new
// buffers with PKCS#7 padding to 16 bytes.
//
// The output is raw ciphertext without header, IV or MAC. It hides data
// from a casual look only: the block ciphers run in ECB mode (equal
// plaintext blocks give equal ciphertext blocks), "rc4" repeats the same key
// stream for every message under one key, and changes to the data go
// unnoticed. Do not use it where the data must stay secret or unaltered.
//
// A context is its caller's from cipher_init* to cipher_free; buffers from
// encipher_alloc and decipher_alloc are freed with os_free. The table is
// constant; a context is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int CIPHER_AES_256_ECB = 1;
constexpr int CIPHER_AES_128_ECB = 2;
constexpr int CIPHER_RC4 = 3;
constexpr int CIPHER_SM4 = 4;

struct cipher_type {
    int id;
    const char *name;
    int block_size;  // 0: a stream cipher (padded as 16)
    int key_len;     // bytes read from the key buffer
    int ctx_size;    // bytes of the key-schedule block
};

// The rows in table order, ended by an all-zero row.
extern const cipher_type g_cipher_types[];

struct cipher_ctx {
    int type_id;
    void *ks;  // key schedules, 4-byte aligned (os_free_align)
    const cipher_type *type;
};

const cipher_type *cipher_type_by_id(int id);
const cipher_type *cipher_type_by_name(const char *name);
const char *cipher_get_name(int id);  // "" when not in the table
int cipher_get_bs(int id);            // 0 when not in the table
int cipher_get_bs_by_name(const char *name);

// None for an id or name not in the table, or without memory.
cipher_ctx *cipher_init(int id);
cipher_ctx *cipher_init_by_name(const char *name);
void cipher_free(cipher_ctx *ctx);
// Reads exactly the row's key length from key; 0, or -1.
int cipher_set_key(cipher_ctx *ctx, const void *key);

// One 16-byte AES block (0); -1 for the other types. in and out may be the
// same buffer here and below.
int cipher_encrypt_block(cipher_ctx *ctx, const void *in, void *out);
int cipher_decrypt_block(cipher_ctx *ctx, const void *in, void *out);
// count blocks of the row's block size; 0, or -1 for a type not served.
int cipher_encrypt_blocks(cipher_ctx *ctx, const void *in, void *out, size_t count);
int cipher_decrypt_blocks(cipher_ctx *ctx, const void *in, void *out, size_t count);
// A whole buffer by type: rc4 over len bytes, the block ciphers over the
// whole blocks (a trailing partial block is not touched); 0 or -1.
int cipher_encrypt(cipher_ctx *ctx, const void *in, void *out, size_t len);
int cipher_decrypt(cipher_ctx *ctx, const void *in, void *out, size_t len);

// The input padded (PKCS#7, 1 to 16 bytes) and enciphered into a new
// buffer; *olen (when given) gets its length. None for an empty input.
void *encipher_alloc(cipher_ctx *ctx, const void *in, size_t ilen, uint32_t *olen);
// Deciphered into a new buffer of ilen bytes (the plaintext, then its
// padding); *olen (when given) gets the length without the padding. None for
// an empty input, a length that is not a multiple of 16, or (with olen) a
// last byte above 16. The other padding bytes are not checked.
void *decipher_alloc(cipher_ctx *ctx, const void *in, size_t ilen, uint32_t *olen);
