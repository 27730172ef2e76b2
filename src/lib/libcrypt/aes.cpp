/*
 * Builds the AES S-boxes and round tables at compile time, then expands keys and runs single
 * blocks through them. A schedule must be made for the direction it will serve, since decryption
 * uses the same round keys reversed and partly transformed. The round count travels inside the
 * schedule, and the block routine refuses to run when it is not one of the three valid ones. One
 * template serves both directions by switching tables and the sense of the row shift.
 */
#include "libcrypt/aes.h"

#include <array>
#include <cstring>

#include "libcrypt/be32.h"

namespace {

// Tables derived at compile time from the field GF(2^8) of the standard.
constexpr uint8_t xtime(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }

// Shift-and-add product in the field: each set bit of b XORs in the current a, which doubles at
// every step. For a = 0x80 and b = 3, p becomes 0x80, a becomes 0x1b, and the result is 0x9b.
constexpr uint8_t gmul(uint8_t a, uint8_t b)
{
    uint8_t p = 0;
    for (; b; b >>= 1, a = xtime(a))
        if (b & 1) p ^= a;
    return p;
}

constexpr uint8_t rotl8(uint8_t x, int n) { return static_cast<uint8_t>((x << n) | (x >> (8 - n))); }

constexpr std::array<uint8_t, 256> make_sbox()
{
    std::array<uint8_t, 256> exp{}, log{}, s{};
    uint8_t p = 1;
    for (int i = 0; i < 255; i++) {
        exp[i] = p;
        log[p] = static_cast<uint8_t>(i);
        p = gmul(p, 3);
    }
    for (int x = 0; x < 256; x++) {
        // 3 generates all 255 nonzero field elements, so the inverse of x is 3 to the power 255 -
        // log x. The modulo matters for x = 1, whose log is 0: exp[255] is never filled, while
        // exp[0] gives 1. Zero has no inverse and stays 0, so s[0] is 0x63.
        uint8_t inv = x ? exp[(255 - log[x]) % 255] : 0;
        s[x] = static_cast<uint8_t>(inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^ rotl8(inv, 3) ^ rotl8(inv, 4) ^ 0x63);
    }
    return s;
}

constexpr std::array<uint8_t, 256> k_sbox = make_sbox();

constexpr std::array<uint8_t, 256> make_inv_sbox()
{
    std::array<uint8_t, 256> inv{};
    for (int x = 0; x < 256; x++) inv[k_sbox[x]] = static_cast<uint8_t>(x);
    return inv;
}

constexpr std::array<uint8_t, 256> k_inv_sbox = make_inv_sbox();

constexpr uint32_t word(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    return (uint32_t(a) << 24) | (uint32_t(b) << 16) | (uint32_t(c) << 8) | d;
}

constexpr uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// T[k][x]: the column that byte x (after the S-box) gives in row k of
// MixColumns (encryption) or InvMixColumns (decryption).
using ttable = std::array<std::array<uint32_t, 256>, 4>;

constexpr ttable make_te()
{
    ttable t{};
    for (int x = 0; x < 256; x++) {
        uint8_t s = k_sbox[x];
        // For x = 0, s is 0x63 and the word is 0xc66363a5. The other tables are this one rotated
        // by a byte per row, so t[1][0] is 0xa5c66363.
        t[0][x] = word(gmul(s, 2), s, s, gmul(s, 3));
        for (int k = 1; k < 4; k++) t[k][x] = rotr(t[0][x], 8 * k);
    }
    return t;
}

constexpr ttable make_td()
{
    ttable t{};
    for (int x = 0; x < 256; x++) {
        uint8_t s = k_inv_sbox[x];
        t[0][x] = word(gmul(s, 14), gmul(s, 9), gmul(s, 13), gmul(s, 11));
        for (int k = 1; k < 4; k++) t[k][x] = rotr(t[0][x], 8 * k);
    }
    return t;
}

constexpr ttable k_te = make_te();
constexpr ttable k_td = make_td();

inline uint8_t b0(uint32_t x) { return static_cast<uint8_t>(x >> 24); }
inline uint8_t b1(uint32_t x) { return static_cast<uint8_t>(x >> 16); }
inline uint8_t b2(uint32_t x) { return static_cast<uint8_t>(x >> 8); }
inline uint8_t b3(uint32_t x) { return static_cast<uint8_t>(x); }

uint32_t sub_word(uint32_t x) { return word(k_sbox[b0(x)], k_sbox[b1(x)], k_sbox[b2(x)], k_sbox[b3(x)]); }

// Key expansion of nk key words into 4 x (rounds + 1) round-key words.
void expand(const void *key, int nk, aes_ctx *cx)
{
    // Four key words give 10 rounds and 44 schedule words; eight give 14 rounds and 60, which
    // exactly fills ks.
    const int rounds = nk + 6;
    const int total = 4 * (rounds + 1);
    const auto *k = static_cast<const uint8_t *>(key);
    uint32_t *w = cx->ks;
    for (int i = 0; i < nk; i++) w[i] = be32_load(k + 4 * i);
    uint8_t rcon = 1;
    for (int i = nk; i < total; i++) {
        uint32_t t = w[i - 1];
        if (i % nk == 0) {
            t = sub_word((t << 8) | (t >> 24)) ^ (uint32_t(rcon) << 24);
            rcon = xtime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            // Reached with eight key words only: the middle word of each group is substituted too,
            // without rotation or round constant.
            t = sub_word(t);
        }
        w[i] = w[i - nk] ^ t;
    }
    memset(cx->inf, 0, sizeof cx->inf);
    cx->inf[0] = static_cast<uint8_t>(16 * rounds);
}

// The schedule of the equivalent inverse cipher: the round keys in reverse
// order, the inner ones through InvMixColumns.
void invert(aes_ctx *cx)
{
    // expand must have run first, as the round count comes from the byte it stored.
    const int rounds = cx->inf[0] / 16;
    uint32_t *w = cx->ks;
    for (int i = 0, j = 4 * rounds; i < j; i += 4, j -= 4)
        for (int n = 0; n < 4; n++) {
            uint32_t t = w[i + n];
            w[i + n] = w[j + n];
            w[j + n] = t;
        }
    for (int i = 4; i < 4 * rounds; i++) {
        uint32_t x = w[i];
        // k_td already includes the inverse S-box, so going through k_sbox first cancels it and
        // leaves InvMixColumns alone. The loop bounds leave out the first and last round keys,
        // which are not added after an InvMixColumns step.
        w[i] = k_td[0][k_sbox[b0(x)]] ^ k_td[1][k_sbox[b1(x)]] ^ k_td[2][k_sbox[b2(x)]] ^ k_td[3][k_sbox[b3(x)]];
    }
}

int rounds_of(const aes_ctx *cx)
{
    uint8_t inf = cx->inf[0];
    return inf == 160 || inf == 192 || inf == 224 ? inf / 16 : 0;
}

int key_words(int length)
{
    switch (length) {
    case 16:
    case 128:
        return 4;
    case 24:
    case 192:
        return 6;
    case 32:
    case 256:
        return 8;
    default:
        return 0;
    }
}

// One block through the cipher or, with Inverse, the equivalent inverse
// cipher: the same rounds over other tables, the columns taken in the other
// direction (ShiftRows or InvShiftRows).
template <bool Inverse>
int aes_block(const void *in, void *out, const aes_ctx *cx)
{
    const int rounds = rounds_of(cx);
    if (!rounds) return 1;
    const ttable &T = Inverse ? k_td : k_te;
    const std::array<uint8_t, 256> &S = Inverse ? k_inv_sbox : k_sbox;
    // Row 1 comes from the next column when encrypting and from the previous one when decrypting,
    // where adding 3 modulo 4 is a step back. Row 2 moves by two either way.
    constexpr int d1 = Inverse ? 3 : 1, d3 = Inverse ? 1 : 3;
    const auto *src = static_cast<const uint8_t *>(in);
    const uint32_t *rk = cx->ks;
    uint32_t s[4], t[4];
    for (int i = 0; i < 4; i++) s[i] = be32_load(src + 4 * i) ^ rk[i];
    for (int r = 1; r < rounds; r++) {
        rk += 4;
        // Each new column reads all four old ones, so results gather in t and replace s only once
        // the round is complete.
        for (int i = 0; i < 4; i++)
            t[i] = T[0][b0(s[i])] ^ T[1][b1(s[(i + d1) & 3])] ^ T[2][b2(s[(i + 2) & 3])] ^ T[3][b3(s[(i + d3) & 3])] ^ rk[i];
        for (int i = 0; i < 4; i++) s[i] = t[i];
    }
    rk += 4;
    auto *dst = static_cast<uint8_t *>(out);
    // The last round has no MixColumns step, so it takes plain S-box bytes instead of the tables.
    // The input is fully held in s by now, which is why out may overlap in.
    for (int i = 0; i < 4; i++)
        be32_store(dst + 4 * i,
                   word(S[b0(s[i])], S[b1(s[(i + d1) & 3])], S[b2(s[(i + 2) & 3])], S[b3(s[(i + d3) & 3])]) ^ rk[i]);
    return 0;
}

}  // namespace

