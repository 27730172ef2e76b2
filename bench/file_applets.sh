#!/usr/bin/env bash
# The file and search utilities of kxsh against the GNU tools on the same
# files (hyperfine, LC_ALL=C, output to /dev/null): cat of 1 GB, grep of a
# fixed word, of alternations and with -c in 200 MB of text, ls -l of a
# directory of 10,000 files, find -name and du -s of a tree of 100,000
# entries, cp -r of a 1 GB tree, and the start-up of `kxsh cat /dev/null`.
# GNU grep stops at its first match when its output is /dev/null, so the
# grep lines write to a file instead.
# Prints the medians and their ratio (kxsh / GNU) beside the aim.
# Usage: bench/file_applets.sh [kxsh] [runs] [work directory]
#        (defaults: the release build, 5, a new directory under /tmp)
# The files take about 3.5 GB while the benchmark runs.
set -euo pipefail
cd "$(dirname "$0")/.."
kxsh=$(realpath "${1:-build/release/src/opt/kxsh/kxsh}")
runs=${2:-5}
work=$(mktemp -d "${3:-/tmp}/kxsh_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export LC_ALL=C
cd "$work"

echo "making the files in $work" >&2
head -c 1G /dev/urandom >big.bin
# 200 MB of words; one line in 1000 holds the word "needle".
python3 - <<'EOF'
import random
random.seed(1)
words = ["".join(random.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(random.randint(2, 9)))
         for _ in range(5000)]
lines = []
for i in range(40000):
    n = random.randint(4, 14)
    line = [random.choice(words) for _ in range(n)]
    if i % 1000 == 7:
        line[random.randrange(n)] = "needle"
    lines.append(" ".join(line))
block = ("\n".join(lines) + "\n").encode()
with open("text", "wb") as f:
    for _ in range(200 * 1024 * 1024 // len(block)):
        f.write(block)
EOF
mkdir flat
(cd flat && seq -f 'file%05g' 10000 | xargs touch)
# 100,000 entries: 100 directories of 10 directories of 99 files.
mkdir tree
for a in $(seq 100); do
    for b in $(seq 10); do
        mkdir -p "tree/d$a/e$b"
        (cd "tree/d$a/e$b" && seq -f 'f%02g.txt' 98 | xargs touch && touch x.c)
    done
done
# 1 GB in 1,000 files of 1 MB.
mkdir copysrc
for a in $(seq 10); do
    mkdir "copysrc/d$a"
    for b in $(seq 100); do
        head -c 1M /dev/urandom >"copysrc/d$a/f$b"
    done
done
cat big.bin text >/dev/null

results=$work/results
mkdir "$results"
# bench NAME AIM KXSH-COMMAND GNU-COMMAND [PREPARE] [HYPERFINE OPTION]
bench() {
    local name=$1 aim=$2 ours=$3 theirs=$4 prepare=${5:-} extra=${6:-}
    local args=(--runs "$runs" --warmup 1 --export-json "$results/$name.json" --style none)
    [ -n "$prepare" ] && args+=(--prepare "$prepare")
    [ -n "$extra" ] && args+=("$extra")
    hyperfine "${args[@]}" -n kxsh "$ours" -n gnu "$theirs" >/dev/null
    python3 - "$results/$name.json" "$name" "$aim" <<'EOF'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
print(f"{sys.argv[2]:<22} {r['kxsh'] * 1000:10.1f} ms {r['gnu'] * 1000:10.1f} ms {r['kxsh'] / r['gnu']:7.2f}x   aim <= {sys.argv[3]}")
EOF
}

printf '%-22s %13s %13s %8s\n' test kxsh gnu ratio
bench "cat 1 GB" 1.1 "$kxsh cat big.bin >/dev/null" "cat big.bin >/dev/null"
bench "grep word" 1.5 "$kxsh grep needle text >out" "grep needle text >out"
bench "grep -E words" 3 "$kxsh grep -E 'needle|haystack' text >out" "grep -E 'needle|haystack' text >out"
bench "grep -E expressions" 3 "$kxsh grep -E 'ne+dle|hay[a-z]+k' text >out" "grep -E 'ne+dle|hay[a-z]+k' text >out"
bench "grep -c" 1.5 "$kxsh grep -c needle text >out" "grep -c needle text >out"
bench "ls -l 10,000 files" 1.5 "$kxsh ls -l flat >/dev/null" "ls -l flat >/dev/null"
bench "find -name" 1.5 "$kxsh find tree -name '*.c' >/dev/null" "find tree -name '*.c' >/dev/null"
bench "du -s" 1.5 "$kxsh du -s tree >/dev/null" "du -s tree >/dev/null"
bench "cp -r 1 GB" 1.2 "$kxsh cp -r copysrc copydst" "cp -r copysrc copydst" "rm -rf copydst"
runs=$((runs * 20)) bench "start-up" - "$kxsh cat /dev/null" "cat /dev/null" "" -N
