#!/bin/bash
# The start-up measurement: how long it takes, and how stable the predicted
# overflow rate is from one run to the next.
#   bench/startup_bench.sh [RUNS]   (default 5; build the release preset first)
#
# 1. Whole processes: veltron without /Q (calibration count and clock probe)
#    beside veltron /Q (neither), with hyperfine when it is installed, else
#    a plain timing loop.
# 2. RUNS runs of veltron: the predicted rate of each, their median, and
#    whether every one lies within 10% of the median (exit code 1 if not).
# 3. The measurement's functions one by one (bench/startup_bench.cpp).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/release
veltron=$build/veltron
runs=${1:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"  # an empty directory: the file selection finds nothing

echo "== whole-process start-up"
if command -v hyperfine > /dev/null; then
  hyperfine -N --warmup 2 --runs 20 --style basic \
    "$veltron NOSUCH" "$veltron /Q NOSUCH" 2>&1 | grep -vE '^\s*$'
else
  for args in "NOSUCH" "/Q NOSUCH"; do
    total=0
    for _ in $(seq 1 20); do
      start=$(date +%s%N)
      # shellcheck disable=SC2086
      "$veltron" $args > /dev/null < /dev/null
      end=$(date +%s%N)
      total=$(( total + end - start ))
    done
    awk -v t="$total" -v a="$args" 'BEGIN { printf "veltron %-10s mean %.1f ms over 20 runs\n", a, t / 20 / 1e6 }'
  done
fi

echo "== predicted overflow rate, $runs runs"
for _ in $(seq 1 "$runs"); do
  "$veltron" NOSUCH < /dev/null | sed -n 's/.*overflow on this processor at \([0-9]*\) MHz.*/\1/p'
done > "$work/predictions"
if [ ! -s "$work/predictions" ]; then
  echo "no prediction line (no usable time-stamp counter)"
else
  sort -n "$work/predictions" | awk '
    { v[NR] = $1 }
    END {
      m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      ok = 1; worst = 0
      for (i = 1; i <= NR; i++) {
        d = (v[i] - m) / m; if (d < 0) d = -d
        if (d > worst) worst = d
        if (d > 0.10) ok = 0
      }
      line = ""; for (i = 1; i <= NR; i++) line = line " " v[i]
      printf "MHz (sorted):%s  median %s  largest deviation %.1f%%  %s\n", line, m, worst * 100, ok ? "stable (within 10%)" : "UNSTABLE"
      exit ok ? 0 : 1
    }' || status=1
fi

if [ -x "$build/bench/startup_bench" ]; then
  echo "== the measurement's functions"
  "$build/bench/startup_bench" --benchmark_format=console 2>/dev/null | grep -E '^(BM_|-|Benchmark)'
fi
exit "${status:-0}"