int aes_encrypt_key128(const void *key, aes_ctx *cx) { return aes_encrypt_key(key, 16, cx); }
int aes_encrypt_key192(const void *key, aes_ctx *cx) { return aes_encrypt_key(key, 24, cx); }
int aes_encrypt_key256(const void *key, aes_ctx *cx) { return aes_encrypt_key(key, 32, cx); }

int aes_decrypt_key128(const void *key, aes_ctx *cx) { return aes_decrypt_key(key, 16, cx); }
int aes_decrypt_key192(const void *key, aes_ctx *cx) { return aes_decrypt_key(key, 24, cx); }
int aes_decrypt_key256(const void *key, aes_ctx *cx) { return aes_decrypt_key(key, 32, cx); }

int aes_encrypt_key(const void *key, int length, aes_ctx *cx)
{
    int nk = key_words(length);
    if (!nk) return 1;
    expand(key, nk, cx);
    return 0;
}

int aes_decrypt_key(const void *key, int length, aes_ctx *cx)
{
    int nk = key_words(length);
    if (!nk) return 1;
    expand(key, nk, cx);
    invert(cx);
    return 0;
}

int aes_encrypt(const void *in, void *out, const aes_ctx *cx) { return aes_block<false>(in, out, cx); }

int aes_decrypt(const void *in, void *out, const aes_ctx *cx) { return aes_block<true>(in, out, cx); }
