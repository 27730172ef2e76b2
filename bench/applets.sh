#!/usr/bin/env bash
# The text utilities against the GNU tools on the same files (LC_ALL=C; GNU
# sort with --parallel=1 and a buffer that holds the whole input, as ours
# does): the ratio of the median times, ours / theirs. Run from the source
# tree after building the Release program:
#   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKX_TESTS=OFF
#   cmake --build build/release --target kxsh && bench/applets.sh
# The files (about 2.5 GB, most of it the two 1 GB files for cmp) are made in
# build/bench-applets and removed at the end unless KEEP=1. sed runs GNU sed
# with -E, as ours always reads extended expressions. The sed engine in
# process (sed_text against the applet, 1 MB): build/release/bench/kx_bench
# --benchmark_filter=BM_Sed_ (a -DKX_BENCH=ON build). awk runs against mawk
# and gawk on 100 MB of seven-field lines, and awk_text in process against
# the applet on 1 MB of them (kx_bench --benchmark_filter=AwkText).
# Usage: bench/applets.sh [kxsh] [runs]   (defaults: the release build, 5)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps hyperfine mawk gawk
kxsh=$(realpath "${1:-build/release/src/opt/kxsh/kxsh}")
runs=${2:-5}
data=build/bench-applets
mkdir -p "$data"
export LC_ALL=C
[ "${KEEP:-0}" = 1 ] || trap 'rm -rf "$data"' EXIT

python3 - "$data" <<'EOF'
import os, random, sys
d = sys.argv[1]
rnd = random.Random(19)
letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
def word(lo, hi):
    return "".join(rnd.choice(letters) for _ in range(rnd.randint(lo, hi)))
if not os.path.exists(f"{d}/lines"):
    with open(f"{d}/lines", "w") as f:
        for _ in range(1_000_000):
            f.write(word(4, 30) + "\n")
if not os.path.exists(f"{d}/numbers"):
    with open(f"{d}/numbers", "w") as f:
        for _ in range(1_000_000):
            f.write(f"{rnd.uniform(-1e6, 1e6):.3f}\n")
if not os.path.exists(f"{d}/csv1m"):
    with open(f"{d}/csv1m", "w") as f:
        for _ in range(1_000_000):
            f.write(f"{word(3, 8)},{word(2, 12)},{rnd.randint(0, 99999)}\n")
if not os.path.exists(f"{d}/words100"):  # 100 MB of lines of 3 to 11 words, some of them foo
    words = "alpha foo beta gamma cabbage delta foobar x".split()
    with open(f"{d}/words100", "w") as f:
        n = 0
        while n < 100 * 1024 * 1024:
            line = " ".join(rnd.choice(words) for _ in range(rnd.randint(3, 11))) + "\n"
            f.write(line)
            n += len(line)
if not os.path.exists(f"{d}/awk100"):  # 100 MB: two words, two numbers, a tag (x123y in 5%), two words
    words = [f"w{i}" for i in range(50000)]
    with open(f"{d}/awk100", "w") as f:
        n, lines = 0, []
        while n < 100 * 1024 * 1024:
            tag = ("x%dy" if rnd.random() < 0.05 else "x%dz") % rnd.randint(0, 999)
            line = "%s %s %d %.2f %s %s %s\n" % (rnd.choice(words), rnd.choice(words), rnd.randint(0, 100000),
                                                 rnd.random() * 1000, tag, rnd.choice(words), rnd.choice(words))
            lines.append(line)
            n += len(line)
            if len(lines) > 100000:
                f.write("".join(lines))
                lines = []
        f.write("".join(lines))
    with open(f"{d}/awk100") as src, open(f"{d}/awk1m", "w") as dst:
        dst.write(src.read(1 << 20))
if not os.path.exists(f"{d}/dups"):
    vals = [str(rnd.randint(0, 200_000)) for _ in range(1_000_000)]
    with open(f"{d}/dups_random", "w") as f:  # for sort -u
        f.write("\n".join(vals) + "\n")
    with open(f"{d}/dups", "w") as f:  # sorted, for uniq -c
        f.write("\n".join(sorted(vals)) + "\n")
EOF
# 200 MB of comma-separated lines, 50 MB of random bytes, two equal 1 GB files.
if [ ! -e "$data/csv200" ]; then
    for _ in $(seq 10); do cat "$data/csv1m"; done > "$data/csv200"
    truncate -s 200000000 "$data/csv200"
