#!/bin/bash
# The report over archives (--archives) beside the report over the same
# programs unpacked on disk, and beside `file`, in one run:
#   1. examples/ as one ZIP (31 members) and as 31 files on disk;
#   2. COPIES copies of examples/ in subfolders, as one ZIP and unpacked;
# `file -z` reads through the compression of a .tar.gz of examples/ (it does
# not look into ZIP members), so it is timed on that and plain `file` on the
# ZIP. Also the cost of --archives over files that are no archives.
#   bench/archives_report.sh [COPIES]   (default 100; build the release preset first)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
veltron=$root/build/release/veltron
copies=${1:-100}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for tool in zip hyperfine file; do
  command -v "$tool" > /dev/null || { echo "needs $tool" >&2; exit 1; }
done

mkdir -p "$work/disk" "$work/zip" "$work/many" "$work/manyzip" "$work/tgz"
cp -p "$root"/examples/* "$work/disk/"
(cd "$root/examples" && zip -q -9 "$work/zip/examples.zip" ./*)
(cd "$root/examples" && tar -czf "$work/tgz/examples.tar.gz" ./*)
for ((i = 0; i < copies; i++)); do
  mkdir -p "$work/many/d$i"
  cp -p "$root"/examples/* "$work/many/d$i/"
done
(cd "$work/many" && zip -q -r -9 "$work/manyzip/many.zip" .)
echo "examples.zip $(stat -c %s "$work/zip/examples.zip") bytes; many.zip $(stat -c %s "$work/manyzip/many.zip") bytes, $((copies * $(ls "$root/examples" | wc -l))) members"

# The outputs agree but for the name column.
diff <("$veltron" /Q /X --archives "$work/zip/" | sed -n 's/^examples\.zip\/\([^ ]*\) */\1 /p') \
     <("$veltron" /Q /X "$work/disk/" | sed -n 's/^\([A-Z0-9]*\.EXE\) */\1 /p') > /dev/null \
  && echo "report lines from the ZIP and from disk agree" || echo "report lines differ!"

hyperfine -N --warmup 5 --runs 100 --style basic --output null \
  "$veltron /Q /X --archives $work/zip/" \
  "$veltron /Q /X $work/disk/" \
  "$veltron /Q /X --archives $work/disk/" \
  "file $work/zip/examples.zip" \
  "file -z $work/tgz/examples.tar.gz" \
  "file $work/disk/APS.EXE $work/disk/ARCSFX.EXE $work/disk/ARJSFX.EXE $work/disk/BP7DELAY.EXE $work/disk/BP7DIVIS.EXE $work/disk/BP7FIXED.EXE $work/disk/BP7NOCRT.EXE $work/disk/BP7NODLY.EXE $work/disk/BSA.EXE $work/disk/CORRUPT.EXE $work/disk/CRUNCH.EXE $work/disk/DELPHI.EXE $work/disk/DJASM.EXE $work/disk/LARCSFX.EXE $work/disk/LHASFX.EXE $work/disk/LZEXE.EXE $work/disk/MSC.EXE $work/disk/PKARC.EXE $work/disk/PKLITE.EXE $work/disk/PLAIN.EXE $work/disk/RENAMED.EXE $work/disk/TC2.EXE $work/disk/TC3.EXE $work/disk/TLINK.EXE $work/disk/TP40.EXE $work/disk/TP5X.EXE $work/disk/TP60.EXE $work/disk/VELTRON.EXE $work/disk/WIN32.EXE $work/disk/WINPROG.EXE $work/disk/ZEPCRT.EXE"

hyperfine -N --warmup 2 --runs 20 --style basic --output null \
  "$veltron /Q /X --archives $work/manyzip/" \
  "$veltron /Q /X /S $work/many/" \
  "$veltron /Q /X /S --archives $work/many/"
