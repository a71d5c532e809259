#!/usr/bin/env bash
# Measurement kit: micro-benchmarks, then end-to-end cases on simulated data with planted regions, timing
# tarvik and (when installed) blastn and lastz on the same files, the strand timings and the growth table.
# Prints one results table per section; the tables are also kept as TSV files in bench/data/.
# Usage: bench/run.sh BUILD_DIR [SECTION...]
#   sections: micro cases large real strands threads memory growth repeats dotplot merge presets sizes
#   (default: all of them, in that order)
#   and tandem (not in the default: up to 10 runs of up to TANDEM_TIMEOUT seconds each)
#   `quick` stands for: cases strands
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR [SECTION...]}
shift
sections=" ${*:-micro cases large real strands threads memory growth repeats dotplot merge presets sizes} "
sections=${sections/ quick / cases strands }
want() { [[ $sections == *" $1 "* ]]; }
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$build" && pwd)
data=$here/data
mkdir -p "$data"
tarvik=$build/tarvik
threads=2
[ -x "$tarvik" ] || { echo "no tarvik binary in $build" >&2; exit 1; }

# gen NAME [ARGS...]: simulated pair, made once (deterministic for its seed); without ARGS, the arguments
# of NAME in bench/pairs.tsv (the pairs the seed designer replays)
gen() {
    local name=$1; shift
    local args=("$@")
    [ ${#args[@]} -gt 0 ] || read -r -a args <<< "$(awk -F'\t' -v n="$name" '$1 == n {print $2}' "$here/pairs.tsv")"
    [ ${#args[@]} -gt 0 ] || { echo "no pair $name in bench/pairs.tsv" >&2; exit 1; }
    [ -f "$data/$name.truth.tsv" ] || python3 "$here/simulate.py" --out "$data/$name" "${args[@]}"
}

# timed OUTFILE CMD...: runs CMD with stdout to OUTFILE and stderr to OUTFILE.err (tarvik's run report, with
# its processor time per phase); prints "wall cpu peakMB" (tab-separated)
timed() {
    local out=$1 err=/dev/null; shift
    [ "$out" = /dev/null ] || err=$out.err
    /usr/bin/time -f "%e %U %S %M" -o "$data/time.$$" "$@" > "$out" 2> "$err" || true
    awk '{printf "%.2f\t%.2f\t%.0f", $1, $2 + $3, $4 / 1024}' "$data/time.$$"
    rm -f "$data/time.$$"
}

# score TRUTH ALIGNMENTS [score.py flags]: "regions found sensitivity alignments outside outside_e<1e-3"
score() {
    python3 "$here/score.py" "$@" | cut -f2,4,6,8,10,12
}

# real_pairs: the real pairs whose Debian packages are installed, unpacked once: two complete Klebsiella
# pneumoniae assemblies (kleborate-examples) and two complete H. pylori genomes (ragout-examples)
kleb=/usr/share/doc/kleborate/examples/data
hp=/usr/share/doc/ragout/examples/H.Pylori/references
real_pairs() {
    if [ -f "$kleb/Klebs_HS11286.fna.xz" ] && [ -f "$kleb/NTUH-K2044.fna.xz" ]; then
        [ -f "$data/kleb.1.fa" ] || xz -dc "$kleb/Klebs_HS11286.fna.xz" > "$data/kleb.1.fa"
        [ -f "$data/kleb.2.fa" ] || xz -dc "$kleb/NTUH-K2044.fna.xz" > "$data/kleb.2.fa"
    fi
    if [ -f "$hp/G27.fasta.gz" ] && [ -f "$hp/Gambia94_24.fasta.gz" ]; then
        [ -f "$data/hp.1.fa" ] || gzip -dc "$hp/G27.fasta.gz" > "$data/hp.1.fa"
        [ -f "$data/hp.2.fa" ] || gzip -dc "$hp/Gambia94_24.fasta.gz" > "$data/hp.2.fa"
    fi
}

# covered FILE [swap|paf]: alignments and the letters of the first file they cover (intervals summed, overlaps
# counted once); FILE is twelve-field tabular with the first file as the query, or as the subject (swap),
# or PAF with the first file as the target
covered() {
    python3 - "$1" "${2:-}" <<'PY'
import sys
iv = {}
n = 0
mode = sys.argv[2]
for line in open(sys.argv[1]):
    x = line.split("\t")
    if line.startswith("#") or len(x) < 12:
        continue
    n += 1
    if mode == "paf":
        name, a, b = x[5], int(x[7]) + 1, int(x[8])
    elif mode == "swap":
        name, (a, b) = x[1], sorted((int(x[8]), int(x[9])))
    else:
        name, (a, b) = x[0], sorted((int(x[6]), int(x[7])))
    iv.setdefault(name, []).append((a - 1, b))
total = 0
for ivs in iv.values():
    ivs.sort()
    end = -1
    for a, b in ivs:
        if b > end:
            total += b - max(a, end)
            end = b
print("%d\t%d" % (n, total))
PY
}

header="case\ttool\twall_s\tcpu_s\tpeak_MB\tregions\tfound\tsensitivity\talignments\toutside\toutside_e<1e-3\n"

# run_case TABLE NAME SELF(0/1): tarvik and the installed peers on one simulated case
run_case() {
    local table=$1 name=$2 self=$3 f1=$data/$2.1.fa f2=$data/$2.2.fa t
    local files=("$f1" "$f2") sflag=()
    if [ "$self" = 1 ]; then files=("$f1"); sflag=(--self); fi
    t=$(timed "$data/$name.tarvik.tsv" "$tarvik" -d 2 "${files[@]}")
    printf "%s\ttarvik\t%s\t%s\n" "$name" "$t" "$(score "${sflag[@]}" "$data/$name.truth.tsv" "$data/$name.tarvik.tsv")" >> "$table"
    if command -v blastn >/dev/null; then
        t=$(timed "$data/$name.blastn.tsv" blastn -task blastn -num_threads $threads -outfmt 6 -query "$f1" -subject "${files[-1]}")
        printf "%s\tblastn\t%s\t%s\n" "$name" "$t" "$(score "${sflag[@]}" "$data/$name.truth.tsv" "$data/$name.blastn.tsv")" >> "$table"
    fi
    if command -v lastz >/dev/null && [ "$self" = 0 ]; then
        t=$(timed "$data/$name.lastz.tsv" lastz "$f1" "$f2" --format=blastn)
        printf "%s\tlastz\t%s\t%s\n" "$name" "$t" "$(score --swap "$data/$name.truth.tsv" "$data/$name.lastz.tsv")" >> "$table"
    fi
}

if want micro; then
    echo "== micro-benchmarks"
    for b in "$build"/bench/bench_*; do
        [ -x "$b" ] || continue
        "$b" --benchmark_min_time=0.2 2>/dev/null | grep -v -E '^(-|Run on|CPU Caches|  L|Load Average|\*\*\*)' || true
    done
fi

table=$data/results.tsv
if want cases || want large; then
    printf "$header" > "$table"
fi
if want cases; then
    gen sim1M_25_8
    gen sim1M_10_2
    gen self2M
    run_case "$table" sim1M_25_8 0
    run_case "$table" sim1M_10_2 0
    run_case "$table" self2M 1
fi
if want large; then
    gen sim10M_20_4
    run_case "$table" sim10M_20_4 0
fi
if want cases || want large; then
    echo "== end-to-end cases (peers with $threads threads; tarvik runs its two strands in parallel)"
    column -t -s $'\t' "$table"
fi

if want real; then
    # Two complete Klebsiella pneumoniae assemblies (chromosome and plasmids) from the Debian package
    # kleborate-examples; there is no truth table for them, so only time, memory and the alignments count.
    real_pairs
    if [ -f "$data/kleb.1.fa" ]; then
        real=$data/real.tsv
        printf "case\ttool\twall_s\tcpu_s\tpeak_MB\talignments\taligned_letters_first\n" > "$real"
        t=$(timed "$data/kleb.tarvik.tsv" "$tarvik" -d 2 --dotplot "$data/kleb.svg" "$data/kleb.1.fa" "$data/kleb.2.fa")
        printf "kleb\ttarvik\t%s\t%s\n" "$t" "$(covered "$data/kleb.tarvik.tsv")" >> "$real"
        if command -v blastn >/dev/null; then
            t=$(timed "$data/kleb.blastn.tsv" blastn -task blastn -num_threads $threads -outfmt 6 -query "$data/kleb.1.fa" -subject "$data/kleb.2.fa")
            printf "kleb\tblastn\t%s\t%s\n" "$t" "$(covered "$data/kleb.blastn.tsv")" >> "$real"
        fi
        echo "== real pair: Klebsiella pneumoniae HS11286 against NTUH-K2044 (package kleborate-examples)"
        column -t -s $'\t' "$real"
    else
        echo "== real pair: skipped (no related bacterial genomes installed; apt-get install kleborate-examples)"
    fi
fi

if want strands; then
    # The two strand workers run in parallel: a two-strand run takes well under -r 0 plus -r 1.
    gen sim1M_25_8
    # Each run three times, interleaved; the table keeps the run of median wall time (the machine may be shared).
    strands=$data/strands.tsv
    printf "run\twall_s\tcpu_s\tpeak_MB\n" > "$strands"
    for k in 1 2 3; do
        for r in 0 1 2; do
            echo "$(timed /dev/null "$tarvik" -d 2 -r $r "$data/sim1M_25_8.1.fa" "$data/sim1M_25_8.2.fa")" >> "$data/strands.$r.$$"
        done
    done
    for r in 0 1 2; do
        printf -- "-r %s\t%s\n" $r "$(sort -n "$data/strands.$r.$$" | sed -n 2p)" >> "$strands"
        rm -f "$data/strands.$r.$$"
    done
    awk -F'\t' 'NR == 2 {a = $2} NR == 3 {b = $2} NR == 4 {c = $2}
        END {printf "-r 0 + -r 1\t%.2f\t\t\ntwo strands / sum\t%.2f\t\t\n", a + b, (a + b > 0) ? c / (a + b) : 0}' \
        "$strands" >> "$strands"
    echo "== strands on sim1M_25_8 (forward only, reverse only, both in two threads)"
    column -t -s $'\t' "$strands"
fi

if want threads; then
    # Wall time and peak memory at the default thread count (every processor this process may run on),
    # on two cores (taskset -c 0,1: the default then counts two), and with --threads 1; blastn on the same
    # files, plainly and on the same two cores. blastn with -subject runs one thread whatever it is asked.
    gen sim1M_25_8
    gen sim5M_20_4
    gen sim10M_20_4
    gen sim20M_20_4 --len1 20000000 --len2 20000000 --regions 2000 --sub 0.20 --indel 0.04 --seed 16
    real_pairs
    tt=$data/threads.tsv
    printf "case\trun\twall_s\tcpu_s\tpeak_MB\tvs_threads1\tvs_blastn_same_cores\n" > "$tt"
    cores=$(nproc)
    # thread_case NAME FIRST SECOND [TARVIK OPTIONS...]
    thread_case() {
        local name=$1 f1=$2 f2=$3; shift 3
        [ -f "$f1" ] && [ -f "$f2" ] || return 0
        local all two one b_all b_two
        all=$(timed "$data/$name.thr.tsv" "$tarvik" -d 2 "$@" "$f1" "$f2")
        two=$(timed /dev/null taskset -c 0,1 "$tarvik" -d 2 "$@" "$f1" "$f2")
        one=$(timed "$data/$name.thr1.tsv" "$tarvik" -d 2 --threads 1 "$@" "$f1" "$f2")
        cmp -s "$data/$name.thr.tsv" "$data/$name.thr1.tsv" || echo "$name: output differs between thread counts" >&2
        b_all=$(timed /dev/null blastn -task blastn -outfmt 6 -query "$f1" -subject "$f2")
        b_two=$(timed /dev/null taskset -c 0,1 blastn -task blastn -outfmt 6 -query "$f1" -subject "$f2")
        local w1 wa w2 ba b2
        w1=$(cut -f1 <<< "$one"); wa=$(cut -f1 <<< "$all"); w2=$(cut -f1 <<< "$two")
        ba=$(cut -f1 <<< "$b_all"); b2=$(cut -f1 <<< "$b_two")
        ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (a > 0) ? b / a : 0}'; }
        printf "%s\ttarvik, %s threads\t%s\t%s\t%s\n" "$name" "$cores" "$all" "$(ratio "$wa" "$w1")" "$(ratio "$ba" "$wa")" >> "$tt"
        printf "%s\ttarvik, taskset -c 0,1\t%s\t%s\t%s\n" "$name" "$two" "$(ratio "$w2" "$w1")" "$(ratio "$b2" "$w2")" >> "$tt"
        printf "%s\ttarvik, --threads 1\t%s\t1.00\t\n" "$name" "$one" >> "$tt"
        printf "%s\tblastn\t%s\t\t\n" "$name" "$b_all" >> "$tt"
        printf "%s\tblastn, taskset -c 0,1\t%s\t\t\n" "$name" "$b_two" >> "$tt"
    }
    thread_case sim1M_25_8 "$data/sim1M_25_8.1.fa" "$data/sim1M_25_8.2.fa"
    thread_case sim1M_25_8_m30X40 "$data/sim1M_25_8.1.fa" "$data/sim1M_25_8.2.fa" -m 30 -X 40
    thread_case sim5M_20_4 "$data/sim5M_20_4.1.fa" "$data/sim5M_20_4.2.fa"
    thread_case sim10M_20_4 "$data/sim10M_20_4.1.fa" "$data/sim10M_20_4.2.fa"
    thread_case sim20M_20_4 "$data/sim20M_20_4.1.fa" "$data/sim20M_20_4.2.fa"
    thread_case kleb "$data/kleb.1.fa" "$data/kleb.2.fa"
    thread_case hpylori "$data/hp.1.fa" "$data/hp.2.fa"
    # The second genome cut as a draft assembly would give it: 199 records of 8600 letters.
    if [ -f "$data/hp.2.fa" ] && [ ! -f "$data/hp.2.draft.fa" ]; then
        awk '!/^>/ {s = s $0} END {for (i = 1; i <= length(s); i += 8600) printf ">c%d\n%s\n", n++, substr(s, i, 8600)}' \
            "$data/hp.2.fa" > "$data/hp.2.draft.fa"
    fi
    thread_case hpylori_draft "$data/hp.1.fa" "$data/hp.2.draft.fa"
    # The first genome cut into 1000 records as the first file (its records are scanned in batches), and the
    # same two files the other way round; then a simulated 2 Mb pair at 20%/4% the same two ways.
    cut_records() { # FILE RECORDS
        awk -v n="$2" '!/^>/ {s = s $0} END {w = int((length(s) + n - 1) / n);
            for (i = 1; i <= length(s); i += w) printf ">c%d\n%s\n", k++, substr(s, i, w)}' "$1"
    }
    if [ -f "$data/hp.1.fa" ] && [ ! -f "$data/hp.1.draft1000.fa" ]; then
        cut_records "$data/hp.1.fa" 1000 > "$data/hp.1.draft1000.fa"
    fi
    thread_case hpylori_draft_first "$data/hp.1.draft1000.fa" "$data/hp.2.fa"
    thread_case hpylori_draft_second "$data/hp.2.fa" "$data/hp.1.draft1000.fa"
    gen sim2M_20_4 --len1 2000000 --len2 2000000 --regions 200 --sub 0.20 --indel 0.04 --seed 21
    [ -f "$data/sim2M_20_4.1.draft1000.fa" ] || cut_records "$data/sim2M_20_4.1.fa" 1000 > "$data/sim2M_20_4.1.draft1000.fa"
    thread_case sim2M_draft_first "$data/sim2M_20_4.1.draft1000.fa" "$data/sim2M_20_4.2.fa"
    thread_case sim2M_draft_second "$data/sim2M_20_4.2.fa" "$data/sim2M_20_4.1.draft1000.fa"
    echo "== threads: vs_threads1 = wall at --threads 1 / wall; vs_blastn_same_cores = tarvik wall / blastn wall on the same cores"
    column -t -s $'\t' "$tt"
fi

if want memory; then
    # Peak resident memory and wall time at the default thread count, tarvik beside blastn -task blastn, on
    # the simulated pairs of 5, 10, 20 and 50 Mb at 20%/4% and the two real pairs; each run under `ulimit -v`
    # (MEMORY_LIMIT_KB, default 8 GB) and `timeout` (MEMORY_TIMEOUT, default 1800 s) so that the shared
    # machine's memory is never exhausted. MEMORY_PAIRS chooses the pairs (blastn takes about 4 minutes on
    # the 50 Mb pair), MEMORY_RUNS the interleaved runs of each command (default 1; medians kept), and
    # MEMORY_BASE a second tarvik binary run beside the first in each round (a build to compare with; its
    # output must be the same). tarvik's output of every pair is compared with --strands together's on the
    # pairs it runs in turn (up to 10 Mb), so the table also checks that the schedule changes nothing.
    gen sim5M_20_4 --len1 5000000 --len2 5000000 --regions 500 --sub 0.20 --indel 0.04 --seed 15
    gen sim10M_20_4 --len1 10000000 --len2 10000000 --regions 1000 --sub 0.20 --indel 0.04 --seed 14
    gen sim20M_20_4 --len1 20000000 --len2 20000000 --regions 2000 --sub 0.20 --indel 0.04 --seed 16
    gen sim50M_20_4 --len1 50000000 --len2 50000000 --regions 5000 --sub 0.20 --indel 0.04 --seed 17
    kleb=/usr/share/doc/kleborate/examples/data
    if [ -f "$kleb/Klebs_HS11286.fna.xz" ] && [ -f "$kleb/NTUH-K2044.fna.xz" ]; then
        [ -f "$data/kleb.1.fa" ] || xz -dc "$kleb/Klebs_HS11286.fna.xz" > "$data/kleb.1.fa"
        [ -f "$data/kleb.2.fa" ] || xz -dc "$kleb/NTUH-K2044.fna.xz" > "$data/kleb.2.fa"
    fi
    hp=/usr/share/doc/ragout/examples/H.Pylori/references
    if [ -f "$hp/G27.fasta.gz" ] && [ -f "$hp/Gambia94_24.fasta.gz" ]; then
        [ -f "$data/hp.1.fa" ] || gzip -dc "$hp/G27.fasta.gz" > "$data/hp.1.fa"
        [ -f "$data/hp.2.fa" ] || gzip -dc "$hp/Gambia94_24.fasta.gz" > "$data/hp.2.fa"
    fi
    base=${MEMORY_BASE:-}
    runs=${MEMORY_RUNS:-1}
    mem=$data/memory.tsv
    printf "case\ttarvik_wall_s\ttarvik_peak_MB\tbase_wall_s\tbase_peak_MB\tblastn_wall_s\tblastn_peak_MB\tpeak_ratio\twall_vs_base\tload\n" > "$mem"
    # limited OUTFILE CMD...: "wall peakMB" of CMD run within the limits (- - when it did not end normally)
    limited() {
        local out=$1 status=0; shift
        ( ulimit -v "${MEMORY_LIMIT_KB:-8000000}"
          /usr/bin/time -f "%e %M" -o "$data/time.$$" timeout "${MEMORY_TIMEOUT:-1800}" "$@" > "$out" 2> "$out.err" ) ||
            status=$?
        if [ "$status" = 0 ]; then awk '{printf "%.2f\t%.0f", $1, $2 / 1024}' "$data/time.$$"; else printf -- "-\t-"; fi
        rm -f "$data/time.$$"
    }
    # median FILE COLUMN: the median of a column of "wall peak" lines (- when a run failed)
    median() { cut -f"$2" "$1" | sort -g | awk '{v[NR] = $1} END {if (NR == 0 || v[1] == "-") print "-"; else print v[int((NR + 1) / 2)]}'; }
    for name in ${MEMORY_PAIRS:-sim5M_20_4 sim10M_20_4 sim20M_20_4 kleb hpylori sim50M_20_4}; do
        case $name in
            kleb) f1=$data/kleb.1.fa f2=$data/kleb.2.fa ;;
            hpylori) f1=$data/hp.1.fa f2=$data/hp.2.fa ;;
            *) f1=$data/$name.1.fa f2=$data/$name.2.fa ;;
        esac
        [ -f "$f1" ] && [ -f "$f2" ] || continue
        : > "$data/mem.t" ; : > "$data/mem.b" ; : > "$data/mem.n"
        load=$(cut -d' ' -f1 /proc/loadavg)
        for ((r = 0; r < runs; r++)); do
            limited "$data/$name.mem.tsv" "$tarvik" -d 2 "$f1" "$f2" >> "$data/mem.t"; echo >> "$data/mem.t"
            if [ -n "$base" ]; then
                limited "$data/$name.base.tsv" "$base" -d 2 "$f1" "$f2" >> "$data/mem.b"; echo >> "$data/mem.b"
                cmp -s "$data/$name.mem.tsv" "$data/$name.base.tsv" ||
                    echo "$name: output differs from the base build's" >&2
            fi
            if command -v blastn >/dev/null; then
                limited /dev/null blastn -task blastn -outfmt 6 -query "$f1" -subject "$f2" >> "$data/mem.n"; echo >> "$data/mem.n"
            fi
        done
        load="$load-$(cut -d' ' -f1 /proc/loadavg)"
        tw=$(median "$data/mem.t" 1) tp=$(median "$data/mem.t" 2)
        bw=$(median "$data/mem.b" 1) bp=$(median "$data/mem.b" 2)
        nw=$(median "$data/mem.n" 1) np=$(median "$data/mem.n" 2)
        ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (a + 0 > 0 && b + 0 > 0) printf "%.2f", a / b; else print "-"}'; }
        printf "%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n" "$name" "$tw" "$tp" "$bw" "$bp" "$nw" "$np" \
            "$(ratio "$tp" "$np")" "$(ratio "$tw" "$bw")" "$load" >> "$mem"
        case $name in
            sim5M_20_4 | sim10M_20_4 | kleb)
                limited "$data/$name.together.tsv" "$tarvik" -d 2 --strands together "$f1" "$f2" > /dev/null
                cmp -s "$data/$name.mem.tsv" "$data/$name.together.tsv" ||
                    echo "$name: output differs between the strand schedules" >&2 ;;
        esac
    done
    rm -f "$data/mem.t" "$data/mem.b" "$data/mem.n"
    echo "== memory: peak resident memory at the default thread count, tarvik (and MEMORY_BASE) and blastn -task blastn; medians of MEMORY_RUNS interleaved runs (peak_ratio = tarvik / blastn, wall_vs_base = tarvik / base; load = the 1-minute load before and after)"
    column -t -s $'\t' "$mem"
