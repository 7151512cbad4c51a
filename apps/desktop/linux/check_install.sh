#!/usr/bin/env bash
# Installs a build into a fresh prefix and checks that the program, its desktop entry and its icon land
# where desktops look for them: check_install.sh BUILD_DIR BINDIR DATADIR (the GNUInstallDirs names).
set -euo pipefail
build="$1" bindir="$2" datadir="$3"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

fail=0
expect() {
  if [[ ! -e "$prefix/$1" ]]; then echo "missing: $1"; fail=1; fi
}
expect "$bindir/quillon"
expect "$datadir/applications/com.quillon.app.desktop"
expect "$datadir/icons/hicolor/scalable/apps/com.quillon.app.svg"
[[ -x "$prefix/$bindir/quillon" ]] || { echo "not executable: $bindir/quillon"; fail=1; }

entry="$prefix/$datadir/applications/com.quillon.app.desktop"
if [[ -f "$entry" ]]; then
  for line in "Exec=quillon" "Icon=com.quillon.app" "Categories=Utility;" "Type=Application"; do
    grep -qx "$line" "$entry" || { echo "the desktop entry lacks $line"; fail=1; }
  done
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$entry" || fail=1
  fi
fi
icon="$prefix/$datadir/icons/hicolor/scalable/apps/com.quillon.app.svg"
if [[ -f "$icon" ]] && ! grep -q "<svg" "$icon"; then echo "the icon is not an SVG image"; fail=1; fi
if ((fail == 0)); then echo "installed: $(cd "$prefix" && find . -type f | sort | tr '\n' ' ')"; fi
exit "$fail"
