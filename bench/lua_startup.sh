#!/usr/bin/env bash
# The lua command against a plain Lua host over the same static library
# (bench/lua_plain.cpp): start-up of `kxsh lua -e ''` with hyperfine, then the
# io and require benchmarks of kx_bench (BM_Lua_*) as ratios host / plain.
# Run from the source tree after building the Release benchmarks:
#   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKX_TESTS=OFF -DKX_BENCH=ON
#   cmake --build build/release && bench/lua_startup.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KX_BUILD:-build/release}
kxsh=$build/src/opt/kxsh/kxsh
plain=$build/bench/lua_plain
command -v hyperfine >/dev/null || { echo "hyperfine is missing: install the Debian package hyperfine" >&2; exit 1; }

json=$(mktemp)
trap 'rm -f "$json"' EXIT
hyperfine -N -w 20 -r 300 --export-json "$json" "$kxsh lua -e ''" "$plain ''" >/dev/null
python3 - "$json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
ours, plain = r[0]["mean"], r[1]["mean"]
print(f"{'start-up':<28} {ours * 1e3:8.2f} ms {plain * 1e3:8.2f} ms {ours / plain:6.2f}  (aim <= 3)")
PY

"$build/bench/kx_bench" --benchmark_filter='^BM_Lua_' --benchmark_format=csv 2>/dev/null | python3 -c '
import csv, sys
t = {row[0]: float(row[2]) for row in csv.reader(sys.stdin) if row and row[0].startswith("BM_Lua_")}
pairs = [("lines", "ReadLines_Host", "ReadLines_Plain", 1.1), ("read(\"a\")", "ReadAll_Host", "ReadAll_Plain", 1.1),
         ("1e6 io.write", "Writes_Host", "Writes_Plain", 1.2), ("require archive/dir", "Require_Archive", "Require_Dir", 1.5),
         ("require full path/dir", "Require_ArchiveFullPath", "Require_Dir", 1.5),
         ("require archive/plain dir", "Require_Archive", "Require_DirPlain", 1.5)]
for name, a, b, aim in pairs:
    x, y = t["BM_Lua_" + a], t["BM_Lua_" + b]
    print(f"{name:<28} {x:8.2f} ms {y:8.2f} ms {x / y:6.2f}  (aim <= {aim})")
'
