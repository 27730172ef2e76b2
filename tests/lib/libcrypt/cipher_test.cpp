// The registry's own cases, and the openssl enc command as the peer: it must
// decipher what encipher_alloc wrote and write what decipher_alloc reads.
#include "libcrypt/cipher.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "libpal/env/malloc.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes hex(const std::string &text)
{
    bytes out;
    // The loop takes two digits at a time, so "0a1" gives the single byte 0x0a.
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

std::string to_hex(const bytes &b)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    // The high nibble comes first, so 0x4f becomes "4f", the order openssl expects after -K.
    for (uint8_t c : b) s += {digits[c >> 4], digits[c & 15]};
    return s;
}

// A keyed context of the test, freed with the test.
struct Keyed {
    cipher_ctx *ctx;
    // The key is handed over as a bare pointer, so the vector must hold at least the key length of
    // the named cipher. Copying a Keyed would free ctx twice; declare one per context.
    Keyed(const char *name, const bytes &key) : ctx(cipher_init_by_name(name)) { cipher_set_key(ctx, key.data()); }
    ~Keyed() { cipher_free(ctx); }
};

// The whole buffer a call returned, freed.
bytes take(void *p, uint32_t len)
{
    // len is the size of the buffer, not of the text in it. After decipher_alloc the two differ,
    // because the padding stays in the buffer while the reported length leaves it out.
    bytes out(static_cast<uint8_t *>(p), static_cast<uint8_t *>(p) + len);
    os_free(p);
    return out;
}

bytes random_bytes(size_t n, unsigned seed)
{
    // A fixed seed gives the same bytes on each run, so a failing length can be repeated with the
    // same data.
    std::mt19937 gen(seed);
    bytes b(n);
    for (uint8_t &c : b) c = static_cast<uint8_t>(gen());
    return b;
}

void write_bytes(const std::string &path, const bytes &b)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

bytes read_bytes(const std::string &path)
{
    std::string s = read_file(path);
    return bytes(s.begin(), s.end());
}

// Bytes 0x00 to 0x1f in order. It is long enough for each cipher here; those with 16-byte keys
// read the first half.
const bytes k_key32 = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

}  // namespace

TEST(Cipher, TableLooksUpByIdAndByNameInAnyCase)
{
    struct Case {
        const char *name;
        int id, bs, key_len;
    } cases[] = {
        {"aes_256_ecb", CIPHER_AES_256_ECB, 16, 32},
        {"AES_128_ECB", CIPHER_AES_128_ECB, 16, 16},
        {"SM4", CIPHER_SM4, 16, 16},
        {"rc4", CIPHER_RC4, 0, 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const cipher_type *t = cipher_type_by_name(c.name);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->id, c.id);
        // Pointers are compared: both lookups must lead to the same table row, not to equal
        // copies.
        EXPECT_EQ(cipher_type_by_id(c.id), t);
        EXPECT_EQ(t->key_len, c.key_len);
        // rc4 reports a block size of 0, although encipher_alloc still pads its input to steps of
        // 16, as the tests below show.
        EXPECT_EQ(cipher_get_bs(c.id), c.bs);
        EXPECT_EQ(cipher_get_bs_by_name(c.name), c.bs);
        EXPECT_STRCASEEQ(cipher_get_name(c.id), c.name);
    }
    // Unknown names and ids are answered with null, an empty string or 0, and a null context with
    // -1, so callers have to check the result before they use it.
    EXPECT_EQ(cipher_type_by_name("des"), nullptr);
    EXPECT_EQ(cipher_type_by_id(5), nullptr);
    EXPECT_STREQ(cipher_get_name(0), "");
    EXPECT_EQ(cipher_get_bs_by_name("des"), 0);
    EXPECT_EQ(cipher_init(9), nullptr);
    EXPECT_EQ(cipher_init_by_name("aes"), nullptr);
    EXPECT_EQ(cipher_set_key(nullptr, k_key32.data()), -1);
}

