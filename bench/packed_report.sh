#!/bin/bash
# Times the report over packed programs beside the report over the same
# programs unpacked, as whole processes: the packed side unpacks each program
# in memory and analyses it, so the ratio is what looking inside costs.
#   bench/packed_report.sh [COUNT]   (default 3000 generated programs, plus the
#   LZEXE and PKLITE programs of ../shared/corpus; build the release preset first)
set -euo pipefail
. "$(dirname "$0")/timing.sh"
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/release
count=${1:-3000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
corpus=()
for folder in "$root/../shared/corpus/dos/lzexe-bp7-crt" "$root/../shared/corpus/dos/pklite"; do
  if [ -d "$folder" ]; then
    while IFS= read -r -d '' f; do corpus+=("$f"); done < <(find "$folder" -maxdepth 1 -type f -print0)
  else
    echo "no packed programs at $folder" >&2
  fi
done
"$build/bench/packed_programs_tool" "$work" "$count" "${corpus[@]}"
files=$(find "$work/packed" -type f | wc -l)
echo "$files packed programs: $(du -sk "$work/packed" | cut -f1) KB packed, $(du -sk "$work/unpacked" | cut -f1) KB unpacked"

packed=$(RUNS=5 run_timed "$build/veltron" /Q /X "$work/packed/*.*")
unpacked=$(RUNS=5 run_timed "$build/veltron" /Q /X "$work/unpacked/*.*")
awk -v p="$packed" -v u="$unpacked" -v n="$files" 'BEGIN {
  printf "veltron /Q /X over the packed programs:   %.3f s, %.0f files/s\n", p/1e9, n/(p/1e9)
  printf "veltron /Q /X over the unpacked programs: %.3f s, %.0f files/s\n", u/1e9, n/(u/1e9)
  printf "packed / unpacked: %.2f\n", p/u
}'
