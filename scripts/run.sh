#!/usr/bin/env bash
# Sets up, builds and runs the program: build/bin/quillon, the desktop application. With a display it
# opens its windows and tray; without one it runs headless (the store, the session and its threads)
# until it is stopped (Ctrl-C or SIGTERM), saving the session on the way out. Setup and build messages
# go to standard error.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

source scripts/setup.sh
{
  install_dependencies
  configure_full_build
  cmake --build build --target quillon quillon-engine
} >&2

exec build/bin/quillon "$@"
