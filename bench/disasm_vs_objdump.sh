#!/bin/bash
# Instructions per second of DisassembleInstruction (bench/disasm_bench, in
# process) beside objdump as a whole process over the same bytes: a megabyte
# of real 16-bit code from the corpus's DOS programs and a megabyte of random
# bytes (16-bit, and 32-bit against objdump -m i386). Each side counts the
# instructions it finds itself.
#   bench/disasm_vs_objdump.sh   (build the release preset first)
set -euo pipefail
. "$(dirname "$0")/timing.sh"
root=$(cd "$(dirname "$0")/.." && pwd)
bench=$root/build/release/bench/disasm_bench
command -v objdump > /dev/null || { echo "objdump is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bench" --write-inputs "$work"

ours() {  # items per second of one benchmark
  "$bench" --benchmark_filter="^$1\$" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
    --benchmark_format=csv 2> /dev/null |
    awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == "items_per_second") c = i }
             $1 ~ /_median"?$/ { print $c }'
}


compare() {  # label, benchmark name, input file, objdump machine
  local label=$1 name=$2 file=$3 machine=$4
  local rate count ns
  rate=$(ours "$name")
  count=$(objdump -D -b binary -m "$machine" "$file" | awk -F'\t' 'NF >= 3' | wc -l)
  ns=$(run_timed objdump -D -b binary -m "$machine" "$file")
  awk -v l="$label" -v r="$rate" -v n="$count" -v t="$ns" 'BEGIN {
    o = n / (t / 1e9)
    printf "%-28s veltron %10.0f instr/s   objdump %10.0f instr/s   ratio %.1f\n", l, r, o, r / o }'
}

compare "real 16-bit code (1 MB)" BM_RealCode16 "$work/code16.bin" i8086
compare "random bytes, 16-bit (1 MB)" BM_RandomBytes16 "$work/random.bin" i8086
compare "random bytes, 32-bit (1 MB)" BM_RandomBytes32 "$work/random.bin" i386