fi

if want growth; then
    echo "== growth (tarvik only): second file grows against a 1 Mb first file, then the first file grows"
    growth=$data/growth.tsv
    printf "first_Mb\tsecond_Mb\twall_s\tcpu_s\tpeak_MB\n" > "$growth"
    for n in 1 2 4 8 16; do
        gen grow_s$n --len1 1000000 --len2 $((n * 1000000)) --regions 50 --seed $((100 + n))
        printf "1\t%s\t%s\n" $n "$(timed /dev/null "$tarvik" -d 2 "$data/grow_s$n.1.fa" "$data/grow_s$n.2.fa")" >> "$growth"
    done
    for n in 1 2 4 8; do
        gen grow_f$n --len1 $((n * 1000000)) --len2 1000000 --regions 50 --seed $((200 + n))
        printf "%s\t1\t%s\n" $n "$(timed /dev/null "$tarvik" -d 2 "$data/grow_f$n.1.fa" "$data/grow_f$n.2.fa")" >> "$growth"
    done
    column -t -s $'\t' "$growth"
fi

if want repeats; then
    # Inputs whose cost is not linear in their size (tandem.py): self-comparisons of tandem repeats (a
    # 12-letter unit at 2% substitutions per copy, a 300-letter unit at 15%), doubling in size, and a first
    # file of many 20-letter records against a 5 kb second file, doubling in records. Besides the time, the
    # counts that the input itself fixes: alignments printed, seed hits and grouping candidates tested.
    echo "== repeats (tarvik only): tandem repeats compared with themselves, many short first-file records"
    rep=$data/repeats.tsv
    printf "case\tsize\twall_s\tcpu_s\tpeak_MB\talignments\tseed_hits\tgrouping_tests\n" > "$rep"
    # counters FILE: seed hits and grouping tests (both strands) of a run report
    counters() {
        awk 'function total(line) { sub(/.*total: */, "", line); sub(/ .*/, "", line); return line }
             /# single hit/ {h = total($0)} /# grouping tests/ {g = total($0)} END {printf "%s\t%s", h, g}' "$1"
    }
    rep_run() {
        local name=$1 size=$2; shift 2
        local t
        t=$(timed "$data/$name.out" "$tarvik" -d 2 "$@")
        printf "%s\t%s\t%s\t%s\t%s\n" "${name%_*}" "$size" "$t" "$(grep -vc '^#' "$data/$name.out")" \
            "$(counters "$data/$name.out.err")" >> "$rep"
    }
    for n in ${TANDEM12_KB:-25 50 100 200}; do
        [ -f "$data/t12_$n.fa" ] || python3 "$here/tandem.py" tandem --length $((n * 1000)) --period 12 --sub 0.02 --seed 1 --out "$data/t12_$n.fa"
        rep_run "t12_$n" "${n}kb" "$data/t12_$n.fa"
    done
    for n in ${TANDEM300_KB:-25 50 100 200 400}; do
        [ -f "$data/t300_$n.fa" ] || python3 "$here/tandem.py" tandem --length $((n * 1000)) --period 300 --sub 0.15 --seed 2 --out "$data/t300_$n.fa"
        rep_run "t300_$n" "${n}kb" "$data/t300_$n.fa"
    done
    gen rec_second --len1 5000 --len2 5000 --regions 1 --min 200 --max 300 --seed 4
    for n in ${RECORDS_K:-25 50 100 200}; do
        [ -f "$data/rec_$n.fa" ] || python3 "$here/tandem.py" records --count $((n * 1000)) --length 20 --seed 3 --out "$data/rec_$n.fa"
        rep_run "rec_$n" "${n}k" "$data/rec_$n.fa" "$data/rec_second.2.fa"
    done
    column -t -s $'\t' "$rep"
