#!/bin/bash
# Times reading every member of a ZIP of examples/ into memory (the archive
# reading alone; the report over archives is bench/archives_report.sh)
# beside unzip over the same ZIP, both as whole processes.
#   bench/archive_read.sh [REPEAT]   (default 1000 passes per process; build the release preset first)
set -euo pipefail
. "$(dirname "$0")/timing.sh"
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/release
repeat=${1:-1000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
command -v zip > /dev/null || { echo "needs zip (Debian package zip)" >&2; exit 1; }
(cd "$root/examples" && zip -q -9 "$work/examples.zip" ./*)
echo "examples.zip: $(stat -c %s "$work/examples.zip") bytes, $("$build/bench/archive_members" "$work/examples.zip")"

# Many passes in one process: the reading without the process start.
many=$(RUNS=3 run_timed "$build/bench/archive_members" -n "$repeat" "$work/examples.zip")
awk -v t="$many" -v n="$repeat" 'BEGIN { printf "archive_members, per pass of %d in one process: %.3f ms\n\n", n, t/1e6/n }'

# One pass per process beside unzip writing every member to /dev/null and
# unzip testing every member's CRC.
peers=()
if command -v unzip > /dev/null; then
  peers=("unzip -p $work/examples.zip" "unzip -tq $work/examples.zip")
fi
if command -v hyperfine > /dev/null; then
  hyperfine --warmup 5 --runs 200 --style basic -N --output null \
    "$build/bench/archive_members $work/examples.zip" "${peers[@]}"
else
  for command in "$build/bench/archive_members $work/examples.zip" "${peers[@]}"; do
    # shellcheck disable=SC2086
    best=$(RUNS=20 run_timed $command)
    awk -v t="$best" -v c="$command" 'BEGIN { printf "%-60s best of 20: %.2f ms\n", c, t/1e6 }'
  done
fi
