#!/usr/bin/env bash
# Builds the programs and runs deskhost with its companions. Without a display
# a virtual one (Xvfb) is started for the run, with a tray host (trayer) for
# deskhost's icon, and a sound server when none runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target deskhost vidpump audpump ctrlagent cvmsgbox

if [ ! -x build/bin/deskhost ]; then
  echo "deskhost is not built yet: nothing to run." >&2
  exit 1
fi

cleanup() {
  [ -n "${TRAYER_PID:-}" ] && kill "$TRAYER_PID" 2>/dev/null || true
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  numfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -noreset -nolisten tcp 3>"$numfile" 2>/dev/null &
  XVFB_PID=$!
  for _ in $(seq 100); do [ -s "$numfile" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -n1 "$numfile")"
  rm -f "$numfile"
  echo "Started a virtual display on $DISPLAY"
  # deskhost waits for a notification area before its window appears.
  trayer --edge bottom --align right --widthtype pixel --width 120 --height 24 >/dev/null 2>&1 &
  TRAYER_PID=$!
fi
if ! pactl info >/dev/null 2>&1; then
  pulseaudio --start --exit-idle-time=-1 >/dev/null 2>&1 || echo "No sound server: sessions run without sound." >&2
fi
build/bin/deskhost "$@"