fi

if want tandem; then
    # Tandem arrays compared with themselves (tandem.py: a unit of 12, 100 or 1000 letters, each copy with 2%
    # substitutions), 100 kb, 300 kb and 1 Mb, and a random 1 Mb sequence as the yardstick; each run under
    # `ulimit -v` (TANDEM_LIMIT_KB, default 6 GB) and `timeout` (TANDEM_TIMEOUT, default 600 s) at
    # TANDEM_THREADS threads (default 4), so that no run takes the shared machine's memory. `status` is the
    # exit status (124: timeout, 1 with the allocation message: out of memory) or the signal that ended the
    # run; `aligned_Mb` the letters the alignments cover on the first file (the size of the output itself),
    # `seed_hits` the report's total.
    echo "== tandem: tandem arrays compared with themselves, within a memory limit and a time limit"
    tab=$data/tandem.tsv
    printf "case\tsize\tstatus\twall_s\tcpu_s\tpeak_MB\talignments\taligned_Mb\tseed_hits\n" > "$tab"
    tandem_run() {
        local name=$1 size=$2 file=$3 status wall user sys peak
        ( ulimit -v "${TANDEM_LIMIT_KB:-6000000}"
          /usr/bin/time -f "%x %e %U %S %M" -o "$data/time.$$" timeout "${TANDEM_TIMEOUT:-600}" \
              "$tarvik" -d 2 --threads "${TANDEM_THREADS:-4}" "$file" > "$data/$name.out" 2> "$data/$name.out.err" ) || true
        read -r status wall user sys peak < <(tail -1 "$data/time.$$")
        # A run ended by a signal (timeout passes it on): time says so on a line of its own.
        grep -q "terminated by signal" "$data/time.$$" && status="signal $(awk '/terminated by signal/ {print $NF}' "$data/time.$$")"
        rm -f "$data/time.$$"
        grep -q "allocation failed" "$data/$name.out.err" && status="$status (memory)"
        printf "%s\t%s\t%s\t%s\t%.2f\t%.0f\t%s\t%s\t%s\n" "${name%_*}" "$size" "$status" "$wall" \
            "$(awk -v u="$user" -v s="$sys" 'BEGIN {print u + s}')" "$((peak / 1024))" "$(grep -vc '^#' "$data/$name.out")" \
            "$(awk -F'\t' '!/^#/ {s += $8 - $7 + 1} END {printf "%.1f", s / 1e6}' "$data/$name.out")" \
            "$(awk '/# single hit/ {sub(/.*total: */, ""); sub(/ .*/, ""); print}' "$data/$name.out.err")" >> "$tab"
    }
    [ -f "$data/random_1000.fa" ] || python3 "$here/tandem.py" records --count 1 --length 1000000 --seed 9 --out "$data/random_1000.fa"
    tandem_run random_1000 1Mb "$data/random_1000.fa"
    for period in ${TANDEM_PERIODS:-12 100 1000}; do
        for kb in ${TANDEM_KB:-100 300 1000}; do
            f=$data/tp${period}_$kb.fa
            [ -f "$f" ] || python3 "$here/tandem.py" tandem --length $((kb * 1000)) --period "$period" --sub 0.02 --seed 1 --out "$f"
            tandem_run "tp${period}_$kb" "${kb}kb" "$f"
        done
    done
    column -t -s $'\t' "$tab"
