/*
 * Puts AES, SM4 and RC4 behind one handle, chosen by id or name from a static table. The handle
 * owns a block of key schedules sized by that table; setting the key fills it, and this has to
 * happen before data is processed. Each call finds the cipher's functions through the type id and
 * passes the data to them. On top of the raw calls, a pair of allocating functions adds padding
 * before encryption and uses it after decryption to find the original length.
 */
#include "libcrypt/cipher.h"

#include <strings.h>

#include <cstring>

#include "libcrypt/aes.h"
#include "libcrypt/sm4.h"
#include "libpal/env/malloc.h"
#include "libpal/hash/rc4.h"
#include "libpal/env/pl_check.h"

// The last number of an entry is the size of the schedule block that cipher_init allocates. A
// block size of 0 marks the stream cipher, and the entry with no name ends the searches.
const cipher_type g_cipher_types[] = {
    {CIPHER_AES_256_ECB, "aes_256_ecb", 16, 32, 488},
    {CIPHER_AES_128_ECB, "aes_128_ecb", 16, 16, 488},
    {CIPHER_SM4, "sm4", 16, 16, 264},
    {CIPHER_RC4, "rc4", 0, 16, 264},
    {0, nullptr, 0, 0, 0},
};

namespace {

constexpr char k_tag[] = "tag";
constexpr size_t k_pad_block = 16;

// Ties the literal sizes in the table to the real structures: an aes_ctx is 60 x 4 + 4 = 244
// bytes, and two make 488. If a structure grew while the table stayed the same, setting a key
// would write past the allocated block.
static_assert(2 * sizeof(aes_ctx) == 488 && 2 * sizeof(sm4_ctx) == 264 && sizeof(rc4_ctx) == 264);

// The key-schedule block of each kind: encryption schedule, then decryption.
aes_ctx *aes_of(cipher_ctx *c) { return static_cast<aes_ctx *>(c->ks); }
sm4_ctx *sm4_of(cipher_ctx *c) { return static_cast<sm4_ctx *>(c->ks); }
// RC4 has one state for both directions, unlike the pairs of schedules above.
rc4_ctx *rc4_of(cipher_ctx *c) { return static_cast<rc4_ctx *>(c->ks); }

int aes_blocks(const aes_ctx *cx, int (*block)(const void *, void *, const aes_ctx *), const void *in, void *out,
               size_t len)
{
    const auto *src = static_cast<const uint8_t *>(in);
    auto *dst = static_cast<uint8_t *>(out);
    // Only whole blocks are processed. With len = 40 the loop handles offsets 0 and 16, and the
    // last 8 bytes of out are not written, though the result is still 0.
    for (size_t n = 0; n + 16 <= len; n += 16)
        if (block(src + n, dst + n, cx) != 0) return -1;
    return 0;
}

struct cipher_ops {
    int id;
    int (*set_key)(cipher_ctx *c, const void *key);
    int (*encrypt)(cipher_ctx *c, const void *in, void *out, size_t len);
    int (*decrypt)(cipher_ctx *c, const void *in, void *out, size_t len);
    // Admits the cipher to the single-block calls, which refuse all entries where it is false.
    bool aes;
};

int aes_enc(cipher_ctx *c, const void *in, void *out, size_t len) { return aes_blocks(&aes_of(c)[0], aes_encrypt, in, out, len); }
int aes_dec(cipher_ctx *c, const void *in, void *out, size_t len) { return aes_blocks(&aes_of(c)[1], aes_decrypt, in, out, len); }

int rc4_run(cipher_ctx *c, const void *in, void *out, size_t len)
{
    rc4_crypt(rc4_of(c), in, out, len);
    return 0;
}

constexpr cipher_ops k_ops[] = {
    {CIPHER_AES_256_ECB,
     [](cipher_ctx *c, const void *key) {
         // Both directions are prepared at once, so a handle can encrypt and decrypt after a
         // single cipher_set_key. A refusal by either one gives -1.
         return aes_encrypt_key256(key, &aes_of(c)[0]) || aes_decrypt_key256(key, &aes_of(c)[1]) ? -1 : 0;
     },
     aes_enc, aes_dec, true},
    {CIPHER_AES_128_ECB,
     [](cipher_ctx *c, const void *key) {
         return aes_encrypt_key128(key, &aes_of(c)[0]) || aes_decrypt_key128(key, &aes_of(c)[1]) ? -1 : 0;
     },
     aes_enc, aes_dec, true},
    {CIPHER_SM4,
     [](cipher_ctx *c, const void *key) {
         sm4_setkey_enc(&sm4_of(c)[0], key);
         sm4_setkey_dec(&sm4_of(c)[1], key);
         return 0;
     },
     [](cipher_ctx *c, const void *in, void *out, size_t len) {
         sm4_crypt_ecb(&sm4_of(c)[0], SM4_ENCRYPT, len, in, out);
         return 0;
     },
     [](cipher_ctx *c, const void *in, void *out, size_t len) {
         sm4_crypt_ecb(&sm4_of(c)[1], SM4_DECRYPT, len, in, out);
         return 0;
     },
     false},
    {CIPHER_RC4,
     [](cipher_ctx *c, const void *key) {
         rc4_setup(rc4_of(c), key, 16);
         return 0;
     },
     rc4_run, rc4_run, false},
};

// Gives none for a null handle as well as for an unknown id, so callers need just one test before
// using the handle.
const cipher_ops *ops_of(const cipher_ctx *c)
{
    if (!c) return nullptr;
    for (const cipher_ops &o : k_ops)
        if (o.id == c->type_id) return &o;
    return nullptr;
}

// The padding needs a nonzero unit to divide by, so RC4, whose block size is 0, is padded to 16
// bytes as well.
size_t pad_block(const cipher_ctx *c) { return c->type->block_size ? static_cast<size_t>(c->type->block_size) : k_pad_block; }

}  // namespace

