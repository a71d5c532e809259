#!/usr/bin/env bash
# Runs a reference tarvik binary and a candidate on a set of cases and reports every difference in standard
# output, in the report's counters (the "#" lines of standard error), and in the rest of standard error but
# for the processor and real times (lines compared as sorted sets: the two strands' lines may interleave
# either way). The reference's outputs are kept in CASES/ref-<checksum of the binary> and reused.
#   scripts/compare_outputs.sh REF_BINARY NEW_BINARY [CASES_DIR]
#   LARGE=1 adds the 10 Mb pair; QUICK=1 leaves out the 5 Mb pair; PAR sets the runs at a time (default 3).
# The cases: the golden cases and the fixtures of tests/data, simulated pairs of 0.2, 1 (two kinds) and 5 Mb,
# a one-file run, multi-record files (several chunks on both sides, -S), draft-like first files of 300 and
# 1000 records (batches of records, and what runs them one at a time: -S, -c 1, a heavier seed, -t), every
# layout and format, every strand choice, hit criterion 1, -O limits that raise the thresholds, and several
# --threads counts.
set -u
REF=$(realpath "${1:?reference binary}")
NEW=$(realpath "${2:?candidate binary}")
CASES=${3:-/tmp/perf/cases}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
SIM="python3 $ROOT/bench/simulate.py"
REF_OUT=ref-$(sha1sum "$REF" | cut -c1-12)
mkdir -p "$CASES/$REF_OUT" "$CASES/new-out"
cd "$CASES" || exit 1

make_case() { [ -f "$1.truth.tsv" ] || $SIM "${@:2}" --out "$1" >/dev/null; }
make_case s1 --len1 1000000 --len2 1000000 --regions 100 --sub 0.25 --indel 0.08 --seed 11
make_case s2 --len1 1000000 --len2 1000000 --regions 100 --sub 0.10 --indel 0.02 --seed 12
make_case s14 --len1 1000000 --len2 1000000 --regions 100 --sub 0.20 --indel 0.04 --seed 16
make_case self --len1 2000000 --regions 100 --sub 0.15 --indel 0.03 --seed 13 --self
make_case small --len1 200000 --len2 200000 --regions 40 --sub 0.25 --indel 0.08 --seed 15
[ "${QUICK:-0}" = 1 ] || make_case s5 --len1 5000000 --len2 5000000 --regions 500 --sub 0.20 --indel 0.04 --seed 15
[ "${LARGE:-0}" = 1 ] && make_case s10 --len1 10000000 --len2 10000000 --regions 1000 --sub 0.20 --indel 0.04 --seed 14
# Multi-record files: s2 cut into 4 and 5 records (two-sequence scan over several chunks, -S selection), and
# s14 cut into 40 records of the second file (one classification pipeline over many records).
cut_file() { # SRC DST PARTS
    [ -f "$2" ] || python3 - "$@" <<'PY'
import sys
src, dst, parts = sys.argv[1], sys.argv[2], int(sys.argv[3])
seq = "".join(l.strip() for l in open(src) if not l.startswith(">"))
n = len(seq) // parts
with open(dst, "w") as o:
    for p in range(parts):
        s = seq[p * n:(p + 1) * n] if p < parts - 1 else seq[p * n:]
        o.write(">part%d\n" % p)
        for i in range(0, len(s), 60):
            o.write(s[i:i + 60] + "\n")
PY
}
cut_file s2.1.fa multi.1.fa 4
cut_file s2.2.fa multi.2.fa 5
cut_file s14.2.fa many.2.fa 40
# Draft-like first files, scanned in batches of records: s14's first file cut into 300 records, s2's into
# 1000 (records of 1000 letters).
cut_file s14.1.fa draft.1.fa 300
cut_file s2.1.fa tiny.1.fa 1000

