#!/bin/bash
# Fails when a file in src/ includes a header of a layer above its own.
# The layers, lowest first, and what each folder may include besides its
# own headers (this table is the one place the order is written down):
#   support -> target -> exe -> disasm -> repair -> monitor -> driver,
#   cpu beside target, disasm needing only support.
# Usage: tools/check_layers.sh [source root]
set -euo pipefail
root=${1:-$(dirname "$0")/..}

declare -A may_use=(
  [support]=""
  [target]="support"
  [cpu]="support"
  [exe]="target support"
  [disasm]="support"
  [repair]="disasm exe target support"
  [monitor]="repair disasm exe target support"
  [driver]="monitor repair disasm exe cpu target support"
)

# Upward includes that are still there and being removed: repair ends its
# report lines and reads the options through these two driver headers.
allowed_exceptions=(
  "repair:driver/options.h"
  "repair:driver/startup.h"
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
    excepted=0
    for exception in "${allowed_exceptions[@]}"; do
      [[ $exception == "$layer:$header" ]] && excepted=1
    done
    [[ $excepted == 1 ]] && continue
    echo "$file:$line: $layer may not include $header" >&2
    status=1
  done < <(grep -Hn -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$dir"*.h "$dir"*.cpp 2>/dev/null || true)
done
if [[ $status == 0 ]]; then echo "check_layers: every include runs downward"; fi
exit $status
