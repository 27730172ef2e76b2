/*
 * Supplies random bytes from the kernel in the form of an Mbed TLS generator callback, and does
 * PKCS#1 v1.5 padding itself around the library's raw RSA operations. The four RSA entry points
 * differ only in the key operation and block type they hand to encrypt or decrypt. Type 2 goes
 * with public encryption and private decryption, type 1 with the opposite pair. *out_len carries
 * the room in out on entry and the length written after success; failures return a nonzero code.
 */
#include "liblue2/lmbedtls/mbedtls_host.h"

#include <mbedtls/entropy.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/ssl.h>
#include <mbedtls/ssl_ciphersuites.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "libpal/env/log2_entry.h"

namespace {

constexpr size_t k_pad_min = 8;          // padding bytes every block holds
// The largest input is the key length less this: 256 - 11 = 245 bytes for a 2048-bit key.
constexpr size_t k_overhead = k_pad_min + 3;  // 00 BT padding 00

// A short or interrupted read starts the whole word again; other errors fail. With flags 0 the
// call waits until the kernel's pool is initialised.
bool kernel_u32(uint32_t *v)
{
    for (;;) {
        ssize_t n = getrandom(v, sizeof *v, 0);
        if (n == (ssize_t)sizeof *v)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

// 00 type padding 00 input into block (k bytes): type 2 pads with random
// non-zero bytes, type 1 with FF.
int pad_block(unsigned char *block, size_t k, int type, const unsigned char *in, size_t n)
{
    // encrypt has checked that n leaves room, so pad is at least k_pad_min and cannot wrap: k =
    // 256 and n = 20 give 233.
    size_t pad = k - n - 3;
    block[0] = 0;
    block[1] = (unsigned char)type;
    if (type == 1) {
        memset(block + 2, 0xff, pad);
    } else {
        for (size_t i = 0; i < pad; i++) {
            // A zero is drawn again because unpad_block takes the first zero as the end of the
            // padding.
            do {
                if (mbedtls_rng_default(nullptr, block + 2 + i, 1) != 0)
                    return MBEDTLS_ERR_ENTROPY_SOURCE_FAILED;
            } while (block[2 + i] == 0);
        }
    }
    block[2 + pad] = 0;
    if (n > 0)
        memcpy(block + 3 + pad, in, n);
    return 0;
}

// The message of a block of k bytes: type 1 wants FF padding, type 2 any
// non-zero padding; at least k_pad_min bytes of it and the 00 after.
int unpad_block(const unsigned char *block, size_t k, int type, unsigned char *out, size_t *out_len)
{
    if (block[0] != 0 || block[1] != type)
        return -1;
    size_t i = 2;
    while (i < k && block[i] != 0) {
        if (type == 1 && block[i] != 0xff)
            return -1;
        i++;
    }
    // i == k means no separator was found; i - 2 is the number of padding bytes. Nothing has been
    // written to out up to here.
    if (i == k || i - 2 < k_pad_min)
        return -1;
    i++;
    // An empty message is valid: i then equals k, the copy is skipped and the length is 0.
    if (k > i)
        memcpy(out, block + i, k - i);
    *out_len = k - i;
    return 0;
}

using rsa_op = int (*)(mbedtls_rsa_context *, const unsigned char *, unsigned char *);

int rsa_public_op(mbedtls_rsa_context *rsa, const unsigned char *in, unsigned char *out)
{
    return mbedtls_rsa_public(rsa, in, out);
}

int rsa_private_op(mbedtls_rsa_context *rsa, const unsigned char *in, unsigned char *out)
{
    // Mbed TLS uses the generator to blind the private operation. The null is its context, which
    // mbedtls_rng_default ignores.
    return mbedtls_rsa_private(rsa, mbedtls_rng_default, nullptr, in, out);
}

int encrypt(mbedtls_rsa_context *rsa, rsa_op op, int type, unsigned char *out, size_t *out_len,
            const unsigned char *in, size_t n)
{
    size_t k = mbedtls_rsa_get_len(rsa);
    // The first test keeps k - k_overhead from wrapping in the second. The output is a whole block
    // of k bytes however short the input.
    if (k < k_overhead || n > k - k_overhead || *out_len < k)
        return -1;
    std::vector<unsigned char> block(k);
    int rc = pad_block(block.data(), k, type, in, n);
    if (rc == 0)
        rc = op(rsa, block.data(), out);
    // The block holds the plain input, so it is wiped on failure too, before the vector releases
    // it. A plain memset here could be optimised away.
    mbedtls_platform_zeroize(block.data(), k);
    if (rc == 0)
        *out_len = k;
    return rc;
}

// The input must be a whole block: a shorter one would be read past its end.
int decrypt(mbedtls_rsa_context *rsa, rsa_op op, int type, unsigned char *out, size_t *out_len,
            const unsigned char *in, size_t n)
{
    size_t k = mbedtls_rsa_get_len(rsa);
    // out needs room for k bytes although the message is at most k - k_overhead, as unpad_block
    // does not check the room itself.
    if (k < k_overhead || n != k || *out_len < k)
        return -1;
    std::vector<unsigned char> block(k);
    int rc = op(rsa, in, block.data());
    if (rc == 0)
        rc = unpad_block(block.data(), k, type, out, out_len);
    mbedtls_platform_zeroize(block.data(), k);
    return rc;
}

}  // namespace

// Fills out a word at a time and cuts the last one: 6 bytes take two words, 4 bytes and then 2.
// Length 0 succeeds; after a failure out may be partly filled.
int mbedtls_rng_default(void *, unsigned char *out, size_t len)
{
    for (size_t done = 0; done < len; done += sizeof(uint32_t)) {
        uint32_t v;
        if (!kernel_u32(&v))
            return MBEDTLS_ERR_ENTROPY_SOURCE_FAILED;
        memcpy(out + done, &v, len - done < sizeof v ? len - done : sizeof v);
    }
    return 0;
}

// The padding is drawn anew on each call, so equal inputs give different blocks.
int rsa_pkcs1_v15_public_encrypt(mbedtls_rsa_context *rsa, unsigned char *out, size_t *out_len,
                                 const unsigned char *in, size_t in_len)
{
    return encrypt(rsa, rsa_public_op, 2, out, out_len, in, in_len);
}

int rsa_pkcs1_v15_public_decrypt(mbedtls_rsa_context *rsa, unsigned char *out, size_t *out_len,
                                 const unsigned char *in, size_t in_len)
{
    return decrypt(rsa, rsa_public_op, 1, out, out_len, in, in_len);
}

// The FF padding is fixed, so the same key and input give the same block;
// rsa_pkcs1_v15_public_decrypt recovers the input.
int rsa_pkcs1_v15_private_encrypt(mbedtls_rsa_context *rsa, unsigned char *out, size_t *out_len,
                                  const unsigned char *in, size_t in_len)
{
    return encrypt(rsa, rsa_private_op, 1, out, out_len, in, in_len);
}

int rsa_pkcs1_v15_private_decrypt(mbedtls_rsa_context *rsa, unsigned char *out, size_t *out_len,
                                  const unsigned char *in, size_t in_len)
{
    return decrypt(rsa, rsa_private_op, 2, out, out_len, in, in_len);
}

int mbedtls_ssl_ciphersuite_dump(void)
{
    // The library's list of suite ids ends with a 0.
    for (const int *id = mbedtls_ssl_list_ciphersuites(); *id != 0; id++)
        LOG2(LOG2_DBG, "tag", "[%s]", mbedtls_ssl_get_ciphersuite_name(*id));
    return 0;
}
