#!/usr/bin/env bash
# Measurement kit: micro-benchmarks, then end-to-end cases on simulated data with planted regions, timing
# tarvik and (when installed) blastn and lastz on the same files. Prints one results table.
# Usage: bench/run.sh BUILD_DIR [quick]
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR [quick]}
mode=${2:-full}
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$build" && pwd)
data=$here/data
mkdir -p "$data"
tarvik=$build/tarvik
threads=2

echo "== micro-benchmarks"
for b in "$build"/bench/bench_*; do
    [ -x "$b" ] || continue
    "$b" --benchmark_min_time=0.2 2>/dev/null | grep -v -E '^(-|Run on|CPU Caches|  L|Load Average|\*\*\*)' || true
done

# gen NAME ARGS...: simulated pair, made once
gen() {
    local name=$1; shift
    [ -f "$data/$name.truth.tsv" ] || python3 "$here/simulate.py" --out "$data/$name" "$@"
}

# timed LABEL OUTFILE CMD...: runs CMD with stdout to OUTFILE; prints "wall cpu peakMB"
timed() {
    local out=$2; shift 2
    /usr/bin/time -f "%e %U %S %M" -o "$data/time.$$" "$@" > "$out" 2>/dev/null || true
    awk '{printf "%.2f\t%.2f\t%.0f", $1, $2 + $3, $4 / 1024}' "$data/time.$$"
    rm -f "$data/time.$$"
}

table=$data/results.tsv
printf "case\ttool\twall_s\tcpu_s\tpeak_MB\tregions\tfound\tsensitivity\talignments\toutside\toutside_e<1e-3\n" > "$table"

# run_case NAME SELF(0/1)
run_case() {
    local name=$1 self=$2 f1=$data/$1.1.fa f2=$data/$1.2.fa t
    local files=("$f1" "$f2") sflag=()
    if [ "$self" = 1 ]; then files=("$f1"); sflag=(--self); fi
    t=$(timed tarvik "$data/$name.tarvik.tsv" "$tarvik" -d 2 "${files[@]}")
    printf "%s\ttarvik\t%s\t%s\n" "$name" "$t" "$(python3 "$here/score.py" "${sflag[@]}" "$data/$name.truth.tsv" "$data/$name.tarvik.tsv" | cut -f2,4,6,8,10,12 )" >> "$table"
    if command -v blastn >/dev/null; then
        t=$(timed blastn "$data/$name.blastn.tsv" blastn -task blastn -num_threads $threads -outfmt 6 -query "$f1" -subject "${files[-1]}")
        printf "%s\tblastn\t%s\t%s\n" "$name" "$t" "$(python3 "$here/score.py" "${sflag[@]}" "$data/$name.truth.tsv" "$data/$name.blastn.tsv" | cut -f2,4,6,8,10,12)" >> "$table"
    fi
    if command -v lastz >/dev/null && [ "$self" = 0 ]; then
        t=$(timed lastz "$data/$name.lastz.tsv" lastz "$f1" "$f2" --format=blastn)
        printf "%s\tlastz\t%s\t%s\n" "$name" "$t" "$(python3 "$here/score.py" --swap "$data/$name.truth.tsv" "$data/$name.lastz.tsv" | cut -f2,4,6,8,10,12)" >> "$table"
    fi
}

gen sim1M_25_8 --len1 1000000 --len2 1000000 --regions 100 --sub 0.25 --indel 0.08 --seed 11
gen sim1M_10_2 --len1 1000000 --len2 1000000 --regions 100 --sub 0.10 --indel 0.02 --seed 12
gen self2M --len1 2000000 --regions 100 --sub 0.20 --indel 0.04 --seed 13 --self
run_case sim1M_25_8 0
run_case sim1M_10_2 0
run_case self2M 1
if [ "$mode" != quick ]; then
    gen sim10M_20_4 --len1 10000000 --len2 10000000 --regions 1000 --sub 0.20 --indel 0.04 --seed 14
    run_case sim10M_20_4 0
fi
echo "== end-to-end cases ($threads threads for the peers; tarvik runs its two strands in parallel)"
column -t -s $'\t' "$table"

if [ "$mode" != quick ]; then
    echo "== growth (tarvik only): second file grows against a 1 Mb first file, then the first file grows"
    growth=$data/growth.tsv
    printf "first_Mb\tsecond_Mb\twall_s\tcpu_s\tpeak_MB\n" > "$growth"
    for n in 1 2 4 8 16; do
        gen grow_s$n --len1 1000000 --len2 $((n * 1000000)) --regions 50 --seed $((100 + n))
        printf "1\t%s\t%s\n" $n "$(timed tarvik /dev/null "$tarvik" -d 2 "$data/grow_s$n.1.fa" "$data/grow_s$n.2.fa")" >> "$growth"
    done
    for n in 1 2 4 8; do
        gen grow_f$n --len1 $((n * 1000000)) --len2 1000000 --regions 50 --seed $((200 + n))
        printf "%s\t1\t%s\n" $n "$(timed tarvik /dev/null "$tarvik" -d 2 "$data/grow_f$n.1.fa" "$data/grow_f$n.2.fa")" >> "$growth"
    done
    column -t -s $'\t' "$growth"
fi
