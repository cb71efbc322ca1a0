#!/usr/bin/env bash
# Installs every Debian package that building, running and testing need.
# Used by scripts/run.sh, scripts/test.sh and .ci/run, so there is one list.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake pkg-config ninja-build clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # display, input, sound, codecs
  libx11-dev libxext-dev libxfixes-dev libxrandr-dev libxtst-dev libxss-dev libxkbcommon-dev
  libx264-dev libopus-dev libpulse-dev libsystemd-dev
  # netbridge
  libgloox-dev libnice-dev libglib2.0-dev libortp-dev libbctoolbox-dev libexpat1-dev
  # deskhost's window
  qt6-base-dev qt6-translations-l10n fonts-wine fonts-wqy-microhei
  # servers and tools the programs and tests start
  xvfb x11-xserver-utils x11-utils x11-xkb-utils xdotool pulseaudio pulseaudio-utils iproute2
  prosody openssl ffmpeg trayer
  # tests: journal files made from the journal export format
  systemd-journal-remote
  # bootwatch: systemctl and systemd-analyze; a private bus in its tests
  systemd dbus-daemon
  # tests and benchmarks only (independent peers)
  libssl-dev libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libyuv-dev libopencv-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
