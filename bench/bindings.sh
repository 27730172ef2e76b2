#!/usr/bin/env bash
# The Lua bindings against their libraries used directly: 100,000 inserts in
# one transaction through lsqlcipher against SQLite's C API (kx_bench
# BM_Sql_*, without and with a key), and a 100 MB HTTP GET over loopback
# through lcurl in `kxsh lua` against `curl -o /dev/null` (hyperfine, one
# local server for both). Run from the source tree after building the
# Release benchmarks:
#   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKX_TESTS=OFF -DKX_BENCH=ON
#   cmake --build build/release && bench/bindings.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KX_BUILD:-build/release}
kxsh=$build/src/opt/kxsh/kxsh
for tool in hyperfine:hyperfine curl:curl python3:python3; do
    command -v "${tool%%:*}" >/dev/null || { echo "${tool%%:*} is missing: install the Debian package ${tool#*:}" >&2; exit 1; }
done

"$build/bench/kx_bench" --benchmark_filter='^BM_Sql_' --benchmark_format=csv 2>/dev/null | python3 -c '
import csv, sys
t = {row[0]: float(row[2]) for row in csv.reader(sys.stdin) if row and row[0].startswith("BM_Sql_")}
for arg, name in (("0", "100k inserts, no key"), ("1", "100k inserts, rc4 key")):
    lua, c = t["BM_Sql_InsertLua/" + arg], t["BM_Sql_InsertC/" + arg]
    print(f"{name:<28} {lua:8.1f} ms {c:8.1f} ms {lua / c:6.2f}  (aim <= 1.3)")
'

work=$(mktemp -d)
server=""
trap '[ -n "$server" ] && kill "$server"; rm -rf "$work"' EXIT
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# a static 100 MB file served by python3's http.server
head -c 100000000 /dev/zero >"$work/big"
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$work" >/dev/null 2>&1 &
server=$!
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done
url="http://127.0.0.1:$port/big"
json="$work/get.json"
hyperfine -N -w 2 -r 10 --export-json "$json" \
    "$kxsh lua -e \"lcurl.easy{url = '$url', writefunction = function() end}:perform()\"" \
    "curl -s -o /dev/null $url" >/dev/null
python3 - "$json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
ours, curl = r[0]["mean"], r[1]["mean"]
print(f"{'100 MB GET over loopback':<28} {ours * 1e3:8.1f} ms {curl * 1e3:8.1f} ms {ours / curl:6.2f}  (aim <= 1.1)")
PY
