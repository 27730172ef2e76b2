#!/usr/bin/env bash
# aes_256_ecb and sm4 of the cipher registry against `openssl speed -evp` on
# 16 KiB blocks, OpenSSL's hardware paths (AES-NI, SSSE3 vector AES, AVX,
# CLMUL) switched off through OPENSSL_ia32cap. Run from the source tree
# after building the Release benchmarks:
#   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKX_TESTS=OFF -DKX_BENCH=ON
#   cmake --build build/release --target kx_bench && bench/cipher_speed.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bench=${KX_BENCH:-build/release/bench/kx_bench}
export OPENSSL_ia32cap="~0x1200020200000000"

# MB/s (10^6 bytes) of one openssl cipher on 16384-byte blocks.
openssl_mbs() {
    openssl speed -evp "$1" -bytes 16384 -seconds 3 2>/dev/null |
        awk -v c="$1" 'tolower($1) == c { v = $NF; sub(/k$/, "", v); printf "%.1f", v * 1000 / 1e6 }'
}

# MB/s of one of ours from Google Benchmark's bytes_per_second.
ours_mbs() {
    "$bench" --benchmark_filter="^$1\$" --benchmark_min_time=2 --benchmark_format=csv 2>/dev/null |
        awk -F, 'NR > 1 { printf "%.1f", $6 / 1e6 }'
}

printf '%-12s %10s %10s %7s\n' cipher ours openssl ratio
for pair in "aes-256-ecb BM_Cipher_Aes256EcbEncrypt" "sm4-ecb BM_Cipher_Sm4Encrypt"; do
    set -- $pair
    theirs=$(openssl_mbs "$1")
    ours=$(ours_mbs "$2")
    awk -v c="$1" -v a="$ours" -v b="$theirs" 'BEGIN { printf "%-12s %10s %10s %7.2f\n", c, a, b, a / b }'
done
