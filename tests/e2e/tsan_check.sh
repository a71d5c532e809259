#!/usr/bin/env bash
# Runs the ThreadSanitizer build on two-strand runs of the bundled example, on a generated pair large
# enough that the chain-assembly helpers get work, and on a pair whose scanned sequence spans many of the
# scan's blocks, so that the scan helpers classify hits ahead of the chain pass (from 9 threads on, each
# strand has some), and on that pair with its scanned sequence cut into many records, at several thread
# counts, with the long sequence indexed, so that its index is built in slices on the helpers, and
# with -E 1000, so that the helpers filter the many alignments, and with the draft indexed, so that its
# records are scanned in a batch with helpers classifying ahead (and, with -O, run again one at a time); any
# race fails the check.
set -euo pipefail
bin=${1:?usage: tsan_check.sh TSAN_BINARY}
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 "$root/bench/simulate.py" --len1 60000 --len2 60000 --regions 6 --min 800 --max 3000 --sub 0.2 --indel 0.04 \
    --seed 5 --out "$tmp/pair" >/dev/null
python3 "$root/bench/simulate.py" --len1 40000 --len2 300000 --regions 6 --min 800 --max 3000 --sub 0.2 \
    --indel 0.04 --seed 7 --out "$tmp/long" >/dev/null
python3 "$root/bench/simulate.py" --len1 60000 --regions 6 --min 800 --max 3000 --sub 0.2 --indel 0.04 \
    --seed 6 --self --out "$tmp/self" >/dev/null
# The pair cut into records, so that several first-file chunks run at once.
python3 - "$tmp" <<'PY'
import sys
d = sys.argv[1]
for name, parts in (("pair.1", 4), ("pair.2", 3)):
    seq = "".join(l.strip() for l in open(f"{d}/{name}.fa") if not l.startswith(">"))
    n = len(seq) // parts
    with open(f"{d}/{name}.multi.fa", "w") as out:
        for i in range(parts):
            out.write(f">r{i}\n{seq[i * n:(i + 1) * n]}\n")
# The long scanned sequence as a draft assembly: many short records around one long record, so that the
# scan helpers classify tasks of several records ahead of the chain pass.
seq = "".join(l.strip() for l in open(f"{d}/long.2.fa") if not l.startswith(">"))
cuts, at, k = [], 0, 0
while at < len(seq):
    n = 120000 if k == 40 else (700, 1300, 2100)[k % 3]
    cuts.append(seq[at:at + n])
    at, k = at + n, k + 1
with open(f"{d}/long.2.draft.fa", "w") as out:
    for i, c in enumerate(cuts):
        out.write(f">c{i}\n{c}\n")
PY
ex="$root/examples/first.fa $root/examples/second.fa"
multi="$tmp/pair.1.multi.fa $tmp/pair.2.multi.fa"
pair="$tmp/pair.1.fa $tmp/pair.2.fa"
long="$tmp/long.1.fa $tmp/long.2.fa"
draft="$tmp/long.1.fa $tmp/long.2.draft.fa"
# -S 1 also exercises the progress texts and their locks; -o the temporary output file and its signal
# handlers; -O 300 makes the helpers stop and start again
# around raised thresholds (and, over several chunks, discards runs made ahead); --threads 1 runs the
# strands in turn.
runs=(
    "-d 1 $ex" "-d 2 $ex" "-d 5 -S 1 $ex" "-d 3 -o $tmp/out.txt $ex"
    "--threads 1 -d 2 $pair" "--threads 3 -d 2 $pair" "--threads 6 -d 1 $pair" "--threads 6 -d 2 -O 300 $pair"
    "--threads 5 -d 2 -c 1 $pair" "--threads 4 -d 2 -r 0 $pair" "--threads 6 -d 2 $tmp/self.1.fa"
    "--threads 8 -d 2 $multi" "--threads 5 -d 1 -O 100 $multi"
    "--threads 9 -d 2 $long" "--threads 15 -d 1 -O 200 $long" "--threads 9 -d 2 $tmp/long.2.fa $tmp/long.1.fa" "--threads 9 -d 2 -E 1000 $long" "--threads 4 -d 1 -E 1000 $long"
    "--threads 5 -d 2 $draft" "--threads 15 -d 1 -O 200 $draft"
    "--threads 9 -d 2 $tmp/long.2.draft.fa $tmp/long.1.fa" "--threads 6 -d 1 -O 100 $tmp/long.2.draft.fa $tmp/long.1.fa"
)
passed=0
for args in "${runs[@]}"; do
    # shellcheck disable=SC2086
    TSAN_OPTIONS="halt_on_error=1 exitcode=66" "$bin" $args >/dev/null 2>"$tmp/err" || {
        st=$?; cat "$tmp/err" >&2; echo "tsan check failed (status $st): $args"; exit 1; }
    passed=$((passed + 1))
done
[ -s "$tmp/out.txt" ] || { echo "tsan check failed: no output file $tmp/out.txt"; exit 1; }
echo "tsan check: $passed passed, 0 failed"
