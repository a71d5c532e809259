#!/usr/bin/env bash
# Rewrites the golden outputs of tests/data/golden from the given tarvik binary (default build/release/tarvik).
# Run it only after checking that a change of output is intended; tests/e2e/test_golden.cpp compares against
# these files byte for byte. The small generated pair (pair.1.fa, pair.2.fa, pair.truth.tsv) is made once with
# bench/simulate.py and kept; pass --new-pair to make it again from its fixed seed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=build/release/tarvik
new_pair=0
for a in "$@"; do
    case $a in
        --new-pair) new_pair=1 ;;
        *) bin=$a ;;
    esac
done
bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")
gold=$root/tests/data/golden
mkdir -p "$gold"
if [ "$new_pair" = 1 ] || [ ! -f "$gold/pair.truth.tsv" ]; then
    python3 "$root/bench/simulate.py" --out "$gold/pair" --len1 20000 --len2 20000 --regions 6 \
        --min 300 --max 1200 --sub 0.15 --indel 0.03 --seed 5
fi
# The first file of the pair cut as a draft assembly would give it: records of uneven lengths, one shorter
# than a seed's span and one of the shortest span, so that its records are scanned in batches.
if [ ! -f "$gold/draft.1.fa" ]; then
    awk '!/^>/ {s = s $0} END {split("1400 5 900 2300 12 600 1700 300", n, " ");
        for (i = 1; i <= length(s); i += w) {w = n[k % 8 + 1]; printf ">d%d\n%s\n", k++, substr(s, i, w)}}' \
        "$gold/pair.1.fa" > "$gold/draft.1.fa"
fi
# The cases: NAME then the arguments (files are relative to the repository root; the test runs the same list).
cases() {
    for d in 0 1 2 3 4 5; do
        echo "example_d$d -d $d examples/first.fa examples/second.fa"
        echo "pair_d$d -d $d tests/data/golden/pair.1.fa tests/data/golden/pair.2.fa"
    done
    echo "example_self -d 1 examples/first.fa"
    echo "pair_self -d 2 tests/data/golden/pair.1.fa"
    echo "example_c1 -d 1 -c 1 examples/first.fa examples/second.fa"
    echo "pair_c1 -d 2 -c 1 tests/data/golden/pair.1.fa tests/data/golden/pair.2.fa"
    # A first file of many records, scanned in batches: every strand choice, -O limits that raise the
    # thresholds inside a batch, a one-file run, the aligned text.
    echo "draft_d2 -d 2 tests/data/golden/draft.1.fa tests/data/golden/pair.2.fa"
    echo "draft_r0 -r 0 -d 0 tests/data/golden/draft.1.fa tests/data/golden/pair.2.fa"
    echo "draft_r1 -r 1 -d 3 tests/data/golden/draft.1.fa tests/data/golden/pair.2.fa"
    echo "draft_O5 -O 5 -d 2 tests/data/golden/draft.1.fa tests/data/golden/pair.2.fa"
    echo "draft_O40 -O 40 -d 2 tests/data/golden/draft.1.fa tests/data/golden/pair.2.fa"
    echo "draft_self -d 2 tests/data/golden/draft.1.fa"
    echo "draft_d1 -d 1 -E 1 tests/data/golden/draft.1.fa tests/data/golden/pair.2.fa"
    # Every strand choice with one sort number of each tens digit, on three first-file records against
    # three, each with alignments on both strands.
    for r in 0 1 2; do
        for s in 0 13 25 37 42 51 66 74 88; do
            echo "sort_r${r}_s$s -r $r -s $s -d 2 tests/data/sort-strands-1.fa tests/data/sort-strands-2.fa"
        done
    done
}
cd "$root"
cases > "$gold/cases.txt"
while read -r name args; do
    # shellcheck disable=SC2086
    "$bin" $args > "$gold/$name.out" 2>/dev/null
    # shellcheck disable=SC2086
    "$bin" $args > "$gold/$name.again" 2>/dev/null
    cmp -s "$gold/$name.out" "$gold/$name.again" || { echo "$name: two runs differ" >&2; exit 1; }
    rm -f "$gold/$name.again"
done < "$gold/cases.txt"
echo "golden outputs rewritten in tests/data/golden ($(wc -l < "$gold/cases.txt") cases)"
