// The program's additions over Mbed TLS: a random source of the Mbed TLS
// callback form drawn from the kernel, RSA with PKCS#1 v1.5 padding in all
// four directions over a key the caller holds, and a debug listing of the
// ciphersuites. Built on the library's public API only; no state, no locks
// (the RSA context is the caller's and is not shared during a call).
#pragma once

#include <mbedtls/rsa.h>

#include <cstddef>

// Fills out with 32-bit values of the kernel's generator, four bytes per
// value in memory order, the last value cut to what is left. The context is
// not used. 0, or MBEDTLS_ERR_ENTROPY_SOURCE_FAILED when the kernel gives
// nothing.
int mbedtls_rng_default(void *ctx, unsigned char *out, size_t len);

// (key, output, in: output capacity / out: output length, input, input
// length) -> 0, -1 for a refused length or padding, or the RSA operation's
// own error. k is the modulus size in bytes: encryption takes at most
// k - 11 bytes and writes k; decryption takes exactly k bytes. Every call
// needs a capacity of k.
int rsa_pkcs1_v15_public_encrypt(mbedtls_rsa_context *rsa, unsigned char *out, size_t *out_len,
                                 const unsigned char *in, size_t in_len);
int rsa_pkcs1_v15_public_decrypt(mbedtls_rsa_context *rsa, unsigned char *out, size_t *out_len,
                                 const unsigned char *in, size_t in_len);
int rsa_pkcs1_v15_private_encrypt(mbedtls_rsa_context *rsa, unsigned char *out, size_t *out_len,
                                  const unsigned char *in, size_t in_len);
int rsa_pkcs1_v15_private_decrypt(mbedtls_rsa_context *rsa, unsigned char *out, size_t *out_len,
                                  const unsigned char *in, size_t in_len);

// Logs "[NAME]" for every ciphersuite Mbed TLS knows, at dbg with the tag
// "tag". 0.
int mbedtls_ssl_ciphersuite_dump(void);
