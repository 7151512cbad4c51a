#!/usr/bin/env bash
# Checks that the folders of a library's src/ form the stack its README.md states on the line
# "Layers, lowest first:", for example
#
#   Layers, lowest first: `util` < `model`, `syntax` < `engine`.
#
# `<` separates layers, lowest first; folders on one layer are separated by commas. A file may include
# headers from its own folder, from the folders below its layer and from the other folders of its layer,
# never from a layer above. Folders of one layer must not include one another in a cycle.
#
# When the README also holds the line "Tests may include any layer.", the tests (`*_test.cc`) are left
# out: they drive their module through whatever wiring they need.
#
# Prints each upward include and each cycle (with the files that make it) and exits 1 when there is
# one, or when a folder of src/ has no place in the order; exits 2 when the README has no order line.
# Includes of folders that are not this library's (another library's headers) are not looked at.
#
# Usage: scripts/check_layers.sh <library folder>     (e.g. core, apps/desktop/native/app)
set -euo pipefail

if [[ $# -ne 1 ]]; then
  echo "usage: $0 <library folder>" >&2
  exit 2
fi
lib="${1%/}"
readme="$lib/README.md"
src="$lib/src"

order_line="$(grep -m1 '^Layers, lowest first:' "$readme" 2>/dev/null || true)"
if [[ -z "$order_line" ]]; then
  echo "$readme has no \"Layers, lowest first:\" line" >&2
  exit 2
fi

# rank[folder] = the folder's layer, 0 the lowest.
declare -A rank=()
IFS='<' read -r -a layers <<<"${order_line#Layers, lowest first:}"
for i in "${!layers[@]}"; do
  read -r -a folders <<<"$(tr '`,.' '   ' <<<"${layers[$i]}")"
  for folder in "${folders[@]}"; do
    if [[ -n "${rank[$folder]+set}" ]]; then
      echo "$readme places $folder twice in the layer order"
      exit 1
    fi
    rank[$folder]=$i
  done
done

tests_free=0
grep -q '^Tests may include any layer' "$readme" && tests_free=1

status=0
for dir in "$src"/*/; do
  folder="$(basename "$dir")"
  if [[ -z "${rank[$folder]+set}" ]]; then
    echo "$src/$folder has no place in the layer order of $readme"
    status=1
  fi
done
[[ $status -eq 0 ]] || exit 1

# Includes between different folders of one layer, as "from to file:line" lines, for the cycle search.
same_layer=""
include_re='^([^:]+):([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]+"([^/"]+)/'
while IFS= read -r hit; do
  [[ $hit =~ $include_re ]] || continue
  file="${BASH_REMATCH[1]#"$src"/}"
  line="${BASH_REMATCH[2]}"
  target="${BASH_REMATCH[3]}"
  folder="${file%%/*}"
  [[ -n "${rank[$target]+set}" ]] || continue  # not a folder of this library
  [[ $tests_free -eq 1 && $file == *_test.cc ]] && continue
  if (( rank[$target] > rank[$folder] )); then
    echo "$src/$file:$line: $folder includes $target, a layer above it"
    status=1
  elif (( rank[$target] == rank[$folder] )) && [[ $target != "$folder" ]]; then
    same_layer+="$folder $target $src/$file:$line"$'\n'
  fi
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^/"]+/' "$src" --include='*.h' --include='*.cc' | sort)

# A depth-first search over the folders of each layer; every edge that closes a loop prints the loop,
# each step with the includes that make it.
if [[ -n $same_layer ]]; then
  cycles="$(awk '
    NF == 3 {
      key = $1 SUBSEP $2
      if (!(key in files)) { succ[$1] = succ[$1] " " $2; add($1); add($2) }
      files[key] = files[key] "\n    " $3
    }
    function add(n) { if (!(n in seen)) { seen[n] = 1; order[++count] = n } }
    function visit(n,    parts, k, m, i, j) {
      color[n] = 1; stack[++depth] = n
      k = split(succ[n], parts, " ")
      for (i = 1; i <= k; i++) {
        m = parts[i]
        if (color[m] == 1) {
          for (j = 1; stack[j] != m; j++) {}
          printf "include cycle:"
          for (; j <= depth; j++) printf " %s ->", stack[j]
          printf " %s\n", m
          for (j = 1; stack[j] != m; j++) {}
          for (; j <= depth; j++) {
            next_node = (j < depth) ? stack[j + 1] : m
            printf "  %s includes %s:%s\n", stack[j], next_node, files[stack[j] SUBSEP next_node]
          }
        } else if (color[m] == 0) {
          visit(m)
        }
      }
      depth--; color[n] = 2
    }
    END {
      for (i = 1; i <= count; i++) if (color[order[i]] == 0) visit(order[i])
    }' <<<"$same_layer")"
  if [[ -n $cycles ]]; then
    echo "$cycles"
    status=1
  fi
fi

exit $status
