#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (ASan + UBSan) in build/fuzz and runs each one for
# FUZZ_SECONDS seconds (default 60), starting from the committed corpus of tests/fuzz-corpus/<target>/.
# New inputs go to build/fuzz/corpus/<target>/, findings to build/fuzz/findings/<target>/.
# Usage: scripts/fuzz.sh [target...]            run (targets: reader cmdline run; default all three)
#        scripts/fuzz.sh minimise [target...]   replace tests/fuzz-corpus/<target>/ (but its regression-*
#                                               cases) by a small set of inputs covering the same edges as it
#                                               and build/fuzz/corpus/<target>/
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/fuzz"
seconds=${FUZZ_SECONDS:-60}
mode=run
if [ "${1:-}" = minimise ]; then
    mode=minimise
    shift
fi
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(reader cmdline run)

# Every source gets the coverage instrumentation; warning options meant for GCC are not errors here.
flags="-fsanitize=fuzzer-no-link -Wno-unknown-warning-option"
gen=()
[ -f "$build/CMakeCache.txt" ] || ! command -v ninja >/dev/null 2>&1 || gen=(-G Ninja)
CC=clang CXX=clang++ cmake -S "$root" -B "$build" "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTARVIK_SANITIZE=ON -DTARVIK_FUZZ=ON -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$build" -j "${JOBS:-3}" --target "${targets[@]/#/fuzz_}"

# Largest input per target: the reader and the run are fuzzed on small files, the parser on short vectors.
declare -A max_len=([reader]=4096 [cmdline]=512 [run]=4096)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
status=0
for t in "${targets[@]}"; do
    mkdir -p "$build/corpus/$t" "$build/findings/$t"
    if [ $mode = minimise ]; then
        # Edge coverage without hit counts, greedy set cover: tens of files rather than thousands.
        fresh="$build/minimised/$t"
        # The regression cases (regression-*) stay as they are; the merge only adds what they lack.
        rm -rf "$fresh"
        mkdir -p "$fresh"
        find "$root/tests/fuzz-corpus/$t" -type f -name 'regression-*' -exec cp {} "$fresh/" \;
        "$build/tests/fuzz/fuzz_$t" "$fresh" "$root/tests/fuzz-corpus/$t" "$build/corpus/$t" \
            -set_cover_merge=1 -use_counters=0 -use_value_profile=0 -max_len="${max_len[$t]}" \
            -close_fd_mask=3 || status=1
        find "$root/tests/fuzz-corpus/$t" -type f ! -name 'regression-*' -delete
        find "$fresh" -type f ! -name 'regression-*' -exec cp {} "$root/tests/fuzz-corpus/$t/" \;
        echo "== $t: $(find "$root/tests/fuzz-corpus/$t" -type f | wc -l) files kept"
        continue
    fi
    echo "== fuzz_$t for ${seconds}s"
    "$build/tests/fuzz/fuzz_$t" "$build/corpus/$t" "$root/tests/fuzz-corpus/$t" \
        -max_total_time="$seconds" -max_len="${max_len[$t]}" -timeout=20 -rss_limit_mb=2048 \
        -close_fd_mask=2 -print_final_stats=1 -artifact_prefix="$build/findings/$t/" || status=1
done
exit $status
