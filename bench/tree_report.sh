#!/bin/bash
# The report of a tree of real executables beside its peers, in one run, as
# ratios. The tree holds COUNT copies (default 10000) of the real programs of
# ../shared/corpus and examples/, each distinct content in turn, in nested
# folders. Timed with hyperfine (warm cache, best of the runs):
#   veltron -j N        the report with every core (N = the allowed cores)
#   file -f LIST        file(1) over the list of the tree's files
#   xargs -P N file     file(1) on N processes at once
#   walk_head_tool N    a walker that only opens, stats, reads 4 KB and closes
# then the report's rate at -j 1, 2, 4 and 8 against -j 1, its peak memory
# at -j 15 (GNU time's maximum resident set), and the bytes it reads per
# file (strace: every read and pread of the files, the start-up left out).
#   bench/tree_report.sh [COUNT]   (build the release preset first)
set -euo pipefail
. "$(dirname "$0")/timing.sh"
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/release
corpus=$root/../shared/corpus
count=${1:-10000}
command -v hyperfine > /dev/null || { echo "hyperfine is not installed" >&2; exit 1; }
[ -d "$corpus" ] || { echo "no $corpus: the tree is made of its programs" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cores=$(nproc)

tree=$work/tree
make_tree "$root" "$tree" "$count"
find "$tree" -type f > "$work/list"
bytes=$(du -sb "$tree" | cut -f1)
echo "tree: $count files in $(find "$tree" -type d | wc -l) folders, $((bytes / count)) bytes a file on average" \
     "(${#tree_sources[@]} distinct programs), $cores cores"

export JSON=$work/times.json
best() {  # the best time of each named command, in seconds
  python3 -c 'import json,sys; [print(r["command"], min(r["times"])) for r in json.load(open(sys.argv[1]))["results"]]' "$JSON"
}
hyperfine -N --warmup 2 --runs ${RUNS:-10} --export-json "$JSON" \
  -n veltron "$build/veltron /Q /X /S -j $cores $tree/*.*" \
  -n file-f "file -f $work/list" \
  -n walker "$build/bench/walk_head_tool $cores $tree" > /dev/null
best > "$work/best"
hyperfine --warmup 2 --runs ${RUNS:-10} --export-json "$JSON" \
  -n xargs-file "xargs -P $cores -n 64 file < $work/list" > /dev/null
best >> "$work/best"
awk -v n="$count" '
  { t[$1] = $2 }
  END {
    printf "veltron -j N         %7.3f s  %8.0f files/s\n", t["veltron"], n / t["veltron"]
    printf "file -f              %7.3f s  veltron is %5.1fx faster\n", t["file-f"], t["file-f"] / t["veltron"]
    printf "xargs -P N file      %7.3f s  veltron is %5.1fx faster\n", t["xargs-file"], t["xargs-file"] / t["veltron"]
    printf "4 KB walker -j N     %7.3f s  veltron takes %5.2fx its time\n", t["walker"], t["veltron"] / t["walker"]
  }' "$work/best"

# Scaling: the rate at -j N against -j 1.
args=()
for j in 1 2 4 8; do args+=(-n "j$j" "$build/veltron /Q /X /S -j $j $tree/*.*"); done
hyperfine -N --warmup 1 --runs ${RUNS:-10} --export-json "$JSON" "${args[@]}" > /dev/null
best | awk '{ t[$1] = $2 } END { for (j = 1; j <= 8; j *= 2) printf "-j %d  %7.3f s  %5.2fx the -j 1 rate (%.2f x N)\n", j, t["j" j], t["j1"] / t["j" j], t["j1"] / t["j" j] / j }'

# Peak memory at -j 15.
/usr/bin/time -f '%M' -o "$work/rss" "$build/veltron" /Q /X /S -j 15 "$tree/*.*" > /dev/null
echo "peak memory at -j 15: $(( $(cat "$work/rss") / 1024 )) MB (maximum resident set)"

# Bytes read per file: the report of the tree less that of an empty folder.
if command -v strace > /dev/null; then
  read_bytes() {
    strace -f -e trace=read,pread64 -o "$work/strace" "$build/veltron" /Q /X /S -j 1 "$1/*.*" > /dev/null 2>&1 || true
    awk '/= [0-9]+$/ { s += $NF } END { print s + 0 }' "$work/strace"
  }
  mkdir -p "$work/empty"
  base=$(read_bytes "$work/empty")
  all=$(read_bytes "$tree")
  awk -v a="$all" -v b="$base" -v n="$count" -v f="$bytes" \
    'BEGIN { printf "bytes read per file: %.0f (of %.0f a file on average: %.1f%%)\n", (a - b) / n, f / n, 100 * (a - b) / f }'
fi
