#!/bin/bash
# How the report's cost grows: microseconds per file for more files, larger
# files and deeper folders (whole processes, best of 3 runs).
#   bench/report_scaling.sh   (build the release preset first)
set -euo pipefail
. "$(dirname "$0")/timing.sh"
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/release
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

per_file() {  # label, folder, count
  local ns
  ns=$(run_timed "$build/veltron" /Q /X /S "$2/*.*")
  awk -v l="$1" -v t="$ns" -v n="$3" 'BEGIN { printf "%-40s %8.2f us per file\n", l, t / 1e3 / n }'
}

fill() {  # folder, count, source file
  mkdir -p "$1"
  for ((i = 0; i < $2; i++)); do cp "$3" "$1/F$i.EXE"; done
}

"$build/bench/pascal_program_tool" "$work/P59.EXE" 58
"$build/bench/pascal_program_tool" "$work/P1M.EXE" 1000

echo "file count (small programs):"
for n in 1000 4000 16000; do
  fill "$work/count$n" "$n" "$root/examples/PLAIN.EXE"
  per_file "  $n files" "$work/count$n" "$n"
done
echo "file size (1000 files):"
fill "$work/size-small" 1000 "$root/examples/PLAIN.EXE"
per_file "  $(stat -c %s "$root/examples/PLAIN.EXE") bytes" "$work/size-small" 1000
fill "$work/size-59k" 1000 "$work/P59.EXE"
per_file "  $(stat -c %s "$work/P59.EXE") bytes (Pascal)" "$work/size-59k" 1000
fill "$work/size-1m" 200 "$work/P1M.EXE"
per_file "  $(stat -c %s "$work/P1M.EXE") bytes (Pascal)" "$work/size-1m" 200
echo "folder depth (1000 small programs in the deepest folder):"
for depth in 1 4 16; do
  dir=$work/depth$depth
  for ((d = 0; d < depth; d++)); do dir=$dir/level$d; done
  fill "$dir" 1000 "$root/examples/PLAIN.EXE"
  per_file "  $depth folders deep" "$work/depth$depth" 1000
done