// FIPS-197 C.1 and C.3, GB/T 32907-2016: the example block is the first
// block of the output, a whole block of padding follows.
TEST(Cipher, PublishedExamplesAreTheFirstBlockOfThePaddedOutput)
{
    struct Case {
        const char *name;
        const char *key;
        const char *plain;
        const char *cipher;
    } cases[] = {
        {"aes_128_ecb", "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
         "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"aes_256_ecb", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
        {"sm4", "0123456789abcdeffedcba9876543210", "0123456789abcdeffedcba9876543210",
         "681edf34d206965e86b3e94f536e4246"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Keyed k(c.name, hex(c.key));
        bytes plain = hex(c.plain);
        uint32_t olen = 0;
        bytes out = take(encipher_alloc(k.ctx, plain.data(), plain.size(), &olen), 32);
        EXPECT_EQ(olen, 32u);
        EXPECT_EQ(to_hex(bytes(out.begin(), out.begin() + 16)), c.cipher);
    }
}

TEST(Cipher, KeyIsReadForTheRowsLengthOnly)
{
    bytes a = k_key32, b = k_key32;
    // Index 20 lies in the second half of the key, so just the 32-byte cipher can notice the
    // change.
    b[20] ^= 0xff;  // beyond the 16 bytes of the 128-bit ciphers
    bytes plain(16, 'x');
    for (const char *name : {"aes_128_ecb", "sm4", "rc4", "aes_256_ecb"}) {
        SCOPED_TRACE(name);
        Keyed ka(name, a), kb(name, b);
        uint32_t la = 0, lb = 0;
        bytes oa = take(encipher_alloc(ka.ctx, plain.data(), plain.size(), &la), 32);
        bytes ob = take(encipher_alloc(kb.ctx, plain.data(), plain.size(), &lb), 32);
        // For the three 16-byte ciphers the right side is true and the outputs must match. For
        // aes_256_ecb it is false, so the changed byte must change the output; this guards against
        // a key cut short.
        EXPECT_EQ(oa == ob, std::string(name) != "aes_256_ecb");
    }
}

TEST(Cipher, RoundTripsEveryLengthAndPadsToTheNextBlock)
{
    // The table ends at a row with a null name, so a newly added cipher is tested here without
    // touching this loop.
    for (const cipher_type *t = g_cipher_types; t->name; t++) {
        for (size_t n = 1; n <= 64; n++) {
            SCOPED_TRACE(std::string(t->name) + " " + std::to_string(n));
            bytes plain = random_bytes(n, static_cast<unsigned>(n));
            // Each direction gets its own freshly keyed context, so the round trip does not lean
            // on any state that enciphering left behind.
            Keyed enc(t->name, k_key32), dec(t->name, k_key32);
            uint32_t olen = 0;
            void *out = encipher_alloc(enc.ctx, plain.data(), n, &olen);
            ASSERT_NE(out, nullptr);
            // At least one byte of padding is added, so an aligned length grows by a whole block:
            // n = 15 gives 16, n = 16 gives 32 and n = 64 gives 80.
            ASSERT_EQ(olen, (n / 16 + 1) * 16);
            bytes cipher = take(out, olen);
            EXPECT_EQ(cipher.size(), olen);
            uint32_t plen = 0;
            // The size passed to take is olen, not plen: the returned buffer is as long as the
            // ciphertext, and plen only tells where the text ends.
            bytes back = take(decipher_alloc(dec.ctx, cipher.data(), olen, &plen), olen);
            ASSERT_EQ(plen, n);
            EXPECT_EQ(bytes(back.begin(), back.begin() + n), plain);
            // Each padding byte holds the number of padding bytes: for n = 13 the last three bytes
            // are 3, for n = 16 a whole block of 16 follows.
            for (size_t i = n; i < olen; i++) EXPECT_EQ(back[i], olen - n);  // padding kept behind
        }
    }
}

TEST(Cipher, Rc4GivesTheSameBytesForFreshlyKeyedContexts)
{
    bytes plain = {'h', 'e', 'l', 'l', 'o'};
    Keyed a("rc4", k_key32), b("rc4", k_key32);
    uint32_t la = 0, lb = 0;
    // Five bytes come out as 16, so rc4 output is padded like that of the block ciphers and its
    // length does not show the exact text length.
    bytes oa = take(encipher_alloc(a.ctx, plain.data(), 5, &la), 16);
    bytes ob = take(encipher_alloc(b.ctx, plain.data(), 5, &lb), 16);
    EXPECT_EQ(la, 16u);
    EXPECT_EQ(oa, ob);
    EXPECT_NE(bytes(oa.begin(), oa.begin() + 5), plain);
}

TEST(Cipher, BadBuffersGiveNoneAndLogTheFailedCheck)
{
    Keyed k("aes_128_ecb", k_key32);
    uint8_t in[32] = {};
    uint32_t olen = 777;
    EXPECT_EQ(encipher_alloc(k.ctx, in, 0, &olen), nullptr);
    EXPECT_EQ(decipher_alloc(k.ctx, in, 0, &olen), nullptr);
    // A refused call leaves olen as it was, so a caller must look at the returned pointer and not
    // at the length.
    EXPECT_EQ(olen, 777u);
    {
        LogCapture cap;
        // 31 is no multiple of the block size 16, so the ciphertext is refused by the alignment
        // check.
        EXPECT_EQ(decipher_alloc(k.ctx, in, 31, &olen), nullptr);
        EXPECT_TRUE(cap.contains("expr[pl_is_align(ilen, bs)]: assert failed")) << cap.text();
        EXPECT_EQ(cap.lines()[0].tag, "tag");
        EXPECT_EQ(cap.lines()[0].level, LOG2_ERR);
    }
    // a last plaintext byte of 0x11 is no padding
    uint8_t plain[32];
    memset(plain, 0x11, sizeof plain);
    uint8_t cipher[32];
    // cipher_encrypt adds no padding of its own, so the deciphered text ends in 0x11. Read as a
    // padding count that is 17, one more than the block size of 16, and the check refuses it.
    ASSERT_EQ(cipher_encrypt(k.ctx, plain, cipher, sizeof cipher), 0);
    {
        LogCapture cap;
        EXPECT_EQ(decipher_alloc(k.ctx, cipher, 32, &olen), nullptr);
        EXPECT_TRUE(cap.contains("expr[last_bs<=bs]: assert failed")) << cap.text();
    }
    EXPECT_EQ(olen, 777u);
    // without olen nothing is read from the padding; 0 removes nothing
    void *whole = decipher_alloc(k.ctx, cipher, 32, nullptr);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(memcmp(whole, plain, 32), 0);
    os_free(whole);
    // With the second block zeroed the padding count reads as 0, which passes the check, and all
    // 32 bytes count as text.
    memset(plain + 16, 0, 16);
    cipher_encrypt(k.ctx, plain, cipher, sizeof cipher);
    bytes zero = take(decipher_alloc(k.ctx, cipher, 32, &olen), 32);
    EXPECT_EQ(olen, 32u);
}

TEST(Cipher, BlockCallsServeAesOnlyAndBufferCallsSkipAPartialTail)
{
    Keyed aes("aes_128_ecb", k_key32), sm4("sm4", k_key32), rc4("rc4", k_key32);
    uint8_t in[20], out[20], back[20];
    for (int i = 0; i < 20; i++) in[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(cipher_encrypt_block(aes.ctx, in, out), 0);
    EXPECT_EQ(cipher_decrypt_block(aes.ctx, out, back), 0);
    EXPECT_EQ(memcmp(back, in, 16), 0);
    // sm4 and rc4 contexts get -1 from the single-block calls. sm4 is still served by
    // cipher_encrypt, as the next step shows, so the refusal belongs to the call and not to the
    // cipher.
    EXPECT_EQ(cipher_encrypt_block(sm4.ctx, in, out), -1);
    EXPECT_EQ(cipher_encrypt_block(rc4.ctx, in, out), -1);
    EXPECT_EQ(cipher_decrypt_block(sm4.ctx, in, out), -1);

    memset(out, 0xaa, sizeof out);
    // 20 bytes hold one whole block and 4 bytes more. The call still returns 0 and writes nothing
    // for those 4, so out[16] to out[19] keep 0xaa. Text of any length has to go through
    // encipher_alloc, which pads it.
    EXPECT_EQ(cipher_encrypt(sm4.ctx, in, out, 20), 0);
    for (int i = 16; i < 20; i++) EXPECT_EQ(out[i], 0xaa);
    uint8_t two[32], twice[32];
    memcpy(two, in, 16);
    memcpy(two + 16, in, 16);
    EXPECT_EQ(cipher_encrypt_blocks(aes.ctx, two, twice, 2), 0);
    EXPECT_EQ(memcmp(twice, twice + 16, 16), 0);  // ECB: equal blocks show
    // Source and target are the same buffer, so deciphering several blocks in place must work.
    EXPECT_EQ(cipher_decrypt_blocks(aes.ctx, twice, twice, 2), 0);
    EXPECT_EQ(memcmp(twice, two, 32), 0);
}

// openssl enc -d must read what encipher_alloc wrote, and decipher_alloc
// what openssl enc -e wrote (PKCS#7, no IV), for lengths 1 to 64 and 1 MB.
TEST(Cipher, OpensslEncAgreesInBothDirections)
{
    // The peer is required: without openssl the test fails instead of being skipped.
    ASSERT_EQ(system("command -v openssl >/dev/null 2>&1"), 0) << "openssl not found: install the Debian package openssl";
    struct Peer {
        const char *name;
        const char *openssl;
        size_t key_len;
    } peers[] = {{"aes_128_ecb", "aes-128-ecb", 16}, {"aes_256_ecb", "aes-256-ecb", 32}, {"sm4", "sm4-ecb", 16}};
    TempDir dir;
    std::vector<size_t> lengths;
    for (size_t n = 1; n <= 64; n++) lengths.push_back(n);
    // 1 << 20 is 1048576, the number written out in the shell loop below. The two lists of lengths
    // must stay the same, or openssl would miss files or look for ones that were not written.
    lengths.push_back(1 << 20);
    for (const Peer &p : peers) {
        SCOPED_TRACE(p.name);
        bytes key = random_bytes(p.key_len, 99);
        // One context serves all lengths of a cipher, first to encipher and later to decipher, so
        // no call may spoil the key for the next one.
        Keyed k(p.name, key);
        for (size_t n : lengths) {
            bytes plain = random_bytes(n, static_cast<unsigned>(n * 31));
            std::string base = dir.file(std::to_string(n));
            uint32_t olen = 0;
            void *c = encipher_alloc(k.ctx, plain.data(), n, &olen);
            ASSERT_NE(c, nullptr);
            write_bytes(base + ".ours", take(c, olen));
            write_bytes(base + ".plain", plain);
        }
        // one shell for all lengths of a cipher
        std::string script = "cd '" + dir.path() + "' && for n in $(seq 1 64) 1048576; do " + "openssl enc -d -" +
                             p.openssl + " -K " + to_hex(key) + " -in $n.ours -out $n.back && " + "openssl enc -e -" +
                             p.openssl + " -K " + to_hex(key) + " -in $n.plain -out $n.theirs || exit 1; done";
        // The loop leaves with status 1 at the first openssl command that fails, for example when
        // it rejects the padding of a .ours file. Success only means that the commands ran; the
        // contents are compared below.
        ASSERT_EQ(system(script.c_str()), 0) << script;
        for (size_t n : lengths) {
            SCOPED_TRACE(n);
            std::string base = dir.file(std::to_string(n));
            bytes plain = read_bytes(base + ".plain");
            EXPECT_EQ(read_bytes(base + ".back"), plain);
            bytes theirs = read_bytes(base + ".theirs");
            uint32_t plen = 0;
            void *back = decipher_alloc(k.ctx, theirs.data(), theirs.size(), &plen);
            ASSERT_NE(back, nullptr);
            // The buffer is as long as the ciphertext, so the padding is still in it and is cut
            // off with n for the comparison.
            bytes got = take(back, static_cast<uint32_t>(theirs.size()));
            ASSERT_EQ(plen, n);
            EXPECT_EQ(bytes(got.begin(), got.begin() + n), plain);
        }
    }
}
