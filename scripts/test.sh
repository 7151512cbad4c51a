#!/usr/bin/env bash
# The one test command. Installs the dependencies, builds the whole project in build/ and runs its
# tests under a virtual X display, then builds the core alone with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/ and runs its tests, and last the application's threaded
# storage tests with ThreadSanitizer in build-tsan/. Needs no terminal, display or sound card.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

source scripts/setup.sh
install_dependencies

jobs="$(nproc)"
ctest_args=(--output-on-failure --parallel "$jobs" --timeout 300 --no-tests=error)

echo "== full build (build/)"
configure_full_build
cmake --build build --parallel "$jobs"
# A virtual display and one private session bus for the whole run, as a desktop session has (without
# the bus, every GTK test process would autolaunch its own).
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
  dbus-run-session -- ctest --test-dir build "${ctest_args[@]}"

echo "== core with sanitizers (build-asan/)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLON_CORE_ONLY=ON -DQUILLON_SANITIZE=ON
cmake --build build-asan --parallel "$jobs"
ctest --test-dir build-asan "${ctest_args[@]}"

echo "== threaded storage tests with ThreadSanitizer (build-tsan/)"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLON_SANITIZE_THREAD=ON
cmake --build build-tsan --parallel "$jobs" --target quillon_app_tests
TSAN_OPTIONS="halt_on_error=1" build-tsan/bin/quillon_app_tests \
  --gtest_filter='Persist*:Hydrate*:Captures*:SessionStore*:Publish*:EngineConfigTest*:Setup.*:Run.*:TrayEventTest*'
