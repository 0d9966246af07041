#!/usr/bin/env bash
# Times CI the way a fresh 2-core runner sees it: a fresh clone of the given revision (default
# HEAD), an empty compiler cache, and the CI command pinned to two cores. Prints the wall time.
#   scripts/ci-time.sh [revision]      (ORVANTA_CI_CORES picks the two cores, default 0,1)
set -euo pipefail
cd "$(dirname "$0")/.."
rev="${1:-HEAD}"
work="$(mktemp -d "${TMPDIR:-/tmp}/orvanta-ci-time.XXXXXX")"
trap 'rm -rf "$work"' EXIT
git clone -q --no-local "$PWD" "$work/src"
git -C "$work/src" checkout -q --detach "$rev"
export CCACHE_DIR="$work/ccache"   # empty cache
unset ORVANTA_JOBS ORVANTA_BUILD_DIR
start=$(date +%s)
status=0
(cd "$work/src" && taskset -c "${ORVANTA_CI_CORES:-0,1}" .ci/run) >"$work/ci.log" 2>&1 || status=$?
end=$(date +%s)
tail -n 15 "$work/ci.log"
for dir in build build-asan; do   # where the minutes went: the build's own span from Ninja's log
  log="$work/src/$dir/.ninja_log"
  [ -f "$log" ] && awk -v d="$dir" 'NR > 1 && $2 > end { end = $2 } END { printf "ci-time: %s built in %dm%02ds\n", d, end / 60000, (end / 1000) % 60 }' "$log"
done
grep -E '^Total Test time|^rerun-timed:' "$work/ci.log" | sed 's/^/ci-time: /' || true
# The whole log outlives the clone, with each test's time in it.
kept="${TMPDIR:-/tmp}/orvanta-ci-time-$(git -C "$work/src" rev-parse --short HEAD).log"
cp "$work/ci.log" "$kept"
echo "ci-time: the run's log is $kept"
secs=$((end - start))
printf 'ci-time: %s on 2 cores, empty cache: %dm%02ds (exit %d)\n' \
  "$(git -C "$work/src" rev-parse --short HEAD)" $((secs / 60)) $((secs % 60)) "$status"
exit "$status"
