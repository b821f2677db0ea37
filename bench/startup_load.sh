#!/bin/bash
# The start-up prediction on an idle and on a busy machine.
#   bench/startup_load.sh [RUNS]   (default 10; build the release preset first)
#   VELTRON=/path/to/veltron bench/startup_load.sh   measures that binary instead
#
# RUNS runs of veltron without /Q as the machine is, then RUNS runs while
# one busy-loop process per processor (nproc of them) keeps every core
# busy. For each set: the predicted rates, their median, their spread
# ((largest - smallest) / median) and the slowest start-up (wall time of
# the whole process); then how far the two medians lie apart.
# Exit code 1 when a spread or the distance of the medians reaches 10% or a
# start-up takes 0.5 s or more.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
veltron=${VELTRON:-$root/build/release/veltron}  # VELTRON=path measures another build
runs=${1:-10}
work=$(mktemp -d)
loaders=()
cleanup() {
  for pid in "${loaders[@]}"; do kill "$pid" 2> /dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"  # an empty directory: the file selection finds nothing

# One set of runs: "MHz seconds" per line.
measure() {
  for _ in $(seq 1 "$runs"); do
    local start end
    start=$(date +%s%N)
    "$veltron" NOSUCH < /dev/null > "$work/out"
    end=$(date +%s%N)
    local mhz
    mhz=$(sed -n 's/.*overflow on this processor at \([0-9]*\) MHz.*/\1/p' "$work/out")
    if [ -z "$mhz" ]; then
      echo "no prediction line (no usable time-stamp counter)" >&2
      exit 2
    fi
    echo "$mhz $(( (end - start) / 1000000 ))"
  done
}

# Median, spread and slowest start-up of a set; the median on stdout's last word.
summary() {
  sort -n "$1" | awk -v label="$2" '
    { v[NR] = $1; line = line " " $1; if ($2 > slow) slow = $2 }
    END {
      m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      spread = (v[NR] - v[1]) / m
      printf "%-5s MHz (sorted):%s  median %s  spread %.1f%%  slowest start-up %d ms\n", label, line, m, spread * 100, slow
      if (spread >= 0.10 || slow >= 500) exit 1
    }'
}

median() {
  sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

status=0
measure > "$work/idle"
cpus=$(nproc)
for _ in $(seq 1 "$cpus"); do
  bash -c 'while :; do :; done' &
  loaders+=("$!")
done
sleep 1
measure > "$work/busy"
for pid in "${loaders[@]}"; do kill "$pid" 2> /dev/null || true; done
loaders=()

echo "== $runs runs each; busy: $cpus busy-loop processes"
summary "$work/idle" idle || status=1
summary "$work/busy" busy || status=1
awk -v a="$(median "$work/idle")" -v b="$(median "$work/busy")" 'BEGIN {
  d = (a > b ? a - b : b - a) / a
  printf "medians %s and %s: %.1f%% apart\n", a, b, d * 100
  exit d >= 0.10
}' || status=1
exit "$status"
