#!/usr/bin/env bash
# The tray host for a display without a desktop (run.sh's virtual display and
# the window's end-to-end tests): trayer's panel, 120 x 24 pixels at the
# bottom right, reserving its strip of the screen as a desktop's panel does,
# so that windows which keep off panels (the connect bubble) stand above it.
# trayer writes that reservation only when its panel is laid out again after
# being mapped, which without a window manager never happens: a helper writes
# it once the panel shows. The script becomes trayer (exec), so its process
# id is trayer's and ending it ends the tray host.
set -euo pipefail

# Waits (up to 10 s) for the panel of trayer `pid` to show, then reserves
# the bottom strip it covers, from its left to its right edge.
reserve_strip() {
  local pid=$1 id="" info x y w screen_h
  for _ in $(seq 100); do
    id=$(xdotool search --all --pid "$pid" --name '^panel$' 2>/dev/null | head -n1) || true
    if [ -n "$id" ] && xwininfo -id "$id" 2>/dev/null | grep -q IsViewable; then break; fi
    id=""
    sleep 0.1
  done
  [ -n "$id" ] || return 0
  info=$(xwininfo -id "$id")
  x=$(awk '/Absolute upper-left X:/ {print $4}' <<<"$info")
  y=$(awk '/Absolute upper-left Y:/ {print $4}' <<<"$info")
  w=$(awk '/Width:/ {print $2}' <<<"$info")
  screen_h=$(xwininfo -root | awk '/Height:/ {print $2}')
  xprop -id "$id" -f _NET_WM_STRUT_PARTIAL 32c \
    -set _NET_WM_STRUT_PARTIAL "0,0,0,$((screen_h - y)),0,0,0,0,0,0,$x,$((x + w - 1))"
  xprop -id "$id" -f _NET_WM_STRUT 32c -set _NET_WM_STRUT "0,0,0,$((screen_h - y))"
}

# In a process of its own that nobody waits for (trayer would not reap it).
(reserve_strip $$ >/dev/null 2>&1 &)
exec trayer --edge bottom --align right --widthtype pixel --width 120 --height 24
