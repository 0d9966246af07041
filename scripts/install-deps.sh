#!/usr/bin/env bash
# Installs the Debian packages Orvanta needs to build, run and test.
# This list is the one place that names the system dependencies.
# Only missing packages are installed; apt-get update runs only when something is missing.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config ccache git
  # a faster linker (the build falls back to lld, then to the default one, without it)
  mold
  # Qt 6
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-l10n-tools qt6-translations-l10n
  libqt6sql6-sqlite qt6-websockets-dev qt6-svg-dev qt6-multimedia-dev
  libgl-dev
  # FFmpeg libraries and program
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev ffmpeg
  # X11 capture, hotkeys, input observation, window queries
  libxcb1-dev libxcb-shm0-dev libxcb-randr0-dev libxcb-xfixes0-dev libxcb-damage0-dev
  libxcb-keysyms1-dev libxcb-xinput-dev libxcb-ewmh-dev libxcb-icccm4-dev libxcb-util-dev
  # Xlib's text converters: window titles in COMPOUND_TEXT
  libx11-dev
  # audio
  libpulse-dev pulseaudio pulseaudio-utils
  # secrets
  libsecret-1-dev gnome-keyring libsecret-tools dbus-x11 dbus libsodium-dev
  # update archives
  libarchive-dev
  # client setup: SHA-256 with the processor's instructions for the fingerprints of big client files
  libssl-dev
  # test and run-time helpers
  xvfb xauth xdotool xclip openbox x11-xserver-utils x11-utils sqlite3 libsqlite3-dev fonts-noto-cjk procps
  # a terminal of a known colour under the main window's corners in the window tests
  xterm
  # a compositing manager for the pop-up and overlay tests
  xcompmgr
  # (also the full-screen program under the recording overlays in their stacking tests)
  # an XEmbed system tray host for the tray tests
  trayer
  # independent readers of the AI clients' files the client setup writes
  python3 jq
  # benchmarks: system calls per frame
  strace
  # scripts/busy-runs.sh: the whole suite while the machine is kept busy
  stress-ng
  # tools/holdprobe/walk.sh finds the program's controls through AT-SPI
  python3-pyatspi at-spi2-core
  # tools/holdprobe/walk.sh BACKTRACE=MS: the GUI thread's backtrace during a hold
  gdb
  # playback in the pages: Qt Multimedia's GStreamer back-end decodes H.264 and AAC through these,
  # and the video surface needs Mesa's drivers under Xvfb
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav libgl1-mesa-dri
  # the time column of the marks list
  fonts-jetbrains-mono
  # the pause sign "⏸" (U+23F8) of the tray's tooltip, which no other installed font has
  fonts-symbola
  # update: signing fixtures and the download benchmark's reference tools
  minisign curl
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get -o DPkg::Lock::Timeout=600 update -q
$SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
