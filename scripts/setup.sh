#!/usr/bin/env bash
# Sourced by run.sh and test.sh: installs the dependencies (as root, or through sudo) and configures the
# full build in build/, the shipped form: its speech engines run on any x86-64 processor with AVX2.
install_dependencies() {
  if [[ "$(id -u)" -eq 0 ]]; then
    bash scripts/install-deps.sh
  elif command -v sudo >/dev/null; then
    sudo bash scripts/install-deps.sh
  else
    echo "installing dependencies needs root or sudo" >&2
    return 1
  fi
}

# Extra arguments go to cmake (the test command adds -DQUILLON_WERROR=ON).
configure_full_build() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLON_CORE_ONLY=OFF -DQUILLON_SANITIZE=OFF \
    -DQUILLON_PORTABLE=ON "$@"
}