fi
[ -e "$data/rand50" ] || head -c 50000000 /dev/urandom > "$data/rand50"
if [ ! -e "$data/big2" ]; then
    for _ in 1 2 3 4 5; do cat "$data/csv200"; done > "$data/big1"
    cp "$data/big1" "$data/big2"
fi

# One line per case: name, our command, theirs (run by sh -c).
cases=(
    "sort|$kxsh sort $data/lines|sort --parallel=1 -S 1G $data/lines"
    "sort -n|$kxsh sort -n $data/numbers|sort --parallel=1 -S 1G -n $data/numbers"
    "sort -k2,2 -t,|$kxsh sort -k2,2 -t, $data/csv1m|sort --parallel=1 -S 1G -k2,2 -t, $data/csv1m"
    "sort -u|$kxsh sort -u $data/dups_random|sort --parallel=1 -S 1G -u $data/dups_random"
    "sort -u sorted|$kxsh sort -u $data/dups|sort --parallel=1 -S 1G -u $data/dups"
    "cut -f2 -d,|$kxsh cut -f2 -d, $data/csv200|cut -f2 -d, $data/csv200"
    "tr a-z A-Z|$kxsh tr a-z A-Z < $data/csv200|tr a-z A-Z < $data/csv200"
    "uniq -c|$kxsh uniq -c $data/dups|uniq -c $data/dups"
    "od -An -tx1|$kxsh od -An -tx1 $data/rand50|od -An -tx1 $data/rand50"
    "cmp 1 GB|$kxsh cmp $data/big1 $data/big2|cmp $data/big1 $data/big2"
    "sed s/foo/bar/g|$kxsh sed s/foo/bar/g $data/words100|sed -E s/foo/bar/g $data/words100"
    "sed -n N,Mp|$kxsh sed -n 1000000,3000000p $data/words100|sed -E -n 1000000,3000000p $data/words100"
    "sed y/abc/xyz/|$kxsh sed y/abc/xyz/ $data/words100|sed -E y/abc/xyz/ $data/words100"
    "sed -n \$=|$kxsh sed -n '\$=' $data/words100|sed -E -n '\$=' $data/words100"
)

printf '%-16s %10s %10s %7s\n' case ours gnu ratio
for c in "${cases[@]}"; do
    IFS='|' read -r name ours theirs <<<"$c"
    json=$data/result.json
    hyperfine --style none --warmup 1 --runs "$runs" --export-json "$json" \
        --output=pipe "$ours" "$theirs" >/dev/null
    python3 - "$json" "$name" <<'EOF'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
ours, gnu = r[0]["median"], r[1]["median"]
print(f"{sys.argv[2]:<16} {ours:9.3f}s {gnu:9.3f}s {ours / gnu:7.2f}")
EOF
done

# awk: ours against mawk and against gawk, the ratios of the median times.
awk_cases=(
    "sum of a field|{s += \$3} END {print s}"
    "print \$2, \$1|{print \$2, \$1}"
    "word count|{c[\$1]++; c[\$2]++; c[\$6]++; c[\$7]++} END {for (w in c) n++; print n}"
    "regex filter|/x[0-9]+y/"
)
printf '\n%-16s %10s %10s %10s %7s %7s\n' case ours mawk gawk /mawk /gawk
for c in "${awk_cases[@]}"; do
    IFS='|' read -r name prog <<<"$c"
    json=$data/result.json
    hyperfine --style none --warmup 1 --runs "$runs" --export-json "$json" --output=pipe \
        "$kxsh awk '$prog' $data/awk100" "mawk '$prog' $data/awk100" "gawk '$prog' $data/awk100" >/dev/null
    python3 - "$json" "$name" <<'EOF'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
ours, mawk, gawk = (x["median"] for x in r)
print(f"{sys.argv[2]:<16} {ours:9.3f}s {mawk:9.3f}s {gawk:9.3f}s {ours / mawk:7.2f} {ours / gawk:7.2f}")
EOF
done
hyperfine --style none --warmup 1 --runs "$runs" --output=pipe "$kxsh awk '{print \$2, \$1}' $data/awk1m" |
    sed -n 's/^ *Time (mean ± σ): */awk applet, 1 MB: /p'
if [ -x build/release/bench/kx_bench ]; then
    AWK_BENCH_TEXT=$data/awk1m build/release/bench/kx_bench --benchmark_filter=AwkText
fi
