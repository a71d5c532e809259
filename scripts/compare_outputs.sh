#!/usr/bin/env bash
# Runs a reference tarvik binary and a candidate on the bench cases in every layout and strand setting and
# reports any difference in standard output. Reference outputs are kept in CASES/ref-out and reused.
#   scripts/compare_outputs.sh REF_BINARY NEW_BINARY [CASES_DIR]     (LARGE=1 adds the 10 Mb pair)
set -u
REF=${1:?reference binary}
NEW=${2:?candidate binary}
CASES=${3:-/tmp/perf/cases}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
SIM="python3 $ROOT/bench/simulate.py"
mkdir -p "$CASES/ref-out" "$CASES/new-out"
cd "$CASES" || exit 1

make_case() { [ -f "$1.1.fa" ] || $SIM "${@:2}" --out "$1" >/dev/null; }
make_case s1 --len1 1000000 --len2 1000000 --regions 100 --sub 0.25 --indel 0.08 --seed 11
make_case s2 --len1 1000000 --len2 1000000 --regions 100 --sub 0.10 --indel 0.02 --seed 12
make_case self --len1 2000000 --regions 100 --sub 0.15 --indel 0.03 --seed 13 --self
make_case small --len1 200000 --len2 200000 --regions 40 --sub 0.25 --indel 0.08 --seed 15
if [ "${LARGE:-0}" = 1 ]; then
    make_case s10 --len1 10000000 --len2 10000000 --regions 1000 --sub 0.20 --indel 0.04 --seed 14
fi
# Multi-record files: s2 cut into 4 and 5 records (two-sequence scan over several chunks, -S selection).
if [ ! -f multi.1.fa ]; then
    python3 - <<'PY'
def cut(src, dst, parts):
    seq = "".join(l.strip() for l in open(src) if not l.startswith(">"))
    n = len(seq) // parts
    with open(dst, "w") as o:
        for p in range(parts):
            s = seq[p * n:(p + 1) * n] if p < parts - 1 else seq[p * n:]
            o.write(">part%d\n" % p)
            for i in range(0, len(s), 60):
                o.write(s[i:i + 60] + "\n")
cut("s2.1.fa", "multi.1.fa", 4)
cut("s2.2.fa", "multi.2.fa", 5)
PY
fi

EX="$ROOT/examples/first.fa $ROOT/examples/second.fa"
runs=()
for d in 0 1 2 3 4 5; do
    runs+=("ex_d$d|-d $d $EX" "s1_d$d|-d $d s1.1.fa s1.2.fa" "s2_d$d|-d $d s2.1.fa s2.2.fa"
           "self_d$d|-d $d self.1.fa" "small_d$d|-d $d small.1.fa small.2.fa"
           "multi_d$d|-d $d multi.1.fa multi.2.fa")
done
for r in 0 1 2; do
    runs+=("s1_r$r|-d 2 -r $r s1.1.fa s1.2.fa" "self_r$r|-d 2 -r $r self.1.fa" "multi_r$r|-d 3 -r $r multi.1.fa multi.2.fa")
done
runs+=("small_c1|-d 2 -c 1 small.1.fa small.2.fa" "small_c1d1|-d 1 -c 1 small.1.fa small.2.fa"
       "self_c1|-d 2 -c 1 small.1.fa" "multi_S2|-d 2 -S 2 multi.1.fa multi.2.fa"
       "multiself|-d 2 multi.2.fa" "s1_s4|-d 2 -s 4 s1.1.fa s1.2.fa")
if [ "${LARGE:-0}" = 1 ]; then
    runs+=("s10_d2|-d 2 s10.1.fa s10.2.fa" "s10_d5|-d 5 s10.1.fa s10.2.fa")
fi

one() { # name args
    local name=$1 args=$2
    if [ ! -s "ref-out/$name.out" ]; then
        # shellcheck disable=SC2086
        "$REF" $args >"ref-out/$name.tmp" 2>/dev/null && mv "ref-out/$name.tmp" "ref-out/$name.out"
    fi
    # shellcheck disable=SC2086
    "$NEW" $args >"new-out/$name.out" 2>"new-out/$name.err"
    echo $? >"new-out/$name.rc"
}
export -f one
export REF NEW
printf '%s\n' "${runs[@]}" | xargs -P "${PAR:-3}" -I{} bash -c 'IFS="|" read -r n a <<<"{}"; one "$n" "$a"'

fail=0
for r in "${runs[@]}"; do
    name=${r%%|*}
    if [ "$(cat "new-out/$name.rc")" != 0 ]; then
        echo "FAIL $name: exit $(cat "new-out/$name.rc")"; fail=1
    elif ! cmp -s "ref-out/$name.out" "new-out/$name.out"; then
        echo "DIFF $name"; fail=1
    fi
done
echo "$(( ${#runs[@]} )) runs compared; $([ $fail = 0 ] && echo 'all identical' || echo 'DIFFERENCES')"
exit $fail
