/*
 * Converts bytes to base64 text and back. The encoders all end in str_base64_encode_imp, which
 * picks the alphabet and pad by its url argument; the _buf and _alloc forms add only buffer
 * handling and what is left behind on failure. Decoding runs through str_base64_decode and one
 * table built at compile time from the same two alphabets, so a single decoder serves both
 * variants.
 */
#include "libpal/string/str_base64.h"

#include <cstdint>
#include <cstring>

#include "libpal/env/log2_entry.h"
#include "libpal/env/malloc.h"
#include "libpal/env/pl_check.h"

namespace {

struct b64_form {
    const char *alphabet;
    char pad;
};

constexpr b64_form k_forms[] = {
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", '='},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", ','},
};

struct b64_table {
    signed char v[256];
};

// Values of both alphabets; -1 outside them.
constexpr b64_table make_decode_table()
{
    b64_table t{};
    for (int c = 0; c < 256; c++)
        t.v[c] = -1;
    // The alphabets differ only in their last two characters, so '+' and '-' both become 62, '/'
    // and '_' both 63, and no entry is overwritten with another value.
    for (const b64_form &f : k_forms)
        for (int i = 0; i < 64; i++)
            t.v[(unsigned char)f.alphabet[i]] = (signed char)i;
    return t;
}

constexpr b64_table k_decode = make_decode_table();

}  // namespace

ssize_t str_base64_encode_imp(const void *data, size_t len, char *out, size_t out_size, int url)
{
    // The full output length is settled here, which is why the loops below write without testing
    // for room.
    PL_CHECK("pal", data && out && !(len >= PL_BASE64_MAX_IN || out_size < PL_BASE64_ENCODE_LEN(len)),
             "ib && ob && !(in >= UINT32_MAX / 4 || on < PL_BASE64_ENCODE_LEN(in))", -1);
    const b64_form &f = k_forms[url ? 1 : 0];
    const unsigned char *p = (const unsigned char *)data;
    char *o = out;
    uint32_t acc = 0;
    int bits = 0;
    // For the byte 'a' (0x61) the first digit is 0x61 >> 2 = 24, 'Y', and 2 bits wait. At most 4
    // bits wait between bytes, so the 16 bits kept in acc suffice.
    for (size_t i = 0; i < len; i++) {
        acc = (acc << 8 | p[i]) & 0xffff;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            *o++ = f.alphabet[(acc >> bits) & 63];
        }
    }
    // Waiting bits are filled up with zeros on the right: for 'a', (0x61 << 4) & 63 = 16 gives
    // 'Q', and the padding makes it "YQ==".
    if (bits)
        *o++ = f.alphabet[(acc << (6 - bits)) & 63];
    while ((o - out) % 4)
        *o++ = f.pad;
    *o = '\0';
    return o - out;
}

ssize_t str_base64_encode(const void *data, size_t len, char *out, size_t out_size)
{
    return str_base64_encode_imp(data, len, out, out_size, 0);
}

ssize_t str_base64_encode_url(const void *data, size_t len, char *out, size_t out_size)
{
    return str_base64_encode_imp(data, len, out, out_size, 1);
}

char *str_base64_encode_buf_imp(const char *text, char *out, size_t out_size, int url)
{
    // A none text reaches the encoder as a none data pointer, is refused there and so takes the
    // failure path.
    size_t n = text ? strlen(text) + 1 : 0;
    if (str_base64_encode_imp(text, n, out, out_size, url) < 0) {
        if (out && out_size)
            out[0] = '\0';
        LOG2(LOG2_ERR, "pal", "str_base64_encode ib_len=%zu failed", n);
        pl_dump_stack();
    }
    return out;
}

char *str_base64_encode_buf(const char *text, char *out, size_t out_size)
{
    return str_base64_encode_buf_imp(text, out, out_size, 0);
}

char *str_base64_encode_url_buf(const char *text, char *out, size_t out_size)
{
    return str_base64_encode_buf_imp(text, out, out_size, 1);
}

namespace {

char *encode_alloc(const void *data, size_t len, int url)
{
    // An oversized len gets a one-byte block instead of a computed size; the encoder then refuses
    // it and the block is freed.
    size_t size = len < PL_BASE64_MAX_IN ? PL_BASE64_ENCODE_LEN(len) : 1;
    char *out = (char *)os_zalloc(size);
    if (!out)
        return nullptr;
    if (str_base64_encode_imp(data, len, out, size, url) < 0) {
        os_free(out);
        return nullptr;
    }
    return out;
}

}  // namespace

char *str_base64_encode_alloc(const void *data, size_t len) { return encode_alloc(data, len, 0); }

char *str_base64_encode_url_alloc(const void *data, size_t len) { return encode_alloc(data, len, 1); }

ssize_t str_base64_decode(const char *text, void *out, size_t out_size)
{
    PL_CHECK("pal", text && out, "ib && ob", -1);
    unsigned char *o = (unsigned char *)out;
    size_t n = 0;
    uint32_t acc = 0;
    for (size_t i = 0;; i++) {
        unsigned char c = (unsigned char)text[i];
        if (c == '\0' || c == ',' || c == '=')
            break;
        int v = k_decode.v[c];
        if (v < 0) {
            LOG2(LOG2_ERR, "pal", "invalid chr=0x%x [%c]", c, c);
            pl_dump_stack();
            return -1;
        }
        acc = (acc << 6 | (uint32_t)v) & 0xffffff;
        // The first character of a group of four completes no byte; the other three each complete
        // one, with shifts 4, 2 and 0. "YQ" gives (24 << 6 | 16) >> 4 = 97, 'a'.
        if (i % 4 == 0)
            continue;
        if (n >= out_size)
            return -1;
        o[n++] = (unsigned char)(acc >> (6 - 2 * (i % 4)));
    }
    return (ssize_t)n;
}

void *str_base64_decode_alloc(const char *text, size_t *out_len)
{
    PL_ASSERT("pal", text != nullptr, "ib!=NULL");
    PL_ASSERT("pal", out_len != nullptr, "on!=NULL");
    // Four characters yield at most three bytes, so the text's length is room enough.
    size_t size = strlen(text);
    void *out = os_malloc(size ? size : 1);
    if (!out)
        return nullptr;
    ssize_t n = str_base64_decode(text, out, size);
    if (n < 0) {
        os_free(out);
        return nullptr;
    }
    *out_len = (size_t)n;
    return out;
}

char *str_base64_decode_buf(const char *text, char *out, size_t out_size)
{
    // Zeroing first supplies the NUL whenever the data is shorter than out.
    if (out && out_size)
        memset(out, 0, out_size);
    ssize_t n = str_base64_decode(text, out, out_size);
    // Data that fills out exactly must bring its own NUL as the last byte: with out_size 4, "abc"
    // plus NUL passes and "abcd" counts as a failure.
    if (n < 0 || (n > 0 && (size_t)n == out_size && out[n - 1] != '\0')) {
        if (out && out_size)
            memset(out, 0, out_size);
        LOG2(LOG2_ERR, "pal", "str_base64_decode ib_len=%zu failed", text ? strlen(text) : (size_t)0);
        pl_dump_stack();
    }
    return out;
}