fi

if want dotplot; then
    # The picture of --dotplot: its size and the time rsvg-convert takes to render it, on the real pair (made
    # by the `real` section) and on the 1 Mb pair with every chance alignment kept and drawn (-E 1e10 and
    # --dotplot-evalue 1e10: some 290,000 alignments, nearly all shorter than one pixel); the page's size.
    gen sim1M_25_8
    dot=$data/dotplot.tsv
    printf "case\talignments\tsvg_bytes\trender_s\n" > "$dot"
    "$tarvik" -d 3 -E 1e10 --dotplot-evalue 1e10 --dotplot "$data/many.svg" "$data/sim1M_25_8.1.fa" \
        "$data/sim1M_25_8.2.fa" > "$data/many.tsv" 2> /dev/null
    "$tarvik" -d 3 -E 1e10 --dotplot-evalue 1e10 --dotplot "$data/many.html" "$data/sim1M_25_8.1.fa" \
        "$data/sim1M_25_8.2.fa" > /dev/null 2> /dev/null
    for c in many kleb; do
        [ -f "$data/$c.svg" ] || continue
        n=$(grep -vc '^#' "$data/$c.tsv" 2>/dev/null || grep -vc '^#' "$data/$c.tarvik.tsv")
        r=-
        if command -v rsvg-convert >/dev/null; then
            /usr/bin/time -f "%e" -o "$data/time.$$" rsvg-convert -o "$data/$c.png" "$data/$c.svg"
            r=$(cat "$data/time.$$")
            rm -f "$data/time.$$"
        fi
        printf "%s\t%s\t%s\t%s\n" "$c" "$n" "$(stat -c %s "$data/$c.svg")" "$r" >> "$dot"
    done
    echo "== dot plot: SVG size and rsvg-convert render time"
    column -t -s $'\t' "$dot"
    echo "page of many: $(stat -c %s "$data/many.html") bytes"
