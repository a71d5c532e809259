#!/usr/bin/env bash
# The mutation check of the seed-hit classification, the chain pass and the batches of first-file records:
# each mutant of the table below is one small change to the code whose exactness the note at the top of
# src/search/classify.h argues (a bound moved by one, a margin dropped, the warm-up dropped, a pointer check
# dropped, an order reversed, ...). Each is built in a copy of the tree and the search and seed tests run on
# it; the mutant is caught when they fail.
# Prints one line per mutant and a last line "N of M mutants caught"; exits 0 only when every one is caught.
#   scripts/mutants.sh [WORK_DIR]    (default build/mutants; JOBS sets the build's job count, default 4)
set -u
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=${1:-$ROOT/build/mutants}
JOBS=${JOBS:-4}
TREE=$WORK/tree
BUILD=$WORK/build

# NAME ::: FILE ::: TEXT ::: REPLACEMENT (TEXT must occur exactly once in FILE; \n stands for a line break)
MUTANTS=$(cat <<'EOF'
carry window one position later ::: src/search/classify.cpp ::: const int64_t from = next - w.epoch; ::: const int64_t from = next - w.epoch + 1;
carry window three positions later ::: src/search/classify.cpp ::: const int64_t from = next - w.epoch; ::: const int64_t from = next - w.epoch + 3;
epoch one position shorter ::: src/search/scan.cpp ::: epoch = rho + span_max - span_min; // C2 ::: epoch = rho + span_max - span_min - 1;
pointer generations one position shorter ::: src/search/classify.h ::: epoch = e; // C5 ::: epoch = e - 1;
warm-up one position shorter ::: src/search/block_pipeline.cpp ::: std::max<int64_t>(0, x.a - w.epoch); ::: std::max<int64_t>(0, x.a - w.epoch + 1);
warm-up dropped ::: src/search/block_pipeline.cpp ::: classify_hits<V, Slot, Positions>(c, w, from, x.a, false, r.hits); ::: (void)from;
a sequence's first block goes on from the last sequence ::: src/search/block_pipeline.cpp ::: start_classifier(c, *w.ix, w.epoch, false); ::: if (x.a > 0) start_classifier(c, *w.ix, w.epoch, false);
lower margin one diagonal narrower ::: src/search/classify.h ::: { return o < delta; } ::: { return o < delta - 1; }
lower margin dropped ::: src/search/classify.h ::: { return o < delta; } ::: { return o < 0 && delta < 0; }
upper margin one diagonal narrower ::: src/search/classify.h ::: { return o >= width - delta; } ::: { return o >= width - delta + 1; }
upper margin dropped ::: src/search/classify.h ::: { return o >= width - delta; } ::: { return o >= width && delta < 0; }
margin test one diagonal narrower ::: src/search/classify.cpp ::: inner = static_cast<value>(bw - 2 * delta); ::: inner = static_cast<value>(bw - 2 * delta + 1);
recency bound one letter nearer ::: src/search/classify.cpp ::: f.rho64 = static_cast<value>(w.rho << 6); ::: f.rho64 = static_cast<value>((w.rho - 1) << 6);
recency bound one letter farther ::: src/search/classify.cpp ::: f.rho64 = static_cast<value>(w.rho << 6); ::: f.rho64 = static_cast<value>((w.rho + 1) << 6);
left-end test one letter stricter ::: src/search/classify.cpp ::: const int64_t left_min = u - d - f.rho; ::: const int64_t left_min = u - d - f.rho + 1;
window test one diagonal short ::: src/search/classify.cpp ::: f.window = 2 * w.delta + 1; ::: f.window = 2 * w.delta;
AVX2 window's second load one diagonal short ::: src/search/classify_avx2.cpp ::: const int64_t second = n >= 8 ? n - 8 : 0; ::: const int64_t second = n >= 8 ? n - 9 : 0;
AVX2 recent ends of the second load dropped ::: src/search/classify_avx2.cpp ::: recent_bits |= recent_at(second); ::: (void)second;
AVX-512 window's lanes one diagonal short ::: src/search/classify_avx512.cpp ::: (1u << n) - 1); ::: (1u << (n - 1)) - 1);
clamped diagonals not clamped ::: src/search/classify.cpp ::: const bool inside = d - f.delta >= lo && d + f.delta <= hi; ::: const bool inside = lo <= hi;
carried hits find neighbours again ::: src/search/classify.cpp ::: c.carried_to[static_cast<size_t>(b)] = tail; ::: c.carried_to[static_cast<size_t>(b)] = at;
new hits after the carried ones only raise M ::: src/search/classify.cpp ::: mid = carried ? e : carried_to; ::: mid = e;
carried hits do not raise M ::: src/search/classify.cpp ::: if (*md < store[t].x) ::: if (*md < store[t].x && false)
margin copies find neighbours ::: src/search/classify.cpp ::: if (C::raises_only(x))\n        return; ::: if (false)\n        return;
margin copies do not raise M (portable kernel) ::: src/search/classify.cpp :::         if (*md < x)\n            *md = x; :::         if (!classifier_of<V>::raises_only(x) && *md < x)\n            *md = x;
carried hits not rebased ::: src/search/classify.cpp ::: store[t].x -= less; ::: (void)less;
a full chunk not chained ::: src/search/classify.cpp ::: lists[b] = chain_chunk(c, at); ::: (void)at;
a bucket's table not emptied ::: src/search/classify.cpp ::: ends[g->r - low] = C::none; ::: (void)low;
buckets replayed from the first ::: src/search/classify.cpp ::: for (int64_t b = bp.nb; b >= 1; --b) { ::: for (int64_t b = 1; b <= bp.nb; ++b) {
found hits ordered by position alone ::: src/search/classify.cpp ::: (q - f.pass_from) * f.nseeds + seed) ::: (q - f.pass_from) * f.nseeds)
window keys: a letter of the window not looked at for masks ::: src/search/scan.cpp ::: ((uint64_t{1} << cs.span) - 1) << f.lag; ::: ((uint64_t{1} << (cs.span - 1)) - 1) << f.lag;
window keys: each seed one letter later ::: src/search/scan.cpp ::: f.lag = static_cast<unsigned>(rs.span_max - cs.span); ::: f.lag = static_cast<unsigned>(rs.span_max - cs.span + 1);
band steps gathered as hits ::: src/search/classify.cpp ::: gathered += (p - first) / Positions::stride - steps; ::: gathered += (p - first) / Positions::stride;
band base not moved at a band step ::: src/search/scan_index.h ::: base += band; ::: (void)base;
pointer check dropped ::: src/search/classify.cpp ::: if (at && at->F == x.F) { // C5 ::: if (at) {
chain step reaches one letter less ::: src/search/classify.cpp ::: const int64_t reach = x.u - (x.span + 1); ::: const int64_t reach = x.u - x.span;
a new chain's first tuple one letter longer ::: src/search/classify.cpp ::: t = create_tuple(f, x.F, x.found(), span_min); ::: t = create_tuple(f, x.F, x.found(), span_min + 1);
one masked letter fewer between a batch's records ::: src/search/scan.cpp ::: 2 * cf.span_min)) + 1; // C11 ::: 2 * cf.span_min)); // C11
a batch's hits clamped to the batch's diagonals, not their record's ::: src/search/classify.cpp ::: lo = u + off - end; ::: lo = u + 0 * end;
a record's lowest diagonal one lower ::: src/search/classify.cpp ::: lo = u + off - end; ::: lo = u + off - end - 1;
a batch's blocks of left positions twice as long ::: src/search/scan.cpp ::: while ((int64_t{2} << b.shift) <= ::: while ((int64_t{1} << b.shift) <=
a record's last block of window ends not its own ::: src/search/scan.cpp ::: ((at + r.left_size) >> b.shift) + 1, ::: ((at + r.left_size) >> b.shift),
a record's diagonal offset one letter off ::: src/search/scan.cpp ::: r.diag_offset = total - at; ::: r.diag_offset = total - at + 1;
a record's pool jobs merged after the next record's pass ::: src/search/assemble.cpp :::         assembly_sync(f); :::         (void)0;
a record with chains left out of the next assembly pass ::: src/search/assemble.cpp ::: if (r.tl_tail != r.tl_head) ::: if (false)
the trim's bound one key stricter ::: src/seed/keyindex.cpp ::: >= static_cast<double>(K - 1); ::: > static_cast<double>(K - 1);
the trim's bound one key looser ::: src/seed/keyindex.cpp ::: >= static_cast<double>(K - 1); ::: >= static_cast<double>(K - 2);
EOF
)

mkdir -p "$WORK"
rm -rf "$TREE"
mkdir -p "$TREE"
(cd "$ROOT" && git ls-files --cached --others --exclude-standard -z | xargs -0 cp --parents -t "$TREE")
GEN=$(command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
# shellcheck disable=SC2086
cmake -S "$TREE" -B "$BUILD" $GEN -DCMAKE_BUILD_TYPE=Release >/dev/null || exit 2

run_tests() { # 0 when the search and seed tests build and pass, 1 when they fail, 3 when they crash, 2 when the build fails
    cmake --build "$BUILD" -j "$JOBS" --target test_search test_seed >"$WORK/build.log" 2>&1 || return 2
    local status=0 t
    for t in search/test_search seed/test_seed; do
        { "$BUILD/tests/$t" >"$WORK/test.log" 2>&1; } 2>/dev/null # no crash notice here
        status=$?
        [ "$status" -eq 0 ] || break
    done
    [ "$status" -eq 0 ] && return 0
    [ "$status" -gt 128 ] && return 3
    return 1
}

run_tests
case $? in
    0) ;;
    2) echo "the tree does not build (see $WORK/build.log)"; exit 2 ;;
    *) echo "the search tests fail on the tree itself (see $WORK/test.log)"; exit 2 ;;