const cipher_type *cipher_type_by_id(int id)
{
    // The end is recognised by the missing name and not by the id, so looking up id 0 cannot
    // return the closing entry.
    for (const cipher_type *t = g_cipher_types; t->name; t++)
        if (t->id == id) return t;
    return nullptr;
}

const cipher_type *cipher_type_by_name(const char *name)
{
    if (!name) return nullptr;
    for (const cipher_type *t = g_cipher_types; t->name; t++)
        if (strcasecmp(t->name, name) == 0) return t;
    return nullptr;
}

const char *cipher_get_name(int id)
{
    const cipher_type *t = cipher_type_by_id(id);
    return t ? t->name : "";
}

// A result of 0 is ambiguous: it stands for an unknown id and also for RC4, which has no block
// size.
int cipher_get_bs(int id)
{
    const cipher_type *t = cipher_type_by_id(id);
    return t ? t->block_size : 0;
}

int cipher_get_bs_by_name(const char *name)
{
    const cipher_type *t = cipher_type_by_name(name);
    return t ? t->block_size : 0;
}

// The handle comes back without a key and is released with cipher_free. Its type points into the
// static table, so it needs no release of its own.
cipher_ctx *cipher_init(int id)
{
    const cipher_type *t = cipher_type_by_id(id);
    if (!t) return nullptr;
    auto *c = static_cast<cipher_ctx *>(os_zalloc(sizeof(cipher_ctx)));
    if (!c) return nullptr;
    c->ks = os_zalloc_align(static_cast<size_t>(t->ctx_size), 4);
    if (!c->ks) {
        // The handle was allocated first, so it has to be given back when the schedule block
        // cannot be had.
        os_free(c);
        return nullptr;
    }
    c->type_id = id;
    c->type = t;
    return c;
}

cipher_ctx *cipher_init_by_name(const char *name)
{
    const cipher_type *t = cipher_type_by_name(name);
    return t ? cipher_init(t->id) : nullptr;
}

void cipher_free(cipher_ctx *ctx)
{
    if (!ctx) return;
    // the schedules are derived from the key
    memset(ctx->ks, 0, static_cast<size_t>(ctx->type->ctx_size));
    os_free_align(ctx->ks);
    os_free(ctx);
}

int cipher_set_key(cipher_ctx *ctx, const void *key)
{
    const cipher_ops *o = ops_of(ctx);
    return o && key ? o->set_key(ctx, key) : -1;
}

