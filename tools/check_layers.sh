#!/bin/bash
# Fails when a file in src/ includes a header of a layer above its own.
# The layers, lowest first, and what each folder may include besides its
# own headers (this table is the one place the order is written down):
#   support -> target -> exe -> disasm -> repair -> monitor -> driver,
#   cpu beside target, disasm needing only support, and the console (the
#   terminal, keys, diagnostics, the program's end) on support, used by cpu,
#   the monitor and the driver: the analyses (target, exe, disasm, repair)
#   never reach it.
# With a build folder, also fails when a layer's library (libveltron_*.a)
# needs a symbol of ours that only a higher layer defines.
# Usage: tools/check_layers.sh [source root [build folder]]
set -euo pipefail
root=${1:-$(dirname "$0")/..}
build=${2:-}

declare -A may_use=(
  [support]=""
  [console]="support"
  [target]="support"
  [cpu]="console support"
  [exe]="target support"
  [disasm]="support"
  [repair]="disasm exe target support"
  [monitor]="console repair disasm exe target support"
  [driver]="console monitor repair disasm exe cpu target support"
)

status=0
for dir in "$root"/src/*/; do
  layer=$(basename "$dir")
  if [[ ! -v may_use[$layer] ]]; then
    echo "check_layers: src/$layer is in no layer; add it to the table in $0" >&2
    status=1
    continue
  fi
  allowed=" $layer ${may_use[$layer]} "
  while IFS=: read -r file line text; do
    header=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)".*/\1/' <<<"$text")
    if [[ $header != */* ]]; then
      echo "$file:$line: include without its folder: $header" >&2
      status=1
      continue
    fi
    folder=${header%%/*}
    [[ $allowed == *" $folder "* ]] && continue
    echo "$file:$line: $layer may not include $header" >&2
    status=1
  done < <(grep -Hn -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$dir"*.h "$dir"*.cpp 2>/dev/null || true)
done
if [[ $status == 0 ]]; then echo "check_layers: every include runs downward"; fi

# The library (veltron::core: support, target, exe, disasm, repair) never
# reaches the console, whatever the table above says.
core_console=$(grep -Hn -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"console/' \
  "$root"/src/{support,target,exe,disasm,repair}/*.{h,cpp} "$root"/include/veltron/*.h 2>/dev/null || true)
if [[ -n $core_console ]]; then
  echo "the core includes the console:" >&2
  echo "$core_console" >&2
  status=1
else
  echo "check_layers: the core never includes the console"
fi

# Our symbols a library defines (demangled), and the ones it needs.
defined() { nm -C --defined-only "$build/libveltron_$1.a" | awk 'NF >= 3 && $2 ~ /^[TDBRVWu]$/ {$1 = ""; $2 = ""; print substr($0, 3)}'; }
needed() { nm -C --undefined-only "$build/libveltron_$1.a" | awk '{$1 = ""; print substr($0, 2)}'; }
if [[ -n $build ]]; then
  for layer in "${!may_use[@]}"; do
    missing=$(comm -23 <(needed "$layer" | grep 'veltron::' | sort -u) \
      <(for below in $layer ${may_use[$layer]}; do defined "$below"; done | sort -u))
    if [[ -n $missing ]]; then
      echo "libveltron_$layer.a needs what no layer below it defines:" >&2
      head -5 <<<"$missing" >&2
      status=1
    fi
  done
  if [[ $status == 0 ]]; then echo "check_layers: every library links only downward"; fi
fi
exit $status
