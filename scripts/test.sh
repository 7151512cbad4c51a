#!/usr/bin/env bash
# The one test command. Installs the dependencies, then, under one virtual X display with one private
# session bus (as a desktop session has; without the bus every GTK test process would start its own):
#   build/       the whole project (RelWithDebInfo) and all its tests;
#   build-asan/  core, records, console, application and platform with AddressSanitizer and
#                UndefinedBehaviorSanitizer, all their tests;
#   build-tsan/  the whole project with ThreadSanitizer, all its tests but those tsan.exclude names;
#   build-fuzz/  the parsers' libFuzzer targets, each for a bounded number of runs (scripts/fuzz.sh).
# Needs no terminal, display or sound card. Compiles go through ccache when it is installed.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

if [[ "${QUILLON_TEST_STAGES:-}" != "inside" ]]; then
  source scripts/setup.sh
  install_dependencies
  export QUILLON_TEST_STAGES=inside
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" dbus-run-session -- bash "$0" "$@"
fi

source scripts/setup.sh
jobs="$(nproc)"
ctest_args=(--output-on-failure --parallel "$jobs" --timeout 300 --no-tests=error)
started=$SECONDS
stage_names=()
stage_starts=()
# Prints each stage's start, and at the end how long every stage took.
stage() {
  echo "== $1 (at $((SECONDS - started)) s)"
  stage_names+=("$1")
  stage_starts+=("$SECONDS")
}
stage_times() {
  local i end
  # The last stage ("done") only marks the end.
  for (( i = 0; i + 1 < ${#stage_names[@]}; i++ )); do
    end=${stage_starts[$((i + 1))]}
    printf '   %5d s  %s\n' "$((end - stage_starts[i]))" "${stage_names[$i]}"
  done
}

stage "full build (build/)"
configure_full_build -DQUILLON_WERROR=ON
cmake --build build --parallel "$jobs"
ctest --test-dir build "${ctest_args[@]}"

stage "AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLON_SANITIZE=ON -DQUILLON_EXTRAS=OFF -DQUILLON_WERROR=ON
cmake --build build-asan --parallel "$jobs"
ASAN_OPTIONS="detect_stack_use_after_return=1:strict_init_order=1" \
LSAN_OPTIONS="suppressions=$PWD/scripts/sanitizers/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS="print_stacktrace=1" \
  ctest --test-dir build-asan "${ctest_args[@]}"

stage "ThreadSanitizer (build-tsan/)"
# Every test of the tree but those scripts/sanitizers/tsan.exclude leaves out, each for the reason on
# its line.
tsan_exclude=$(sed -e '/^#/d' -e '/^ *$/d' scripts/sanitizers/tsan.exclude | awk '{print $1}' | paste -sd'|')
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLON_SANITIZE_THREAD=ON -DQUILLON_EXTRAS=OFF -DQUILLON_WERROR=ON
cmake --build build-tsan --parallel "$jobs"
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/sanitizers/tsan.supp" \
  ctest --test-dir build-tsan "${ctest_args[@]}" ${tsan_exclude:+-E "$tsan_exclude"}

stage "fuzz targets (build-fuzz/)"
bash scripts/fuzz.sh

stage "done"
stage_times
