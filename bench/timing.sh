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

# Fills the folder tree with count copies of the real programs of
# ../shared/corpus and examples/ (root: the source root), each distinct
# program in turn: 100 files a folder, 10 folders a level. The programs
# copied are left in the array tree_sources.
make_tree() {
  local root=$1 tree=$2 count=$3 i dir
  mapfile -t tree_sources < <( { find "$root/../shared/corpus" -type f ! -name '*.md'; find "$root/examples" -type f; } | sort)
  for ((i = 0; i < count; i++)); do
    dir=$tree/l$((i / 1000))/m$((i / 100 % 10))
    [ $((i % 100)) -eq 0 ] && mkdir -p "$dir"
    cp "${tree_sources[i % ${#tree_sources[@]}]}" "$dir/F$i.EXE"
  done
}
