#!/usr/bin/env bash
# Runs the whole test suite several times in a clean checkout of HEAD while stress-ng keeps CPUs
# busy, the way a developer's machine seldom is quiet. Prints each run's wall time and result.
#   scripts/busy-runs.sh [runs=3] [busy-cpus=6]
# ORVANTA_BUSY_CORES pins the runs to those cores (e.g. 0,1: a two-core runner) and
# ORVANTA_STRESS_CORES pins stress-ng to others (e.g. 2,3). ORVANTA_NEIGHBOUR=io puts
# scripts/io-neighbour.sh there in place of stress-ng (program starts under Xvfb, exports, disk
# syncs: the input and output a shared runner's other jobs make, which cost a run more than CPU).
# ORVANTA_BUSY_DIR names a folder to keep between calls: its clone is then brought to HEAD and
# cleaned of everything untracked except its build folder, so a later call rebuilds only what
# changed (a fresh folder's first build takes an hour on a loaded machine: the precompiled header
# differs from build to build, so ccache cannot help a new folder).
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-3}"
cpus="${2:-6}"
scripts/install-deps.sh
head="$(git rev-parse HEAD)"
repo="$PWD"
if [ -n "${ORVANTA_BUSY_DIR:-}" ]; then
  work="$ORVANTA_BUSY_DIR"
  mkdir -p "$work"
else
  work="$(mktemp -d "${TMPDIR:-/tmp}/orvanta-busy.XXXXXX")"
fi
if [ -d "$work/clone/.git" ]; then
  git -C "$work/clone" fetch -q "$repo" "$head"
  git -C "$work/clone" checkout -q -f "$head"
  git -C "$work/clone" clean -q -ffdx -e /build
else
  git clone -q . "$work/clone"
  git -C "$work/clone" checkout -q "$head"
fi
pin() { local cores="$1"; shift; if [ -n "$cores" ]; then taskset -c "$cores" "$@"; else "$@"; fi; }
if [ "${ORVANTA_NEIGHBOUR:-}" = io ]; then
  neighbour="scripts/io-neighbour.sh ${ORVANTA_STRESS_CORES:-}"
  scripts/io-neighbour.sh ${ORVANTA_STRESS_CORES:-} >"$work/neighbour.log" 2>&1 &
else
  neighbour="stress-ng --cpu $cpus"
  pin "${ORVANTA_STRESS_CORES:-}" stress-ng --cpu "$cpus" --timeout 0 --quiet &
fi
stress=$!
trap 'kill "$stress" 2>/dev/null; wait "$stress" 2>/dev/null || true' EXIT
failed=0
for i in $(seq 1 "$runs"); do
  start=$(date +%s)
  if (cd "$work/clone" && pin "${ORVANTA_BUSY_CORES:-}" ./test.sh) >"$work/run$i.log" 2>&1; then result=passed; else result=FAILED; failed=1; fi
  echo "run $i of $runs at ${head:0:7} beside $neighbour: $result in $(( $(date +%s) - start )) s (log $work/run$i.log)"
  grep -E '^[0-9]+% tests passed|\*\*\*(Failed|Timeout)|Total Test time|^rerun-timed:|^run-tests:' "$work/run$i.log" || true
done
[ -n "${ORVANTA_BUSY_DIR:-}" ] || rm -rf "$work/clone"
exit "$failed"
