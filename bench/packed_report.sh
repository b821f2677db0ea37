#!/bin/bash
# Times the report over packed programs beside the report over the same
# programs unpacked, as whole processes: the packed side unpacks each program
# in memory and analyses it, so the ratio is what looking inside costs.
# Two sets: programs of the fixture builder packed by the fixtures' own
# packers (their extra code hardly compresses: mostly literals, the slow
# case), and the LZEXE and PKLITE programs of ../shared/corpus (PKLITE 1.03
# to 1.15 and the large-mode 1.12 program), each copied COPIES times.
#   bench/packed_report.sh [COUNT] [COPIES]   (defaults 3000 and 750; build the release preset first)
set -euo pipefail
. "$(dirname "$0")/timing.sh"
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/release
count=${1:-3000}
copies=${2:-750}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Times both folders of a set and prints the figures and the ratio.
measure() {
  local set=$1 dir=$2
  local files packed unpacked
  files=$(find "$dir/packed" -type f | wc -l)
  packed=$(RUNS=10 run_timed "$build/veltron" /Q /X "$dir/packed/*.*")
  unpacked=$(RUNS=10 run_timed "$build/veltron" /Q /X "$dir/unpacked/*.*")
  awk -v s="$set" -v p="$packed" -v u="$unpacked" -v n="$files" \
    -v pk="$(du -sk "$dir/packed" | cut -f1)" -v uk="$(du -sk "$dir/unpacked" | cut -f1)" 'BEGIN {
    printf "%s: %d programs, %d KB packed, %d KB unpacked\n", s, n, pk, uk
    printf "  veltron /Q /X over the packed programs:   %.3f s, %.0f files/s\n", p/1e9, n/(p/1e9)
    printf "  veltron /Q /X over the unpacked programs: %.3f s, %.0f files/s\n", u/1e9, n/(u/1e9)
    printf "  packed / unpacked: %.2f\n", p/u
  }'
}

"$build/bench/packed_programs_tool" "$work/generated" "$count"
measure "generated" "$work/generated"

corpus=()
for folder in "$root/../shared/corpus/dos/lzexe-bp7-crt" "$root/../shared/corpus/dos/pklite" "$root/../shared/corpus/dos/pklite-later"; do
  if [ -d "$folder" ]; then
    while IFS= read -r -d '' f; do corpus+=("$f"); done < <(find "$folder" -maxdepth 1 -type f -print0)
  else
    echo "no packed programs at $folder" >&2
  fi
done
if [ ${#corpus[@]} -gt 0 ]; then
  "$build/bench/packed_programs_tool" "$work/corpus" 0 "${corpus[@]}"
  for side in packed unpacked; do
    for f in "$work/corpus/$side"/*; do
      name=$(basename "$f")
      for i in $(seq "$copies"); do cp "$f" "$work/corpus/$side/$i-$name"; done
      rm "$f"
    done
  done
  measure "corpus" "$work/corpus"
fi
