#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with a fresh GNOME keyring (secrets component only),
# unlocked with a throw-away password; all keyring state lives in a temporary directory removed
# afterwards. The keyring daemon is stopped by its process id once the command ends, and the command's
# exit status is the script's. Listing the tests of a binary needs no keyring.
set -euo pipefail
case " $* " in *" --gtest_list_tests "*) exec "$@" ;; esac
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
mkdir -m 700 "$dir/run" "$dir/data" "$dir/config" "$dir/cache"
export HOME="$dir" XDG_RUNTIME_DIR="$dir/run" XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" \
       XDG_CACHE_HOME="$dir/cache" QUILLON_PRIVATE_KEYRING=1
dbus-run-session -- bash -c '
  set -u
  printf throwaway | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  pid=$!
  # Ready once the daemon owns the Secret Service name on the private bus.
  gdbus wait --session --timeout 20 org.freedesktop.secrets || { kill "$pid"; exit 1; }
  "$@"
  status=$?
  kill "$pid"
  wait "$pid"
  exit "$status"' keyring "$@"
