#!/bin/bash
# Times the report over a generated corpus of mixed executables, as whole
# processes, beside `file` over the same files.
#   bench/report_corpus.sh [COUNT]   (default 10000; build the release preset first)
set -euo pipefail
. "$(dirname "$0")/timing.sh"
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/release
count=${1:-10000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/make_corpus_tool" "$work/corpus" "$count"
files=$(find "$work/corpus" -type f | wc -l)
echo "corpus: $files files in $work/corpus"

ns=$(run_timed "$build/veltron" /Q /X /S "$work/corpus/*.*")
awk -v n="$files" -v t="$ns" 'BEGIN { printf "veltron /Q /X /S: %.3f s, %.0f files/s\n", t/1e9, n/(t/1e9) }'
if command -v file > /dev/null; then
  ns=$(run_timed bash -c "find '$work/corpus' -type f -print0 | xargs -0 file")
  awk -v n="$files" -v t="$ns" 'BEGIN { printf "file:              %.3f s, %.0f files/s\n", t/1e9, n/(t/1e9) }'
fi
