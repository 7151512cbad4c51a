#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with a fresh GNOME keyring (secrets component only),
# unlocked with a throw-away password; all keyring state lives in a temporary directory removed
# afterwards. Listing the tests of a binary needs no keyring.
set -euo pipefail
case " $* " in *" --gtest_list_tests "*) exec "$@" ;; esac
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
mkdir -m 700 "$dir/run" "$dir/data" "$dir/config" "$dir/cache"
export HOME="$dir" XDG_RUNTIME_DIR="$dir/run" XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" \
       XDG_CACHE_HOME="$dir/cache" QUILLON_PRIVATE_KEYRING=1
dbus-run-session -- bash -c \
  'printf throwaway | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$@"' keyring "$@"
