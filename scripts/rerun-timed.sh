#!/usr/bin/env bash
# Judges again, alone, the tests of a CTest run that failed only because they judge time. A test
# declared with orvanta_timed_tests bounds how long something takes (the GUI heartbeat, real-time
# pacing); it holds two of CTest's slots, so on a bigger machine it shares the CPUs with other
# tests, and on a runner whose CPUs are hyperthreads of a loaded host another test, or a compiler
# beside it, can stretch the GUI thread's own work past a bound it keeps on a quiet machine. Such
# a test that failed a check is run again with nothing else from this run beside it: the idle
# builds (scripts/idle.sh) are paused meanwhile, and that second verdict is the one that counts.
# Nothing else is run again: a test that is not timed, or a timed test that crashed or ran out of
# time, fails the run as it stands.
#   scripts/rerun-timed.sh BUILD_DIR CTEST_LOG
# BUILD_DIR is where the run was made (its Testing/Temporary/LastTestsFailed.log names the failed
# tests) and CTEST_LOG its output.
set -euo pipefail
build_dir="$1"
ctest_log="$2"
failed_list="$build_dir/Testing/Temporary/LastTestsFailed.log"
[ -s "$failed_list" ] || { echo "rerun-timed: no failed tests are listed in $failed_list" >&2; exit 1; }

mapfile -t failed < <(sed -n 's/^[0-9]*:\(.*\)$/\1/p' "$failed_list")
mapfile -t timed < <(cd "$build_dir" && ctest -N -L timed | sed -n 's/^ *Test *#[0-9]*: *\([^ ]*\)$/\1/p')
refused=()
for name in "${failed[@]}"; do
  status="$(sed -n "s/^ *[0-9]*\/[0-9]* Test *#[0-9]*: $name \.*\*\*\*\([^0-9]*[^0-9 ]\) \+[0-9.]\+ sec$/\1/p" "$ctest_log" | tail -n 1)"
  if ! printf '%s\n' "${timed[@]}" | grep -qxF -- "$name"; then
    refused+=("$name (not a timed test)")
  elif [ "$status" != Failed ]; then
    refused+=("$name (${status:-no result})")
  fi
done
if [ "${#refused[@]}" -gt 0 ]; then
  printf 'rerun-timed: the run stands as it failed: %s\n' "${refused[@]}" >&2
  exit 1
fi

# The idle builds beside the run (see scripts/idle.sh) stop while the tests run again.
groups=()
if [ -n "${ORVANTA_IDLE_GROUPS:-}" ] && [ -d "$ORVANTA_IDLE_GROUPS" ]; then
  mapfile -t groups < <(cat "$ORVANTA_IDLE_GROUPS"/* 2>/dev/null || true)
fi
resume() {
  for group in "${groups[@]}"; do kill -CONT -- "-$group" 2>/dev/null || true; done
}
trap resume EXIT
for group in "${groups[@]}"; do kill -STOP -- "-$group" 2>/dev/null || true; done

echo "rerun-timed: judging again alone, one after another: ${failed[*]}"
cd "$build_dir"
ctest --output-on-failure --parallel 1 --timeout 600 --rerun-failed
