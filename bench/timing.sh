# Shared by the whole-process benchmark scripts (sourced, not run).

# Nanoseconds of the command, best of RUNS (default 3) runs, output discarded.
run_timed() {
  local best=""
  local runs=${RUNS:-3}
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s%N)
    "$@" > /dev/null < /dev/null
    end=$(date +%s%N)
    local t=$(( end - start ))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}