esac

total=0
caught=0
while IFS= read -r line; do
    [ -n "$line" ] || continue
    name=$(awk -F ' ::: ' '{print $1}' <<<"$line")
    file=$(awk -F ' ::: ' '{print $2}' <<<"$line")
    total=$((total + 1))
    cp "$TREE/$file" "$WORK/original"
    if ! python3 - "$TREE/$file" "$line" <<'PY'
import sys
path, line = sys.argv[1], sys.argv[2]
_, _, text, replacement = (part.replace("\\n", "\n") for part in line.split(" ::: "))
source = open(path).read()
if source.count(text) != 1:
    sys.exit(1)
open(path, "w").write(source.replace(text, replacement))
PY
    then
        echo "NOT APPLIED  $name (the text is not once in $file)"
        continue
    fi
    run_tests
    status=$?
    cp "$WORK/original" "$TREE/$file"
    case $status in
        1) caught=$((caught + 1)); echo "caught       $name" ;;
        3) caught=$((caught + 1)); echo "caught       $name (the tests crash)" ;;
        0) echo "MISSED       $name" ;;
        *) echo "NOT BUILT    $name (see $WORK/build.log)"; cp "$WORK/build.log" "$WORK/build-$total.log" ;;
    esac
done <<<"$MUTANTS"
cmake --build "$BUILD" -j "$JOBS" --target test_search test_seed >/dev/null 2>&1
echo "$caught of $total mutants caught"
[ "$caught" = "$total" ]
