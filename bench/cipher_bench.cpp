// Buffer encryption of the cipher registry in MB/s, on 16 KiB buffers (the
// largest block size of `openssl speed`); bench/cipher_speed.sh sets these
// beside OpenSSL's numbers with its hardware paths switched off.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "libcrypt/cipher.h"

namespace {

constexpr size_t k_buf = 16384;

void run(benchmark::State &state, const char *name, bool decrypt)
{
    cipher_ctx *c = cipher_init_by_name(name);
    uint8_t key[32];
    for (int i = 0; i < 32; i++) key[i] = static_cast<uint8_t>(i * 7);
    cipher_set_key(c, key);
    std::vector<uint8_t> buf(k_buf, 0x5a);
    for (auto _ : state) {
        if (decrypt)
            cipher_decrypt(c, buf.data(), buf.data(), k_buf);
        else
            cipher_encrypt(c, buf.data(), buf.data(), k_buf);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_buf));
    cipher_free(c);
}

}  // namespace

static void BM_Cipher_Aes256EcbEncrypt(benchmark::State &state) { run(state, "aes_256_ecb", false); }
static void BM_Cipher_Aes256EcbDecrypt(benchmark::State &state) { run(state, "aes_256_ecb", true); }
static void BM_Cipher_Sm4Encrypt(benchmark::State &state) { run(state, "sm4", false); }
static void BM_Cipher_Sm4Decrypt(benchmark::State &state) { run(state, "sm4", true); }
BENCHMARK(BM_Cipher_Aes256EcbEncrypt);
BENCHMARK(BM_Cipher_Aes256EcbDecrypt);
BENCHMARK(BM_Cipher_Sm4Encrypt);
BENCHMARK(BM_Cipher_Sm4Decrypt);
