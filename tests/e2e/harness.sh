#!/usr/bin/env bash
# A private desktop for the end-to-end dictation tests, then one command run inside it:
#
#   tests/e2e/harness.sh [--keep] COMMAND [ARG...]
#
# Starts, each in its own private instance and each stopped by its process id on the way out (also when
# the command fails or the harness is killed by a signal):
#   Xvfb                   a display of its own (-displayfd), no TCP;
#   dbus-daemon            the session bus;
#   at-spi-bus-launcher    the accessibility bus, so GTK applications export their widgets;
#   openbox                a window manager that gives focus and sets the active window as a desktop
#                          does, with no key bindings (its defaults would take Alt+Space);
#   pulseaudio             via scripts/fixtures/private-pulse.sh: a FIFO microphone at 44.1 kHz stereo
#                          S16LE as the default source, and a null sink;
#   mic_writer.py          plays silence into that FIFO in real time and speaks a clip on cue;
# with a temporary HOME (XDG folders under it) and the stub Parakeet models generated into the model
# folder. COMMAND sees:
#   DISPLAY DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR PULSE_SERVER PULSE_COOKIE HOME XDG_*_HOME
#   QUILLON_MODEL_DIR        the stub models (parakeet-tdt-0.6b-v2 under it)
#   QUILLON_MODEL_HUB        a closed port: nothing is ever downloaded
#   QUILLON_TRACE            set: the program logs its timing lines, which tell a test when it has heard
#                            an utterance
#   QUILLON_E2E_DIR          the harness's folder
#   QUILLON_E2E_DISPLAY_PID  Xvfb's process id, for a test that ends the X server under the program
#   QUILLON_E2E_MIC_CUES     write "play FILE TAG" or "play FILE TAG TRAIL_MS" lines here (a FIFO)
#   QUILLON_E2E_MIC_LOG      the writer appends "done TAG <monotonic ms>" once the clip and its trail
#                            of silence have been played
#   QUILLON_E2E_CLIPS        folder of ready clips (raw s16le 44.1 kHz stereo): long.raw, short.raw
# Anything a piece started that outlived its parent (a D-Bus activated service) is found by the
# harness's mark in its environment and stopped too, so a run leaves no process behind.
# --keep (or QUILLON_E2E_KEEP=1) leaves the folder (logs) in place for a look after a failure.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"

