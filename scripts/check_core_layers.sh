#!/usr/bin/env bash
# Checks that every file under core/src includes only its own folder and the folders below it in the
# layer order that core/README.md states on its "Layers, lowest first:" line. Prints each upward
# include and exits non-zero when there is one, or when a folder of core/src has no place in the order.
#
# Usage: scripts/check_core_layers.sh [checkout root]
set -euo pipefail

root="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
readme="$root/core/README.md"
src="$root/core/src"

order_line="$(grep -m1 '^Layers, lowest first:' "$readme" || true)"
if [[ -z "$order_line" ]]; then
  echo "core/README.md has no \"Layers, lowest first:\" line" >&2
  exit 2
fi
read -r -a layers <<<"$(sed -e 's/^Layers, lowest first://' -e 's/[<`.]/ /g' <<<"$order_line")"

declare -A rank=()
for i in "${!layers[@]}"; do rank[${layers[$i]}]=$i; done

status=0
for dir in "$src"/*/; do
  folder="$(basename "$dir")"
  if [[ -z "${rank[$folder]+set}" ]]; then
    echo "core/src/$folder has no place in the layer order of core/README.md"
    status=1
  fi
done
[[ $status -eq 0 ]] || exit 1

include_re='^([^:]+):([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]+"([^/"]+)/'
while IFS= read -r hit; do
  [[ $hit =~ $include_re ]] || continue
  file="${BASH_REMATCH[1]#"$src"/}"
  line="${BASH_REMATCH[2]}"
  target="${BASH_REMATCH[3]}"
  folder="${file%%/*}"
  [[ -n "${rank[$target]+set}" ]] || continue  # not a core folder (a library header)
  if (( rank[$target] > rank[$folder] )); then
    echo "core/src/$file:$line: $folder includes $target, a layer above it"
    status=1
  fi
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^/"]+/' "$src" --include='*.h' --include='*.cc' | sort)

exit $status
