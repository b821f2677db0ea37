#!/bin/bash
# Times the report of one large Borland Pascal 7 program (the CRT analysis
# searches its whole load image) as a whole process.
#   bench/pascal_report_bench.sh [KILOBYTES]   (default 600; build the release preset first)
set -euo pipefail
. "$(dirname "$0")/timing.sh"
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/release
kilobytes=${1:-600}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/pascal_program_tool" "$work/BIG.EXE" "$kilobytes"
echo "program: $(stat -c %s "$work/BIG.EXE") bytes"
"$build/veltron" /Q /X "$work/BIG.EXE" < /dev/null | sed -n '3,5p'; echo

if command -v hyperfine > /dev/null; then
  hyperfine --warmup 3 --runs 100 --style basic -N --output null "$build/veltron /Q /X $work/BIG.EXE"
else
  best=$(RUNS=20 run_timed "$build/veltron" /Q /X "$work/BIG.EXE")
  awk -v t="$best" 'BEGIN { printf "veltron /Q /X, best of 20: %.2f ms\n", t/1e6 }'
fi
