#!/bin/bash
# Times two builds of veltron against each other in one run: the report
# over a generated corpus of mixed executables (as bench/report_corpus.sh),
# the report over a tree of copies of the real programs of ../shared/corpus
# and examples/ (as bench/tree_report.sh, when the corpus is there), and the
# disassembler listing over 4 MiB of real 16-bit code (as
# bench/disasm_vs_peers.sh), with hyperfine alternating the two. A build
# that analyses files on several threads runs with -j 1, one file at a time
# as a build without them does.
#   bench/compare_builds.sh OLD_BUILD [COUNT]
# OLD_BUILD is the release build folder of the other version (it holds
# veltron and bench/disasm_list_tool); build the release preset first.
set -euo pipefail
. "$(dirname "$0")/timing.sh"
root=$(cd "$(dirname "$0")/.." && pwd)
new=$root/build/release
old=${1:?usage: bench/compare_builds.sh OLD_BUILD [COUNT]}
count=${2:-10000}
command -v hyperfine > /dev/null || { echo "hyperfine is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$new/bench/make_corpus_tool" "$work/corpus" "$count" > /dev/null
"$new/bench/disasm_bench" --write-inputs "$work" > /dev/null
# The tree of real programs, when the corpus is there.
parts=(report disasm)
if [ -d "$root/../shared/corpus" ]; then
  make_tree "$root" "$work/tree" "$count"
  parts+=(tree)
fi
one_job() {  # -j 1 for a build that knows it
  if "$1/veltron" --help | grep -q -- '--jobs'; then echo "-j 1"; fi
}
old_jobs=$(one_job "$old")
new_jobs=$(one_job "$new")
# The builds take turns: each of ROUNDS rounds (default 10) times both
# RUNS times (default 5), so that a change in the machine's load falls on
# both alike. A build's time is the median over the rounds of its best run
# in each round.
rounds=${ROUNDS:-10}
runs=${RUNS:-5}
for round in $(seq "$rounds"); do
  hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/report-$round.json" \
    -n old "$old/veltron $old_jobs /Q /X /S $work/corpus/*.*" \
    -n new "$new/veltron $new_jobs /Q /X /S $work/corpus/*.*" > /dev/null
  if [ -d "$work/tree" ]; then
    hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/tree-$round.json" \
      -n old "$old/veltron $old_jobs /Q /X /S $work/tree/*.*" \
      -n new "$new/veltron $new_jobs /Q /X /S $work/tree/*.*" > /dev/null
  fi
  hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/disasm-$round.json" \
    -n old "$old/bench/disasm_list_tool $work/code16-4m.bin" \
    -n new "$new/bench/disasm_list_tool $work/code16-4m.bin" > /dev/null
done
for part in "${parts[@]}"; do
  python3 - "$part" "$work/$part"-*.json <<'PY'
import json, statistics, sys
best = {"old": [], "new": []}
for path in sys.argv[2:]:
    for x in json.load(open(path))["results"]:
        best[x["command"]].append(min(x["times"]))
old, new = statistics.median(best["old"]), statistics.median(best["new"])
print(f"{sys.argv[1]:7s} old {old*1000:8.1f} ms  new {new*1000:8.1f} ms  new/old {new/old:.3f}")
PY
done