fi

if want merge; then
    # The merges of each first-file chunk's list into the result (sort groups 0, 2 and 5): tarvik's own, on a
    # first file of 800 records of 1250 letters against 1 Mb with every chance alignment kept (-E 1e10: some
    # 280,000 alignments), by sort number; then the workflow's merge order alone over 200,000 alignments.
    mg=$data/merge.tsv
    [ -f "$data/merge800.1.fa" ] || python3 - "$data/merge800" <<'PY'
import random, sys
r = random.Random(5)
a = "".join(r.choices("ACGT", k=1000000))
b = "".join(r.choices("ACGT", k=1000000))
with open(sys.argv[1] + ".1.fa", "w") as f:
    for i in range(800):
        f.write(f">q{i}\n{a[i * 1250:(i + 1) * 1250]}\n")
with open(sys.argv[1] + ".2.fa", "w") as f:
    f.write(">t\n" + b + "\n")
PY
    printf "case\tsort\twall_s\tcpu_s\tpeak_MB\n" > "$mg"
    for s in 70 0 20 50; do
        printf "merge800\t%s\t%s\n" "$s" "$(timed /dev/null "$tarvik" --threads $threads -d 3 -E 1e10 -s $s \
            "$data/merge800.1.fa" "$data/merge800.2.fa")" >> "$mg"
    done
    echo "== merge: tarvik, 800 first-file chunks, by sort number"
    column -t -s $'\t' "$mg"
    echo "== merge: the workflow's merge order (workflow/tarvik_workflow.py), seconds"
    python3 "$here/workflow_merge.py" | column -t -s $'\t'
