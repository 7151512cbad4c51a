#!/usr/bin/env bash
# Runs scripts/check_layers.sh over small library trees made in a temporary folder: each case states
# the README's text, the includes ("file:folder" — the file includes a header of that folder), the exit
# status the check must give and a text its output must hold.
set -euo pipefail

check="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/check_layers.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

failures=0
# run_case <name> <order line> <expected status> <expected output text> <file:included folder>...
run_case() {
  local name="$1" order="$2" want_status="$3" want_text="$4"
  shift 4
  local lib="$work/$name"
  mkdir -p "$lib/src"
  [[ -z $order ]] || printf '# %s\n\n%b\n' "$name" "$order" >"$lib/README.md"
  [[ -n $order ]] || printf '# %s\n' "$name" >"$lib/README.md"
  local pair file target
  for pair in "$@"; do
    file="${pair%%:*}"
    target="${pair#*:}"
    mkdir -p "$lib/src/$(dirname "$file")" "$lib/src/$target"
    printf '#include "%s/x.h"\n#include <vector>\n' "$target" >>"$lib/src/$file"
  done
  local out status=0
  out="$(bash "$check" "$lib" 2>&1)" || status=$?
  if [[ $status -ne $want_status || $out != *"$want_text"* ]]; then
    echo "FAIL $name: status $status (want $want_status), output:"
    echo "$out"
    echo "  (want it to hold: $want_text)"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

run_case downward_includes_pass 'Layers, lowest first: `low` < `mid` < `top`.' 0 '' \
  top/a.cc:mid mid/b.h:low top/c.h:low low/d.cc:low
run_case upward_include_fails 'Layers, lowest first: `low` < `mid` < `top`.' 1 \
  'src/low/d.cc:1: low includes top, a layer above it' \
  top/a.cc:mid low/d.cc:top
run_case one_layer_without_cycle_passes 'Layers, lowest first: `low` < `left`, `right` < `top`.' 0 '' \
  left/a.cc:right right/b.cc:low top/c.cc:left
run_case cycle_in_one_layer_fails 'Layers, lowest first: `low` < `a`, `b`, `c` < `top`.' 1 \
  'include cycle: a -> b -> c -> a' \
  a/one.cc:b b/two.h:c c/three.cc:a top/four.cc:c
run_case cycle_names_its_files 'Layers, lowest first: `low` < `a`, `b` < `top`.' 1 \
  'src/b/two.h:1' \
  a/one.cc:b b/two.h:a
run_case test_reaching_up_fails 'Layers, lowest first: `low` < `top`.' 1 'low includes top' \
  low/a_test.cc:top
run_case test_reaching_up_passes_where_tests_are_free 'Layers, lowest first: `low` < `top`.\n\nTests may include any layer.' 0 '' \
  low/a_test.cc:top
run_case source_reaching_up_fails_where_tests_are_free 'Layers, lowest first: `low` < `top`.\n\nTests may include any layer.' 1 \
  'low includes top' low/a.cc:top
run_case folder_without_place_fails 'Layers, lowest first: `low` < `top`.' 1 \
  'src/stray has no place in the layer order' \
  top/a.cc:low stray/b.cc:low
run_case readme_without_order_fails '' 2 'has no "Layers, lowest first:" line' \
  top/a.cc:low

[[ $failures -eq 0 ]]
