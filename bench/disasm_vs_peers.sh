#!/bin/bash
# The disassembler against other disassemblers, all as whole processes over
# the same 4 MiB of real 16-bit code (the load images of the corpus's DOS
# programs that are not packed, repeated), each printing one line per
# instruction to /dev/null: bench/disasm_list_tool beside
# ZydisDisasm (zydis-tools), ndisasm (nasm), objdump (binutils) and capstone
# (bench/capstone_list, built when libcapstone-dev is installed). The tools
# take turns: each of ROUNDS hyperfine runs (default 7) times every tool
# RUNS times (default 3), so that a change in the machine's load falls on all
# of them alike. A tool's time is the median over the rounds of its best run
# in each round; the ratios are the peers' times over ours.
#   bench/disasm_vs_peers.sh   (build the release preset first)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$root/build/release/bench
command -v hyperfine > /dev/null || { echo "hyperfine is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bin/disasm_bench" --write-inputs "$work"
input=$work/code16-4m.bin

names=(veltron)
commands=("$bin/disasm_list_tool $input")
peer() {  # name, program, command
  if command -v "$2" > /dev/null; then
    names+=("$1")
    commands+=("$3")
  else
    echo "($1 left out: $2 is not installed)" >&2
  fi
}
peer ZydisDisasm ZydisDisasm "ZydisDisasm -16 $input"
peer ndisasm ndisasm "ndisasm -b16 $input"
peer objdump objdump "objdump -D -b binary -m i8086 $input"
peer capstone "$bin/capstone_list" "$bin/capstone_list $input"

echo "input: $(( $(stat -c %s "$input") / 1048576 )) MiB of real 16-bit code," \
  "$("$bin/disasm_list_tool" "$input" | wc -l) instructions (ours)"
rounds=${ROUNDS:-7}
for round in $(seq "$rounds"); do
  # hyperfine's warnings about outliers go to a file; it is shown when a run fails.
  hyperfine -N --warmup 1 --runs "${RUNS:-3}" --style none --export-csv "$work/round$round.csv" \
    "${commands[@]}" > /dev/null 2> "$work/hyperfine.err" || { cat "$work/hyperfine.err" >&2; exit 1; }
done
# Each round's csv: command,mean,stddev,median,user,system,min,max (seconds),
# one line per tool in the order given.
cat "$work"/round*.csv | awk -F, -v names="${names[*]}" -v rounds="$rounds" '
  BEGIN { split(names, name, " ") }
  $1 == "command" { row = 0; next }
  { row++; best[row, ++count[row]] = $7; n = row }
  function median(row,   i, j, t, v) {
    for (i = 1; i <= rounds; i++) v[i] = best[row, i]
    for (i = 1; i <= rounds; i++) for (j = i + 1; j <= rounds; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
    return rounds % 2 ? v[(rounds + 1) / 2] : (v[rounds / 2] + v[rounds / 2 + 1]) / 2
  }
  END {
    printf "%-12s %8s %8s\n", "", "ms", "ratio"
    ours = median(1)
    for (i = 1; i <= n; i++) printf "%-12s %8.1f %7.2fx\n", name[i], median(i) * 1000, median(i) / ours
  }'
