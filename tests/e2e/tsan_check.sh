#!/usr/bin/env bash
# Runs the ThreadSanitizer build on two-strand runs of the bundled example; any race fails the check.
set -euo pipefail
bin=${1:?usage: tsan_check.sh TSAN_BINARY}
root=$(cd "$(dirname "$0")/../.." && pwd)
# -S 1 also exercises the progress texts and their locks; -o the temporary output file and its signal handlers.
out=/tmp/tarvik-tsan-out.$$
for args in "-d 1" "-d 2" "-d 5 -S 1" "-d 3 -o $out"; do
    # shellcheck disable=SC2086
    TSAN_OPTIONS="halt_on_error=1 exitcode=66" "$bin" $args "$root/examples/first.fa" "$root/examples/second.fa" >/dev/null 2>/tmp/tarvik-tsan.$$ || {
        st=$?; cat /tmp/tarvik-tsan.$$ >&2; rm -f /tmp/tarvik-tsan.$$; echo "tsan check failed (status $st)"; exit 1; }
done
rm -f /tmp/tarvik-tsan.$$
[ -s "$out" ] || { echo "tsan check failed: no output file $out"; exit 1; }
rm -f "$out"
echo "tsan check: 4 passed, 0 failed"
