#!/usr/bin/env bash
# Builds the parsers' libFuzzer targets in build-fuzz/ (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded number of inputs, starting from a copy of its
# seed corpus in fuzz/corpus/<target>/ (the repository is never written). Exits non-zero when any
# target crashes, naming the input that reproduces it:
#   build-fuzz/bin/fuzz_<target> <reproducer>
# QUILLON_FUZZ_RUNS and QUILLON_FUZZ_SECONDS bound each target (default 100000 inputs, 30 s);
# QUILLON_FUZZ_JOBS is the parallelism of the build and of the runs (default: the processors this
# process may use).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

runs="${QUILLON_FUZZ_RUNS:-100000}"
seconds="${QUILLON_FUZZ_SECONDS:-30}"
jobs="${QUILLON_FUZZ_JOBS:-$(nproc)}"
targets=(json_reader update_manifest minisign dotenv strict_yaml statement model_lock parakeet_vocab builtin_time_format)

# The first clang that implements the C++20 the sources use (aggregates built with parentheses).
cc=""
for version in 16 17 18 19; do
  if command -v "clang++-$version" >/dev/null; then cc="clang-$version" cxx="clang++-$version"; break; fi
done
if [[ -z "$cc" ]]; then
  echo "fuzz: no clang 16 or later found (scripts/install-deps.sh installs clang-16)" >&2
  exit 1
fi

CC="$cc" CXX="$cxx" cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE= -DQUILLON_CORE_ONLY=ON \
  -DQUILLON_FUZZ=ON -DQUILLON_SANITIZE=OFF -DQUILLON_SANITIZE_THREAD=OFF >/dev/null
cmake --build build-fuzz --parallel "$jobs" --target quillon_fuzz

work="$(mktemp -d "${TMPDIR:-/tmp}/quillon-fuzz.XXXXXX")"

# Runs one target and writes what it found to $work/<target>.result; exits non-zero on a crash.
fuzz_one() {
  local target=$1 started=$SECONDS
  local corpus="$work/corpus/$target" artifacts="$work/crashes/$target" log="$work/$target.log"
  mkdir -p "$corpus" "$artifacts"
  cp fuzz/corpus/"$target"/* "$corpus"/
  if ASAN_OPTIONS="detect_leaks=1:abort_on_error=0" UBSAN_OPTIONS="print_stacktrace=1" \
      build-fuzz/bin/fuzz_"$target" -runs="$runs" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1; then
    echo "fuzz_$target: $(sed -n 's/^stat::number_of_executed_units: *//p' "$log") inputs in $((SECONDS - started)) s, no crash" \
      >"$work/$target.result"
    return 0
  fi
  {
    echo "fuzz_$target: CRASHED after $((SECONDS - started)) s"
    grep -E "ERROR:|check failed|SUMMARY:|^    #[0-9] " "$log" | head -20 || true
    for reproducer in "$artifacts"/*; do
      [[ -e "$reproducer" ]] && echo "  reproduce: build-fuzz/bin/fuzz_$target $reproducer"
    done
    echo "  full log: $log"
  } >"$work/$target.result"
  return 1
}

# The targets run side by side, as many at once as there are processors; each reports in the order of
# the list.
pids=()
for target in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  fuzz_one "$target" &
  pids+=($!)
done
failed=()
for i in "${!targets[@]}"; do
  wait "${pids[$i]}" || failed+=("${targets[$i]}")
  cat "$work/${targets[$i]}.result" 2>/dev/null || echo "fuzz_${targets[$i]}: did not run (see $work)"
done

if ((${#failed[@]})); then
  echo "fuzz: ${#failed[@]} of ${#targets[@]} targets crashed: ${failed[*]} (inputs kept in $work)" >&2
  exit 1
fi
rm -rf "$work"
echo "fuzz: ${#targets[@]} targets, no crash"
