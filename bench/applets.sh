#!/usr/bin/env bash
# Applets against the tools users know, run by hand on the Release build:
# hyperfine times kxsh's applet and the GNU tool on the same 100 MB text
# (LC_ALL=C, output to /dev/null) and the ratio of the means is printed
# beside its aim; then the in-process sed benchmarks (sed_text against the
# applet on a 1 MB text).
# Usage: bench/applets.sh [hyperfine options...]
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKX_TESTS=OFF -DKX_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target kxsh kx_bench >/dev/null
kxsh=$PWD/$build/src/opt/kxsh/kxsh

work=$(mktemp -d /tmp/applets_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
text=$work/text
# 100 MB of lines of 3 to 11 words, some of them foo.
awk 'BEGIN {
    srand(1); split("alpha foo beta gamma cabbage delta foobar x", w, " ")
    while (n < 100 * 1024 * 1024) {
        k = 3 + int(rand() * 9); line = w[1 + int(rand() * 8)]
        for (i = 1; i < k; i++) line = line " " w[1 + int(rand() * 8)]
        print line; n += length(line) + 1
    }
}' >"$text"

results=()
# compare NAME AIM TOOL ARGS...: the applet and the tool with the same words.
compare() {
    local name=$1 aim=$2 tool=$3
    shift 3
    local words json=$work/${#results[@]}.json
    words=$(printf '%q ' "$@")
    hyperfine --warmup 1 --style basic --export-json "$json" "${HYPERFINE_OPTS[@]}" \
        -n "kxsh $tool" "$kxsh $tool $words $text >/dev/null" \
        -n "GNU $tool" "$tool $words $text >/dev/null"
    results+=("$(python3 - "$json" "$name" "$aim" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
print(f"{sys.argv[2]:<28} {r[0]['mean']:8.3f} s {r[1]['mean']:8.3f} s {r[0]['mean'] / r[1]['mean']:6.2f}x  (aim <= {sys.argv[3]}x)")
PY
)")
}

HYPERFINE_OPTS=("$@")
compare "sed s/foo/bar/g" 1.5 sed 's/foo/bar/g'
compare "sed -n 1000000,3000000p" 1.2 sed -n '1000000,3000000p'
compare "sed y/abc/xyz/" 1.2 sed 'y/abc/xyz/'
compare "sed -n \$=" 1.2 sed -n '$='

echo
printf '%-28s %10s %10s %7s\n' case kxsh GNU ratio
printf '%s\n' "${results[@]}"
echo
"$build/bench/kx_bench" --benchmark_filter='BM_Sed_'
