#!/usr/bin/env bash
# Sets up, builds and runs the program. Until the desktop application exists, the program is the
# engine console reading standard input. Setup and build messages go to standard error, so standard
# output is the program's alone.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

source scripts/setup.sh
{
  install_dependencies
  configure_full_build
  cmake --build build --target quillon-engine
} >&2

exec build/bin/quillon-engine --say "$@"
