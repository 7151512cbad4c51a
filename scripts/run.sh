#!/usr/bin/env bash
# Sets up, builds and runs the program. Until the desktop application exists, the program is the
# engine console reading standard input. Setup and build messages go to standard error, so standard
# output is the program's alone.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

{
  if [[ "$(id -u)" -eq 0 ]]; then
    bash scripts/install-deps.sh
  elif command -v sudo >/dev/null; then
    sudo bash scripts/install-deps.sh
  else
    echo "run.sh: installing dependencies needs root or sudo" >&2
    exit 1
  fi
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLON_CORE_ONLY=OFF -DQUILLON_SANITIZE=OFF
  cmake --build build --target quillon-engine
} >&2

exec build/bin/quillon-engine --say "$@"