EX="$ROOT/examples/first.fa $ROOT/examples/second.fa"
D="$ROOT/tests/data"
runs=()
for d in 0 1 2 3 4 5; do
    runs+=("ex_d$d|-d $d $EX" "s1_d$d|-d $d s1.1.fa s1.2.fa" "s2_d$d|-d $d s2.1.fa s2.2.fa"
           "self_d$d|-d $d self.1.fa" "small_d$d|-d $d small.1.fa small.2.fa"
           "multi_d$d|-d $d multi.1.fa multi.2.fa")
done
for r in 0 1 2; do
    runs+=("s1_r$r|-d 2 -r $r s1.1.fa s1.2.fa" "self_r$r|-d 2 -r $r self.1.fa" "multi_r$r|-d 3 -r $r multi.1.fa multi.2.fa"
           "s14_r$r|-d 2 -r $r s14.1.fa s14.2.fa")
done
runs+=("small_c1|-d 2 -c 1 small.1.fa small.2.fa" "small_c1d1|-d 1 -c 1 small.1.fa small.2.fa"
       "self_c1|-d 2 -c 1 small.1.fa" "multi_S2|-d 2 -S 2 multi.1.fa multi.2.fa"
       "multiself|-d 2 multi.2.fa" "s1_s4|-d 2 -s 4 s1.1.fa s1.2.fa" "s14_c1|-d 2 -c 1 s14.1.fa s14.2.fa"
       "multi_c1|-d 2 -c 1 multi.1.fa multi.2.fa" "many|-d 2 s14.1.fa many.2.fa"
       "many_c1|-d 2 -c 1 s14.1.fa many.2.fa" "many_rev|-d 2 many.2.fa s14.1.fa"
       "s1_O|-d 2 -O 20 s1.1.fa s1.2.fa" "multi_O|-d 2 -O 10 multi.1.fa multi.2.fa"
       "many_O|-d 2 -O 20 many.2.fa s14.1.fa" "self_O|-d 2 -O 10 self.1.fa"
       "s14_m30|-d 2 -m 30 -X 40 s14.1.fa s14.2.fa" "s14_p1|-d 2 -p ##-#@#-##@#-### s14.1.fa s14.2.fa"
       "s14_p3|-d 2 -p ###-#@-##@##,#@#--##--#-##@#,###--#-#--#-### s14.1.fa s14.2.fa")
runs+=("draft_r0|-d 2 -r 0 draft.1.fa s14.2.fa" "draft_r1|-d 1 -r 1 draft.1.fa s14.2.fa"
       "draft_O20|-d 2 -O 20 draft.1.fa s14.2.fa" "draft_O3|-d 2 -O 3 draft.1.fa s14.2.fa"
       "draft_S7|-d 2 -S 7 draft.1.fa s14.2.fa" "draft_c1|-d 2 -c 1 draft.1.fa s14.2.fa"
       "draft_rev|-d 2 s14.2.fa draft.1.fa" "draft_paf|--format paf draft.1.fa s14.2.fa"
       "draft_p22|-d 2 -p ###########,###--#-#--#-### draft.1.fa s14.2.fa"
       "draft_trim|-d 2 -t 0.01 draft.1.fa s14.2.fa" "tiny_d1|-d 1 tiny.1.fa s2.2.fa"
       "tiny_O5|-d 2 -O 5 tiny.1.fa s2.2.fa" "tiny_s4|-d 2 -s 4 tiny.1.fa s2.2.fa")
for fmt in blast6 paf maf psl bed bed2; do
    runs+=("s14_$fmt|--format $fmt s14.1.fa s14.2.fa" "multi_$fmt|--format $fmt multi.1.fa multi.2.fa")