fi

# The names of tarvik's presets, from the listing of -h.
preset_names() {
    "$tarvik" -h 2>&1 | awk '/--preset/ {on = 1; next} on && /^                  [a-z]+ +: / {print $1} on && /^      --/ {on = 0}'
}

if want presets; then
    # Each preset beside the defaults and the peers: the grid of divergence (2 Mb pairs, 400 regions, 10 to
    # 30% substitutions by 0 to 8% indels), the 1 and 5 Mb pairs and the real pairs. One run each; tarvik
    # at the default thread count, blastn (-subject: one thread), lastz and minimap2 (-x asm20 -c, the most
    # sensitive of its assembly presets) with their defaults. `outside` counts the false hits.
    pt=$data/presets.tsv
    printf "pair\trun\twall_s\tcpu_s\tpeak_MB\tregions\tfound\tsensitivity\talignments\toutside\toutside_e<1e-3\tload\n" > "$pt"
    load() { cut -d' ' -f1 /proc/loadavg; }
    for name in grid_{10,20,25,30}_{0,2,4,8} sim1M_25_8 sim1M_10_2 sim5M_20_4; do
        gen "$name"
        f1=$data/$name.1.fa f2=$data/$name.2.fa truth=$data/$name.truth.tsv o=$data/$name.pre
        row() { printf "%s\t%s\t%s\t%s\t%s\n" "$name" "$1" "$2" "$3" "$(load)" >> "$pt"; }
        t=$(timed "$o.tsv" "$tarvik" -d 2 "$f1" "$f2"); row "tarvik" "$t" "$(score "$truth" "$o.tsv")"
        for p in $(preset_names); do
            t=$(timed "$o.tsv" "$tarvik" -d 2 --preset "$p" "$f1" "$f2"); row "tarvik --preset $p" "$t" "$(score "$truth" "$o.tsv")"
        done
        if command -v blastn >/dev/null; then
            t=$(timed "$o.tsv" blastn -task blastn -outfmt 6 -query "$f1" -subject "$f2"); row blastn "$t" "$(score "$truth" "$o.tsv")"
        fi
        if command -v lastz >/dev/null; then
            t=$(timed "$o.tsv" lastz "$f1" "$f2" --format=blastn); row lastz "$t" "$(score --swap "$truth" "$o.tsv")"
        fi
        if command -v minimap2 >/dev/null; then
            t=$(timed "$o.tsv" minimap2 -x asm20 -c "$f1" "$f2"); row "minimap2 -x asm20" "$t" "$(score --paf "$truth" "$o.tsv")"
        fi
    done
    # The real pairs: no truth table, so the alignments and the letters of the first file they cover.
    real_pairs
    rp=$data/presets_real.tsv
    printf "pair\trun\twall_s\tcpu_s\tpeak_MB\talignments\taligned_letters_first\tload\n" > "$rp"
    for name in kleb hp; do
        [ -f "$data/$name.1.fa" ] || continue
        f1=$data/$name.1.fa f2=$data/$name.2.fa o=$data/$name.pre
        row() { printf "%s\t%s\t%s\t%s\t%s\n" "$name" "$1" "$2" "$3" "$(load)" >> "$rp"; }
        t=$(timed "$o.tsv" "$tarvik" -d 2 "$f1" "$f2"); row tarvik "$t" "$(covered "$o.tsv")"
        for p in $(preset_names); do
            t=$(timed "$o.tsv" "$tarvik" -d 2 --preset "$p" "$f1" "$f2"); row "tarvik --preset $p" "$t" "$(covered "$o.tsv")"
        done
        if command -v blastn >/dev/null; then
            t=$(timed "$o.tsv" blastn -task blastn -outfmt 6 -query "$f1" -subject "$f2"); row blastn "$t" "$(covered "$o.tsv")"
        fi
        if command -v lastz >/dev/null; then
            t=$(timed "$o.tsv" lastz "$f1[multiple]" "$f2" --format=blastn); row lastz "$t" "$(covered "$o.tsv" swap)"
        fi
        if command -v minimap2 >/dev/null; then
            for x in asm5 asm20; do
                t=$(timed "$o.tsv" minimap2 -x $x -c "$f1" "$f2"); row "minimap2 -x $x" "$t" "$(covered "$o.tsv" paf)"
            done
        fi
    done
    echo "== presets: sensitivity (sens50), false hits (outside) and cost of each preset, the defaults and the peers"
    column -t -s $'\t' "$pt"
    column -t -s $'\t' "$rp"
