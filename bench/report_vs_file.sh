#!/bin/bash
# The report beside `file` on the same files, in one run, as ratios:
#   1. a mixed tree of generated executables (every kind of examples/),
#   2. a tree of Borland Pascal 7 programs of 59 KB each,
#   3. one Borland Pascal 7 program whose load image is 32 MiB;
# and the system calls per file of the report (strace -c), for a tiny file,
# a 59 KB program, and the same files three folders deeper.
#   bench/report_vs_file.sh [COUNT]   (default 10000; build the release preset first)
set -euo pipefail
. "$(dirname "$0")/timing.sh"
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/release
count=${1:-10000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 1. The mixed tree.
"$build/bench/make_corpus_tool" "$work/mixed" "$count"

# 2. The Pascal tree: one program of 59 KB, every copy a byte longer.
"$build/bench/pascal_program_tool" "$work/P.EXE" 58
mkdir -p "$work/pascal"
for ((i = 0; i < count; i++)); do
  sub=$work/pascal/d$((i / 500))
  [ $((i % 500)) -eq 0 ] && mkdir -p "$sub"
  { cat "$work/P.EXE"; printf '%02x' $((i % 256)) | xxd -r -p; } > "$sub/F$i.EXE"
done

# 3. A 32 MiB load image: the 1 MB program, its image continued by filler
# (the header's page count covering all of it).
"$build/bench/pascal_program_tool" "$work/HUGE.EXE" 1000
python3 - "$work/HUGE.EXE" <<'EOF'
import random, struct, sys
path = sys.argv[1]
data = bytearray(open(path, 'rb').read())
random.seed(7)
target = 32 * 1024 * 1024 - 512
data += bytes(random.getrandbits(8) for _ in range(target - len(data)))
pages = (len(data) + 511) // 512
struct.pack_into('<HH', data, 2, len(data) % 512, pages)
open(path, 'wb').write(data)
EOF
mkdir -p "$work/huge" && mv "$work/HUGE.EXE" "$work/huge/"

ratio() {  # label, veltron arguments..., then -- and the file command
  local label=$1; shift
  local ours=() theirs=()
  while [ "$1" != "--" ]; do ours+=("$1"); shift; done; shift
  theirs=("$@")
  local a b
  a=$(run_timed "$build/veltron" "${ours[@]}")
  b=$(run_timed "${theirs[@]}")
  awk -v l="$label" -v a="$a" -v b="$b" \
    'BEGIN { printf "%-34s veltron %8.3f s   file %8.3f s   ratio %5.2fx\n", l, a/1e9, b/1e9, b/a }'
}

echo "files: mixed $(find "$work/mixed" -type f | wc -l), pascal $(find "$work/pascal" -type f | wc -l), huge $(stat -c %s "$work/huge/HUGE.EXE") bytes"
ratio "mixed tree ($count files)" /Q /X /S "$work/mixed/*.*" -- bash -c "find '$work/mixed' -type f -print0 | xargs -0 file"
ratio "Pascal tree ($count x 59 KB)" /Q /X /S "$work/pascal/*.*" -- bash -c "find '$work/pascal' -type f -print0 | xargs -0 file"
ratio "one 32 MiB Pascal image" /Q /X "$work/huge/HUGE.EXE" -- file "$work/huge/HUGE.EXE"

if command -v strace > /dev/null; then
  total_calls() {  # folder, mask: all system calls of one report
    strace -f -c -o "$work/strace.txt" "$build/veltron" /Q /X /S "$1/$2" > /dev/null 2>&1 || true
    awk '/total/ { print $4 }' "$work/strace.txt"
  }
  mkdir -p "$work/empty"
  startup=$(total_calls "$work/empty" '*.*')
  calls() {  # folder, mask: system calls per file, start-up left out
    local n t
    n=$(find "$1" -type f | wc -l)
    t=$(total_calls "$1" "$2")
    awk -v n="$n" -v t="$t" -v s="$startup" 'BEGIN { printf "%.1f", (t - s) / n }'
  }
  mkdir -p "$work/tiny" "$work/deep/a/b/c"
  for ((i = 0; i < 200; i++)); do
    cp "$root/examples/PLAIN.EXE" "$work/tiny/T$i.EXE"
    cp "$work/P.EXE" "$work/deep/a/b/c/F$i.EXE"
  done
  mkdir -p "$work/flat" && cp "$work/deep/a/b/c/"*.EXE "$work/flat/"
  echo "system calls per file (200 files; the $startup of start-up and an empty folder left out):"
  echo "  small file:                $(calls "$work/tiny" '*.*')"
  echo "  59 KB Pascal program:      $(calls "$work/flat" '*.*')"
  echo "  the same, 3 folders deeper: $(calls "$work/deep" '*.*')"
fi
