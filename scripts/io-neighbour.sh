#!/usr/bin/env bash
# A busy neighbour for timing runs, the way a shared CI runner's other jobs are: in a loop, starts
# the program (build/bin/Orvanta) under an Xvfb of its own with a private HOME and lets it run for
# ten seconds, exports a 1080p video with ffmpeg as a cut export does (decode, encode, fast start),
# and writes and syncs half a gigabyte. Runs until it is killed.
#   scripts/io-neighbour.sh [cores]        (e.g. 0-5; default: any)
# Beside a timing run:  scripts/io-neighbour.sh 0-5 & ORVANTA_CI_CORES=6,7 scripts/ci-time.sh; kill %1
set -euo pipefail
cd "$(dirname "$0")/.."
cores="${1:-}"
program="$PWD/build/bin/Orvanta"
[ -x "$program" ] || scripts/build.sh --target Orvanta
work="$(mktemp -d "${TMPDIR:-/tmp}/orvanta-neighbour.XXXXXX")"
child=""
finish() {
  [ -z "$child" ] || kill -- -"$child" 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 0' TERM INT
pin() { if [ -n "$cores" ]; then taskset -c "$cores" "$@"; else "$@"; fi; }
# Runs one step in a process group of its own, so that a kill of this script ends it whole.
step() {
  set -m
  pin "$@" &
  child=$!
  set +m
  wait "$child" || true
  child=""
}
ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=20 -f lavfi \
  -i sine=frequency=440:sample_rate=48000:duration=20 -c:v libx264 -preset veryfast -pix_fmt yuv420p \
  -c:a aac -shortest -y "$work/source.mp4"
round=0
while :; do
  round=$((round + 1))
  rm -rf "$work/home" && mkdir -p "$work/home"
  step env HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
    timeout -s TERM 10 xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$program"
  step ffmpeg -v error -i "$work/source.mp4" -ss 2 -t 15 -c:v libx264 -preset medium -crf 20 \
    -c:a aac -movflags +faststart -y "$work/export.mp4"
  step dd if=/dev/urandom of="$work/fill" bs=1M count=512 conv=fdatasync status=none
  rm -f "$work/fill" "$work/export.mp4"
  echo "io-neighbour: round $round done"
done