fi

if want sizes; then
    # Growth with the size of the pair at 20%/4%: 1, 5, 10, 20 and 50 Mb against as much, tarvik with the
    # defaults, with the preset for that divergence (related) and with large, blastn beside them; the runs of a size are
    # interleaved (A B C A B C ...) so that all see the same load, and the medians of SIZES_REPS runs are kept
    # (one run at 50 Mb, where blastn runs under a 2-hour limit and 16 GB of address space). The preset and
    # blastn also run on two cores (taskset -c 0,1) up to 20 Mb.
    sz=$data/sizes.tsv
    printf "pair\trun\twall_s\tcpu_s\tpeak_MB\tsens50\toutside\truns\tload_before\n" > "$sz"
    for n in ${SIZES_MB:-1 5 10 20 50}; do
        name=sim${n}M_20_4
        gen "$name"
        f1=$data/$name.1.fa f2=$data/$name.2.fa truth=$data/$name.truth.tsv
        reps=${SIZES_REPS:-3}
        runs=("tarvik" "tarvik --preset related" "tarvik --preset large" "blastn")
        [ "$n" -le 20 ] && runs+=("tarvik --preset related, taskset -c 0,1" "blastn, taskset -c 0,1")
        [ "$n" -ge 50 ] && reps=1
        before=$(cut -d' ' -f1 /proc/loadavg)
        for ((k = 0; k < reps; ++k)); do
            for v in "${!runs[@]}"; do
                o=$data/$name.size$v
                case ${runs[$v]} in
                tarvik) cmd=("$tarvik" -d 2 "$f1" "$f2") ;;
                "tarvik --preset related") cmd=("$tarvik" -d 2 --preset related "$f1" "$f2") ;;
                "tarvik --preset large") cmd=("$tarvik" -d 2 --preset large "$f1" "$f2") ;;
                "tarvik --preset related, taskset -c 0,1") cmd=(taskset -c 0,1 "$tarvik" -d 2 --preset related "$f1" "$f2") ;;
                blastn) cmd=(bash -c 'ulimit -v 16000000; exec timeout 7200 blastn -task blastn -outfmt 6 -query "$1" -subject "$2"' _ "$f1" "$f2") ;;
                "blastn, taskset -c 0,1") cmd=(taskset -c 0,1 blastn -task blastn -outfmt 6 -query "$f1" -subject "$f2") ;;
                esac
                timed "$o.tsv" "${cmd[@]}" >> "$o.times"
                echo >> "$o.times"
            done
        done
        for v in "${!runs[@]}"; do
            o=$data/$name.size$v
            med=$(for c in 1 2 3; do grep . "$o.times" | cut -f$c | sort -n | awk '{v[NR] = $1} END {printf "%s", v[int((NR + 1) / 2)]}'; [ $c = 3 ] || printf "\t"; done)
            printf "%s\t%s\t%s\t%s\t%s\t%s\n" "$name" "${runs[$v]}" "$med" "$(score "$truth" "$o.tsv" | cut -f3,5)" \
                "$reps" "$before" >> "$sz"
            rm -f "$o.times"
        done
    done
    echo "== sizes: pairs at 20%/4% growing together (medians of interleaved runs)"
    column -t -s $'\t' "$sz"
fi