keep="${QUILLON_E2E_KEEP:-0}"
if [[ "${1:-}" == "--keep" ]]; then keep=1; shift; fi
(($#)) || { echo "usage: $0 [--keep] COMMAND [ARG...]" >&2; exit 2; }

dir="$(mktemp -d "${TMPDIR:-/tmp}/quillon-e2e-XXXXXX")"
mark="QUILLON_E2E_MARK=$(basename "$dir")"
export QUILLON_E2E_MARK="${mark#*=}"
pids=()
pulse_pid=""

log() { echo "e2e harness: $*" >&2; }
alive() { local s; s="$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" && [[ -n "$s" && "$s" != Z ]]; }

stop_pid() {
  local pid="$1" tries=0
  alive "$pid" || return 0
  kill -TERM "$pid" 2>/dev/null || true
  while alive "$pid" && ((++tries <= 60)); do sleep 0.05; done
  alive "$pid" && kill -KILL "$pid" 2>/dev/null || true
}

# Processes whose environment carries this run's mark (started by a piece, then left behind).
marked() {
  local p
  for p in /proc/[0-9]*; do
    [[ "${p#/proc/}" == "$$" ]] && continue
    tr "\\0" "\\n" 2>/dev/null <"$p/environ" | grep -qx "QUILLON_E2E_MARK=$QUILLON_E2E_MARK" && echo "${p#/proc/}"
  done
}

cleanup() {
  local rc=$?
  trap - EXIT INT TERM
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop_pid "${pids[i]}"; done
  [[ -n "$pulse_pid" ]] && "$root/scripts/fixtures/private-pulse.sh" stop "$pulse_pid" "$dir/pulse" || true
  local left
  for left in $(marked); do kill -KILL "$left" 2>/dev/null || true; done
  if ((keep)); then log "kept $dir"; else rm -rf "$dir"; fi
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Waits up to $1 seconds for the command after it to succeed; says what it waited for when it gives up.
await() {
  local seconds="$1" what="$2"; shift 2
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    if ((SECONDS >= deadline)); then log "gave up waiting for $what"; return 1; fi
    sleep 0.05
  done
}

mkdir -p "$dir/home" "$dir/run"
chmod 700 "$dir/run"
export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run"
export XDG_DATA_HOME="$HOME/.local/share" XDG_STATE_HOME="$HOME/.local/state" XDG_CACHE_HOME="$HOME/.cache"
export XDG_CONFIG_HOME="$HOME/.config"
unset AT_SPI_BUS_ADDRESS NO_AT_BRIDGE WAYLAND_DISPLAY QUILLON_DB QUILLON_LABS
export GTK_A11Y=atk

# The display.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
pids+=($!)
await 20 "Xvfb to say its display number" test -s "$dir/display"
export DISPLAY=":$(head -n1 "$dir/display")"
# For a test that takes the display away.
export QUILLON_E2E_DISPLAY_PID="${pids[0]}"

# The session bus.
dbus-daemon --session --nofork --nosyslog --print-address=3 3>"$dir/bus" >"$dir/dbus.log" 2>&1 &
pids+=($!)
await 20 "the session bus to say its address" test -s "$dir/bus"
export DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$dir/bus")"

# The accessibility bus.
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$dir/at-spi.log" 2>&1 &
pids+=($!)
await 20 "the accessibility bus" dbus-send --session --dest=org.a11y.Bus --print-reply /org/a11y/bus \
  org.a11y.Bus.GetAddress

# The window manager, with no key bindings.
mkdir -p "$XDG_CONFIG_HOME/openbox"
cat >"$XDG_CONFIG_HOME/openbox/rc.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy></placement>
  <desktops><number>1</number></desktops>
  <keyboard></keyboard>
  <mouse></mouse>
</openbox_config>
XML
openbox --config-file "$XDG_CONFIG_HOME/openbox/rc.xml" >"$dir/openbox.log" 2>&1 &
pids+=($!)
await 20 "openbox to manage the display" sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'

# The microphone.
eval "$("$root/scripts/fixtures/private-pulse.sh" start --format s16le --rate 44100 --channels 2 --dir "$dir/pulse")"
pulse_pid="$QUILLON_PULSE_PID"
export PULSE_SERVER PULSE_COOKIE
export QUILLON_E2E_MIC_CUES="$dir/mic.cues" QUILLON_E2E_MIC_LOG="$dir/mic.log"
mkfifo "$QUILLON_E2E_MIC_CUES"
: >"$QUILLON_E2E_MIC_LOG"
/usr/bin/python3 "$here/mic_writer.py" "$QUILLON_PULSE_FIFO" "$QUILLON_E2E_MIC_CUES" "$QUILLON_E2E_MIC_LOG" \
  >"$dir/mic_writer.log" 2>&1 &
pids+=($!)
await 20 "the microphone writer to start" grep -q '^ready' "$QUILLON_E2E_MIC_LOG"

# The clips: a long phrase and a short one, as the microphone takes them.
export QUILLON_E2E_CLIPS="$dir/clips"
mkdir -p "$QUILLON_E2E_CLIPS"
speak() {
  espeak-ng -w "$QUILLON_E2E_CLIPS/$1.wav" "$2"
  sox "$QUILLON_E2E_CLIPS/$1.wav" -t raw -r 44100 -c 2 -b 16 -e signed-integer -L "$QUILLON_E2E_CLIPS/$1.raw"
}
speak long "hello world, this is a test of dictation on the linux desktop"
speak short "quill new paragraph"

# The models, and no downloads.
export QUILLON_MODEL_DIR="$dir/models" QUILLON_MODEL_HUB="http://127.0.0.1:9"
mkdir -p "$QUILLON_MODEL_DIR/parakeet-tdt-0.6b-v2"
(cd "$QUILLON_MODEL_DIR/parakeet-tdt-0.6b-v2" &&
  /usr/bin/python3 "$root/scripts/fixtures/make_parakeet_stub.py" --sentences "quill new paragraph" "hello world this is a test" >/dev/null)

# The timing lines carry no words, so the log stays free of what was said.
export QUILLON_TRACE=1
export QUILLON_E2E_DIR="$dir"
log "ready: display $DISPLAY, folder $dir"
set +e
"$@"
rc=$?
set -e
exit "$rc"
