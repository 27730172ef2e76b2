#!/usr/bin/env bash
# Time of `kxsh -e` over a string of N empty ';'-separated fields, N from
# 12,500 to 100,000 (one argument holds at most 128 KiB): a loop that walks
# the string once grows linearly with N.
# Usage: bench/cmd_string_bench.sh [kxsh] [runs]   (defaults: the release build, 5)
set -euo pipefail
cd "$(dirname "$0")/.."
kxsh=$(realpath "${1:-build/release/src/opt/kxsh/kxsh}")
runs=${2:-5}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cmds=()
for n in 12500 25000 50000 100000; do
    head -c "$n" /dev/zero | tr '\0' ';' >"$dir/$n"
    cmds+=(-n "$n fields" "$kxsh -e \"\$(cat $dir/$n)\" >/dev/null")
done
hyperfine --runs "$runs" "${cmds[@]}"
