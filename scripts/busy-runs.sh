#!/usr/bin/env bash
# Runs the whole test suite several times in one fresh clone of HEAD while stress-ng keeps CPUs
# busy, the way a developer's machine seldom is quiet. Prints each run's wall time and result.
#   scripts/busy-runs.sh [runs=3] [busy-cpus=6]
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-3}"
cpus="${2:-6}"
scripts/install-deps.sh
head="$(git rev-parse HEAD)"
work="$(mktemp -d "${TMPDIR:-/tmp}/orvanta-busy.XXXXXX")"
git clone -q . "$work/clone"
git -C "$work/clone" checkout -q "$head"
stress-ng --cpu "$cpus" --timeout 0 --quiet &
stress=$!
trap 'kill "$stress" 2>/dev/null; wait "$stress" 2>/dev/null || true' EXIT
failed=0
for i in $(seq 1 "$runs"); do
  start=$(date +%s)
  if (cd "$work/clone" && ./test.sh) >"$work/run$i.log" 2>&1; then result=passed; else result=FAILED; failed=1; fi
  echo "run $i of $runs at ${head:0:7} under stress-ng --cpu $cpus: $result in $(( $(date +%s) - start )) s (log $work/run$i.log)"
  grep -E '^[0-9]+% tests passed|\*\*\*(Failed|Timeout)|Total Test time' "$work/run$i.log" || true
done
rm -rf "$work/clone"
exit "$failed"
