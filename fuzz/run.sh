#!/bin/bash
# Builds the fuzz preset and runs fuzz targets for a bounded time each.
#
#   fuzz/run.sh [--no-build] [--keep-going] SECONDS [TARGET...]
#
# TARGET is report, report_keys, headers, monitor or disasm (all when none
# is named). Seeds are written anew into build/fuzz/seeds/TARGET from the
# fixture builder and ../shared/corpus (when present); what the fuzzer finds
# worth keeping grows in build/fuzz/corpus/TARGET, findings land in
# build/fuzz/findings/TARGET/. --keep-going runs in libFuzzer's fork mode
# and goes on after a finding (for long runs). The answer is non-zero when
# any target found anything.
set -uo pipefail
cd "$(dirname "$0")/.."

build=1
keep_going=0
while [ $# -gt 0 ]; do
  case "$1" in
    --no-build) build=0; shift ;;
    --keep-going) keep_going=1; shift ;;
    *) break ;;
  esac
done
if [ $# -lt 1 ]; then
  echo "usage: fuzz/run.sh [--no-build] [--keep-going] SECONDS [TARGET...]" >&2
  exit 2
fi
seconds=$1
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(report report_keys headers monitor disasm)

if [ $build -eq 1 ]; then
  cmake --preset fuzz > /dev/null || exit 1
  cmake --build --preset fuzz || exit 1
fi

out=${VELTRON_FUZZ_OUT:-build/fuzz}
corpus_programs=../shared/corpus
if [ ! -d "$corpus_programs" ]; then
  echo "fuzz: no $corpus_programs, seeds from the fixture builder only" >&2
  corpus_programs=
fi
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

failed=0
for t in "${targets[@]}"; do
  binary=$out/fuzz/fuzz_$t
  if [ ! -x "$binary" ]; then
    echo "fuzz: no target $t ($binary)" >&2
    failed=1
    continue
  fi
  rm -rf "$out/seeds/$t"
  "$out/fuzz/fuzz_seeds" "$t" "$out/seeds/$t" $corpus_programs > /dev/null || { failed=1; continue; }
  mkdir -p "$out/corpus/$t" "$out/findings/$t"
  max_len=65536
  [ "$t" = disasm ] && max_len=4101
  flags=(-max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 -max_len=$max_len
         -print_final_stats=1 -artifact_prefix="$out/findings/$t/")
  [ $keep_going -eq 1 ] && flags+=(-fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  echo "fuzz: $t for $seconds s"
  "$binary" "${flags[@]}" "$out/corpus/$t" "$out/seeds/$t" > "$out/findings/$t.log" 2>&1
  rc=$?
  grep -E "^#[0-9]+.*DONE|^stat::|^SUMMARY" "$out/findings/$t.log" | sed "s/^/fuzz: $t: /"
  findings=$(find "$out/findings/$t" -type f | wc -l)
  if [ $rc -ne 0 ] || [ "$findings" -ne 0 ]; then
    grep -B2 -A30 -m1 -E "^==[0-9]+==ERROR|runtime error|^SUMMARY|deadly signal|ALARM|out-of-memory" "$out/findings/$t.log" >&2
    echo "fuzz: $t FAILED (exit $rc, $findings finding(s) in $out/findings/$t/, log $out/findings/$t.log)" >&2
    failed=1
  fi
done
exit $failed
