#!/usr/bin/env bash
# Applets against the tools users know, on the same 100 MB input, in the C
# locale: awk programs timed for kxsh awk, mawk and gawk.
# Usage: bench/applets.sh [kxsh] [runs]   (defaults: the release build, 5)
# The input (seeded, about 2.3 million lines of seven fields) is made once
# in build/bench/awk_100m.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps hyperfine mawk gawk
kxsh=$(realpath "${1:-build/release/src/opt/kxsh/kxsh}")
runs=${2:-5}
export LC_ALL=C
data=build/bench
mkdir -p "$data"
input=$data/awk_100m.txt
if [ ! -s "$input" ]; then
    python3 - "$input" <<'EOF'
import random, sys
random.seed(21)
words = ['w%d' % i for i in range(50000)]
with open(sys.argv[1], 'w') as out:
    size, lines = 0, []
    while size < 100 * 1024 * 1024:
        r = random.random
        tag = ('x%dy' if r() < 0.05 else 'x%dz') % random.randint(0, 999)
        line = '%s %s %d %.2f %s %s %s\n' % (random.choice(words), random.choice(words), random.randint(0, 100000),
                                             r() * 1000, tag, random.choice(words), random.choice(words))
        lines.append(line)
        size += len(line)
        if len(lines) > 100000:
            out.write(''.join(lines))
            lines = []
    out.write(''.join(lines))
EOF
fi
head -c 1048576 "$input" >"$data/awk_1m.txt"

# name, program
programs=(
    "sum of a field" '{s += $3} END {print s}'
    "two fields swapped" '{print $2, $1}'
    "word count (9.2 million words)" '{c[$1]++; c[$2]++; c[$6]++; c[$7]++} END {for (w in c) n++; print n}'
    "regex filter" '/x[0-9]+y/'
)
for ((i = 0; i < ${#programs[@]}; i += 2)); do
    name=${programs[i]}
    prog=${programs[i + 1]}
    echo "== $name: $prog"
    hyperfine --runs "$runs" --warmup 1 -N \
        -n "kxsh awk" "$kxsh awk '$prog' $input" \
        -n mawk "mawk '$prog' $input" \
        -n gawk "gawk '$prog' $input" \
        --output=/dev/null
done

# The text interface in process (kx_bench, when built with -DKX_BENCH=ON)
# against the applet on the same 1 MB text.
echo "== 1 MB text: {print \$2, \$1}"
hyperfine --runs "$runs" --warmup 1 -N -n "kxsh awk, 1 MB" "$kxsh awk '{print \$2, \$1}' $data/awk_1m.txt" \
    --output=/dev/null
bench=build/release/bench/kx_bench
if [ -x "$bench" ]; then
    AWK_BENCH_TEXT=$data/awk_1m.txt "$bench" --benchmark_filter=AwkText
fi