int cipher_encrypt_block(cipher_ctx *ctx, const void *in, void *out)
{
    const cipher_ops *o = ops_of(ctx);
    // The fixed length of 16 is the AES block. SM4 and RC4 handles get -1 here and have to use the
    // calls that take a length.
    return o && o->aes ? o->encrypt(ctx, in, out, 16) : -1;
}

int cipher_decrypt_block(cipher_ctx *ctx, const void *in, void *out)
{
    const cipher_ops *o = ops_of(ctx);
    return o && o->aes ? o->decrypt(ctx, in, out, 16) : -1;
}

int cipher_encrypt_blocks(cipher_ctx *ctx, const void *in, void *out, size_t count)
{
    // The handle is tested here because its type is read to compute the length, before
    // cipher_encrypt makes its own check.
    return ctx ? cipher_encrypt(ctx, in, out, count * static_cast<size_t>(ctx->type->block_size)) : -1;
}

int cipher_decrypt_blocks(cipher_ctx *ctx, const void *in, void *out, size_t count)
{
    return ctx ? cipher_decrypt(ctx, in, out, count * static_cast<size_t>(ctx->type->block_size)) : -1;
}

int cipher_encrypt(cipher_ctx *ctx, const void *in, void *out, size_t len)
{
    const cipher_ops *o = ops_of(ctx);
    return o ? o->encrypt(ctx, in, out, len) : -1;
}

int cipher_decrypt(cipher_ctx *ctx, const void *in, void *out, size_t len)
{
    const cipher_ops *o = ops_of(ctx);
    return o ? o->decrypt(ctx, in, out, len) : -1;
}

void *encipher_alloc(cipher_ctx *ctx, const void *in, size_t ilen, uint32_t *olen)
{
    if (!ops_of(ctx) || !in || ilen == 0) return nullptr;
    size_t bs = pad_block(ctx);
    // At least one byte of padding is added, so a full last block gains another block: 16 bytes
    // become 32, and 20 bytes also become 32. Without this, the end of the data could not be told
    // from padding.
    size_t out_len = (ilen / bs + 1) * bs;
    if (out_len > UINT32_MAX) return nullptr;
    auto *work = static_cast<uint8_t *>(os_malloc(out_len));
    if (!work) return nullptr;
    memcpy(work, in, ilen);
    // Each padding byte holds the padding's length: for 20 bytes of input, twelve bytes of value
    // 12 follow. The length is at most 16, so it fits in a byte.
    memset(work + ilen, static_cast<int>(out_len - ilen), out_len - ilen);
    void *out = os_malloc(out_len);
    if (out) cipher_encrypt(ctx, work, out, out_len);
    memset(work, 0, out_len);
    os_free(work);
    if (out && olen) *olen = static_cast<uint32_t>(out_len);
    return out;
}

// Reverses encipher_alloc. The result is a new buffer of ilen bytes that the caller releases with
// os_free; the padding stays in it, and only the reported length leaves it out.
void *decipher_alloc(cipher_ctx *ctx, const void *in, size_t ilen, uint32_t *olen)
{
    if (!ops_of(ctx) || !in || ilen == 0) return nullptr;
    size_t bs = pad_block(ctx);
    // encipher_alloc produces whole padding units, so any other length cannot be its output.
    PL_CHECK(k_tag, ilen % bs == 0, "pl_is_align(ilen, bs)", nullptr);
    if (ilen > UINT32_MAX) return nullptr;
    auto *out = static_cast<uint8_t *>(os_malloc(ilen));
    if (!out) return nullptr;
    cipher_decrypt(ctx, in, out, ilen);
    // The padding is looked at only when the caller asks for the length; without olen all ilen
    // bytes are returned unexamined.
    if (olen) {
        // The last byte tells how many bytes to drop: with ilen = 32 and a last byte of 12, the
        // reported length is 20. A value above the padding unit, as a wrong key can produce,
        // discards the buffer. ilen is nonzero here, so the index is valid.
        size_t last = out[ilen - 1];
        if (last > bs) {
            os_free(out);
            PL_ASSERT_LOG(k_tag, "last_bs<=bs");
            pl_dump_stack();
            return nullptr;
        }
        *olen = static_cast<uint32_t>(ilen - last);
    }
    return out;
}
