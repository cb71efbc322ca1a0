#!/usr/bin/env bash
# Builds the programs and runs deskhost with its companions. Without a display
# a virtual one (Xvfb) is started for the run, with a tray host (trayer) for
# deskhost's icon, and a sound server when none runs; all of them end when
# deskhost does. `scripts/run.sh -x` only asks the running deskhost to exit.
set -euo pipefail
cd "$(dirname "$0")/.."

# The exit request goes straight to the running copy: it needs no display
# and no build.
if [ "${1:-}" = "-x" ] && [ $# -eq 1 ]; then
  if [ ! -x build/bin/deskhost ]; then
    echo "deskhost is not built: nothing runs to ask." >&2
    exit 1
  fi
  exec build/bin/deskhost -x
fi

bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target deskhost vidpump audpump ctrlagent cvmsgbox testviewer

if [ ! -x build/bin/deskhost ]; then
  echo "deskhost is not built yet: nothing to run." >&2
  exit 1
fi

cleanup() {
  [ -n "${TRAYER_PID:-}" ] && kill "$TRAYER_PID" 2>/dev/null
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null
  [ -n "${STARTED_PULSEAUDIO:-}" ] && pulseaudio --kill 2>/dev/null
  return 0
}
trap cleanup EXIT
trap "exit 143" TERM
if [ -z "${DISPLAY:-}" ]; then
  numfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -noreset -nolisten tcp 3>"$numfile" 2>/dev/null &
  XVFB_PID=$!
  for _ in $(seq 100); do [ -s "$numfile" ] && break; sleep 0.1; done
  if [ ! -s "$numfile" ]; then
    rm -f "$numfile"
    echo "No display, and the virtual display (Xvfb) did not start." >&2
    exit 1
  fi
  export DISPLAY=":$(head -n1 "$numfile")"
  rm -f "$numfile"
  cat <<EOF
No DISPLAY set: deskhost runs on the virtual display $DISPLAY (Xvfb, 1920x1080),
which ends with it. To see the window, take a picture of that display:
  ffmpeg -loglevel error -f x11grab -video_size 1920x1080 -i $DISPLAY -frames:v 1 -y screen.png
or drive it with xdotool (DISPLAY=$DISPLAY xdotool ...).
EOF
  # deskhost waits for a notification area before its window appears.
  bash scripts/tray_host.sh >/dev/null 2>&1 &
  TRAYER_PID=$!
fi
if ! pactl info >/dev/null 2>&1; then
  if pulseaudio --start --exit-idle-time=-1 >/dev/null 2>&1; then
    STARTED_PULSEAUDIO=1
  else
    echo "No sound server: sessions run without sound." >&2
  fi
fi
# As deskhost reads it: the user hive's "PW", 20 bytes and not all zero,
# under the product's key (names in any letter case).
password_stored() {
  local config=${XDG_CONFIG_HOME:-} home=${HOME:-}
  [ "${home#/}" != "$home" ] || home=$(getent passwd "$(id -u)" | cut -d: -f6)
  [ "${config#/}" != "$config" ] || config=$home/.config
  awk '{ sub(/\r$/, ""); sub(/^[ \t]+/, ""); sub(/[ \t]+$/, "") }
    /^\[/ { key = tolower($0); next }
    key == "[software\\corvantel inc.\\corvantel vuruze server]" && tolower($1) == "\"pw\"" &&
      tolower($2) == "binary" {
      hex = ""; for (i = 3; i <= NF; i++) hex = hex $i
      pw = length(hex) == 40 && hex ~ /^[0-9A-Fa-f]+$/ && hex !~ /^0+$/
    }
    END { exit !pw }' "$config/corvantel-vuruze/user.hive" 2>/dev/null
}
if ! password_stored; then
  echo "No password is stored yet: set one on the window's Security page (Save, then Yes to start); until then nothing serves."
fi
status=0
build/bin/deskhost "$@" || status=$?
exit "$status"