done
for t in 1 2 7 15; do
    runs+=("s14_t$t|-d 2 --threads $t s14.1.fa s14.2.fa" "multi_t$t|-d 2 --threads $t multi.1.fa multi.2.fa"
           "many_t$t|-d 2 --threads $t s14.1.fa many.2.fa" "self_t$t|-d 2 --threads $t self.1.fa"
           "multiO_t$t|-d 2 -O 10 --threads $t multi.1.fa multi.2.fa"
           "draft_t$t|-d 2 --threads $t draft.1.fa s14.2.fa" "draftself_t$t|-d 2 --threads $t draft.1.fa"
           "tiny_t$t|-d 2 --threads $t tiny.1.fa s2.2.fa")
done
if [ "${QUICK:-0}" != 1 ]; then
    runs+=("s5_d2|-d 2 s5.1.fa s5.2.fa" "s5_t1r0|-d 2 -r 0 --threads 1 s5.1.fa s5.2.fa"
           "s5_t2|-d 2 --threads 2 s5.1.fa s5.2.fa" "s5_t7|-d 2 --threads 7 s5.1.fa s5.2.fa")
fi
[ "${LARGE:-0}" = 1 ] && runs+=("s10_d2|-d 2 s10.1.fa s10.2.fa" "s10_d5|-d 5 s10.1.fa s10.2.fa")
# The golden cases and the other fixtures of tests/data.
while read -r name args; do
    [ -n "$name" ] && runs+=("golden_$name|$(sed "s|\([^ ]*/[^ ]*\)|$ROOT/\1|g" <<<"$args")")
done <"$D/golden/cases.txt"
runs+=("chunk_pairs|-d 2 $D/chunk-pairs-1.fa $D/chunk-pairs-2.fa" "greedy_limit|-d 1 $D/greedy-limit.fa"
       "grouped_sort|-d 2 -s 42 $D/grouped-sort-1.fa $D/grouped-sort-2.fa"
       "psl_inserts|-d 5 $D/psl-inserts-1.fa $D/psl-inserts-2.fa")

# The parts of standard error compared: the counters, and the rest without the times, sorted.
counters() { grep '^  #' "$1"; }
rest() { tr -cd '.' <"$1" | wc -c; grep -v '^  #\|cpu-time\|real-time' "$1" | tr -d '.' | sort; }

one() { # name args
    local name=$1 args=$2
    if [ ! -s "$REF_OUT/$name.rc" ]; then
        # shellcheck disable=SC2086
        "$REF" $args >"$REF_OUT/$name.out" 2>"$REF_OUT/$name.err"
        echo $? >"$REF_OUT/$name.rc"
    fi
    # shellcheck disable=SC2086
    "$NEW" $args >"new-out/$name.out" 2>"new-out/$name.err"
    echo $? >"new-out/$name.rc"
}
export -f one
export REF NEW REF_OUT
printf '%s\n' "${runs[@]}" | xargs -P "${PAR:-3}" -I{} bash -c 'IFS="|" read -r n a <<<"{}"; one "$n" "$a"'

fail=0
for r in "${runs[@]}"; do
    name=${r%%|*}
    if [ "$(cat "new-out/$name.rc")" != "$(cat "$REF_OUT/$name.rc")" ]; then
        echo "FAIL $name: exit $(cat "new-out/$name.rc"), reference $(cat "$REF_OUT/$name.rc")"; fail=1
    elif ! cmp -s "$REF_OUT/$name.out" "new-out/$name.out"; then
        echo "DIFF $name: standard output"; fail=1
    elif ! cmp -s <(counters "$REF_OUT/$name.err") <(counters "new-out/$name.err"); then
        echo "DIFF $name: report counters"
        diff <(counters "$REF_OUT/$name.err") <(counters "new-out/$name.err") | sed 's/^/    /'; fail=1
    elif ! cmp -s <(rest "$REF_OUT/$name.err") <(rest "new-out/$name.err"); then
        echo "DIFF $name: standard error"; fail=1
    fi
done
echo "${#runs[@]} runs compared (standard output, report counters, standard error); $([ $fail = 0 ] && echo 'all identical' || echo 'DIFFERENCES')"
exit $fail
