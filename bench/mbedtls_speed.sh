#!/usr/bin/env bash
# The mbedtls module's speed: SHA-256 and HMAC-SHA-256 of 100 MB through
# mbedtls.md against Mbed TLS called from C (kx_bench) and against openssl
# dgst (whole runs, file read included on both sides; also openssl without
# the CPU's SHA extensions and kxsh only reading the file); and TLS 1.2 bulk
# transfer of 100 MB over loopback from openssl s_server to a lua script of
# kxsh and to openssl s_client. Run from the source tree after building the
# Release program and benchmarks:
#   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKX_TESTS=OFF -DKX_BENCH=ON
#   cmake --build build/release --target kx_bench kxsh && bench/mbedtls_speed.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KX_BUILD:-build/release}
bench=$build/bench/kx_bench
kxsh=$(realpath "$build/src/opt/kxsh/kxsh")
tmp=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$tmp"' EXIT
head -c 100M /dev/urandom >"$tmp/data"
export KX_LOG_LEVEL=warn

echo "== mbedtls.md against Mbed TLS from C (same process, no I/O)"
"$bench" --benchmark_filter='^BM_Md_' --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_format=csv 2>/dev/null |
    awk -F, '/_median/ { gsub(/"/, "", $1); sub(/_median$/, "", $1); ms[$1] = $3; printf "%-24s %8.1f ms\n", $1, $3 }
             END { printf "ratio module/C: sha256 %.2f, hmac %.2f\n", ms["BM_Md_Sha256Module"] / ms["BM_Md_Sha256C"],
                          ms["BM_Md_HmacSha256Module"] / ms["BM_Md_HmacSha256C"] }'

echo "== against openssl dgst (whole runs)"
read_data="local f = io.open('$tmp/data', 'rb') local d = f:read('a') f:close()"
hyperfine -N -w 1 -r 5 --export-json "$tmp/dgst.json" \
    "openssl dgst -sha256 $tmp/data" \
    "$kxsh lua -e \"$read_data mbedtls.md.hash('SHA256', d)\"" \
    "openssl dgst -sha256 -hmac key $tmp/data" \
    "$kxsh lua -e \"$read_data mbedtls.md.hmac('SHA256', 'key', d)\"" \
    "env OPENSSL_ia32cap=:~0x20000000 openssl dgst -sha256 $tmp/data" \
    "$kxsh lua -e \"$read_data\"" >/dev/null
python3 - "$tmp/dgst.json" <<'PY'
import json, sys
r = [x["mean"] for x in json.load(open(sys.argv[1]))["results"]]
print(f"sha256: openssl {r[0]*1000:.0f} ms, kxsh lua {r[1]*1000:.0f} ms, ratio {r[1]/r[0]:.2f}")
print(f"hmac:   openssl {r[2]*1000:.0f} ms, kxsh lua {r[3]*1000:.0f} ms, ratio {r[3]/r[2]:.2f}")
print(f"openssl sha256 without the SHA extensions {r[4]*1000:.0f} ms; kxsh lua reading the file alone {r[5]*1000:.0f} ms")
PY

echo "== TLS 1.2, 100 MB from openssl s_server over loopback"
# Zero bytes: s_server takes input lines that start with some letters as
# commands.
head -c 100M /dev/zero >"$tmp/zeros"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$tmp/key.pem" \
    -out "$tmp/cert.pem" -days 1 -subj /CN=localhost 2>/dev/null
cat >"$tmp/client.lua" <<'LUA'
local socket = require 'socket.core'
local s = socket.tcp()
s:settimeout(30)
assert(s:connect('127.0.0.1', tonumber(arg[1])))
local ctx = mbedtls.ssl.newcontext(mbedtls.ssl.newconfig('tls-client', false),
  function(n) local d, err, part = s:receive(n) return d or (part ~= '' and part) or error(err, 0) end,
  function(d) return assert(s:send(d)) end)
assert(ctx:handshake())
-- the server ends with close_notify or by closing the connection
local n = 0
while true do
  local d = ctx:read(16384)
  if not d then break end
  n = n + #d
end
io.write(n, '\n')
LUA
port=24680
# Seconds of one client run, the server listening before it starts.
transfer() {
    port=$((port + 1))
    rm -f "$tmp/server.log"
    openssl s_server -accept "127.0.0.1:$port" -cert "$tmp/cert.pem" -key "$tmp/key.pem" -tls1_2 \
        <"$tmp/zeros" >"$tmp/server.log" 2>&1 &
    local server=$!
    until grep -qs ACCEPT "$tmp/server.log"; do
        kill -0 $server 2>/dev/null || { echo "s_server did not start: $(cat "$tmp/server.log")" >&2; exit 1; }
        sleep 0.05
    done
    local t0 t1
    t0=$(date +%s.%N)
    "$@" "$port" >"$tmp/got"
    t1=$(date +%s.%N)
    wait
    seconds=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
}
module() { "$kxsh" lua "$tmp/client.lua" "$1"; }
# s_client's status tells how the server closed, not whether all came.
sclient() { { openssl s_client -quiet -connect "127.0.0.1:$1" </dev/null 2>/dev/null || true; } | wc -c; }
for who in module sclient; do
    best=
    for i in 1 2 3; do
        transfer $who
        best=$(awk -v a="$best" -v b="$seconds" 'BEGIN { print (a == "" || b < a) ? b : a }')
    done
    printf '%-8s %s bytes, best %.2f s, %.0f MB/s\n' "$who" "$(cat "$tmp/got")" "$best" \
        "$(awk -v s="$best" 'BEGIN { print 104857600 / s / 1e6 }')"
done
