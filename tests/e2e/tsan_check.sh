#!/usr/bin/env bash
# Runs the ThreadSanitizer build on two-strand runs of the bundled example; any race fails the check.
set -euo pipefail
bin=${1:?usage: tsan_check.sh TSAN_BINARY}
root=$(cd "$(dirname "$0")/../.." && pwd)
for d in 1 2; do
    TSAN_OPTIONS="halt_on_error=1 exitcode=66" "$bin" -d $d "$root/examples/first.fa" "$root/examples/second.fa" >/dev/null 2>/tmp/tarvik-tsan.$$ || {
        st=$?; cat /tmp/tarvik-tsan.$$ >&2; rm -f /tmp/tarvik-tsan.$$; echo "tsan check failed (status $st)"; exit 1; }
done
rm -f /tmp/tarvik-tsan.$$
echo "tsan check: 2 passed, 0 failed"
