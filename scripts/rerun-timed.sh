#!/usr/bin/env bash
# Judges again, alone, the tests of a CTest run that failed only a time bound. A test declared
# with orvanta_timed_tests bounds how long something takes (the GUI heartbeat, a start-up, a stop)
# with ORVANTA_TIME_BOUND (tests/support/TimeBound.h), whose failure message carries the tag
# "[time bound]". Such a test holds two of CTest's slots, so on a bigger machine it shares the CPUs
# with other tests, and on a runner whose CPUs are hyperthreads of a loaded host another test, or
# a compiler beside it, can stretch work past a bound it keeps on a quiet machine. A timed test
# that failed, whose output shows that every check it failed is a time bound and that it ran to
# its end, is run again, by name, with nothing else from this run beside it: the idle builds
# (scripts/idle.sh) are paused meanwhile, whole, and that second verdict is the one that counts.
# Anything else fails the run as it stands: a test that is not timed, any other failed check (a
# child program's crash that a check reports among them), a crash, a time-out, a test that did
# not run or whose output is cut short.
#   scripts/rerun-timed.sh BUILD_DIR CTEST_LOG
# BUILD_DIR is where the run was made and CTEST_LOG its output (--output-on-failure).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=scripts/ctest-log.sh
source "$here/ctest-log.sh"
# shellcheck source=scripts/proctree.sh
source "$here/proctree.sh"
build_dir="$1"
ctest_log="$2"
tag='[time bound]'
mapfile -t timed < <(ctest_listed "$build_dir" -L timed)

# judge NAME STATUS: prints why the test cannot be judged again, nothing when it can.
judge() {
  local name="$1" status="$2" output checks untagged totals functions
  if [ "$status" != Failed ]; then
    echo "$status"
    return
  fi
  if ! printf '%s\n' "${timed[@]}" | grep -qxF -- "$name"; then
    echo "failed, and holds no time bound"
    return
  fi
  output="$(ctest_output "$ctest_log" "$name")"
  checks="$(grep -E '^(FAIL!|XPASS) +:' <<<"$output" || true)"
  if [ -z "$checks" ]; then
    echo "failed with no failed check in its output"
    return
  fi
  untagged="$(grep -vF -- "$tag" <<<"$checks" | head -n 1 || true)"
  if [ -n "$untagged" ]; then
    echo "a check that is not a time bound failed: $untagged"
    return
  fi
  # QtTest counts a function (or a row) once however many of its checks failed: a failed time
  # bound lets the function go on to its other checks.
  totals="$(sed -En 's/^Totals: [0-9]+ passed, ([0-9]+) failed.*$/\1/p' <<<"$output" | awk '{ n += $1 } END { print n + 0 }')"
  functions="$(sed -E 's/^(FAIL!|XPASS) +: ([^( ]*\(([^)]|\)[^ ])*\)).*$/\2/' <<<"$checks" | sort -u | wc -l)"
  if [ "$totals" != "$functions" ]; then
    echo "its output does not account for every failure ($functions functions shown failing, $totals counted)"
    return
  fi
}

again=()
refused=()
while read -r name status; do
  [ "$status" != Passed ] || continue
  reason="$(judge "$name" "$status")"
  if [ -z "$reason" ]; then again+=("$name"); else refused+=("$name: $reason"); fi
done < <(ctest_results "$ctest_log")
if [ "${#refused[@]}" -gt 0 ]; then
  printf 'rerun-timed: the run stands as it failed: %s\n' "${refused[@]}" >&2
  exit 1
fi
if [ "${#again[@]}" -eq 0 ]; then
  echo "rerun-timed: the run failed, and no test of it failed" >&2
  exit 1
fi

# The idle builds of this run's session (see scripts/idle.sh) stop, whole, while the tests run
# again.
records=()
if [ -n "${ORVANTA_IDLE_GROUPS:-}" ] && [ -d "$ORVANTA_IDLE_GROUPS" ]; then
  proc_stat $$
  session="${stat_fields[3]}"
  while read -r record; do
    read -r _ record_session _ <<<"$record"
    [ "$record_session" != "$session" ] || records+=("$record")
  done < <(cat "$ORVANTA_IDLE_GROUPS"/* 2>/dev/null || true)
fi
resume() {
  for record in "${records[@]}"; do idle_resume "$record" || true; done
}
trap resume EXIT
for record in "${records[@]}"; do
  idle_pause "$record" || echo "rerun-timed: the idle build of record \"$record\" could not be paused" >&2
done

echo "rerun-timed: failed only time bounds, judged again alone, one after another: ${again[*]}"
second="$(mktemp "${TMPDIR:-/tmp}/orvanta-ctest-again.XXXXXX")"
junit="$(mktemp "${TMPDIR:-/tmp}/orvanta-ctest-again-junit.XXXXXX")"
trap 'resume; rm -f "$second" "$junit"' EXIT
(cd "$build_dir" && ctest --output-on-failure --no-tests=error --parallel 1 --timeout 600 \
   --test-output-size-passed 4000000 --test-output-truncation middle --output-junit "$junit" \
   -R "$(ctest_regex "${again[@]}")") | tee "$second" || true
if ! ctest_ran_all "$second" "${again[@]}"; then
  echo "rerun-timed: the second run did not run exactly ${again[*]}" >&2
  exit 1
fi
if ! check_skips "$junit"; then
  echo "rerun-timed: the second run skipped" >&2
  exit 1
fi
if ! check_functions_ran "$junit"; then
  echo "rerun-timed: the second run ran no function" >&2
  exit 1
fi
failed_again="$(ctest_results "$second" | awk '$2 != "Passed" { print $1 }')"
if [ -n "$failed_again" ]; then
  echo "rerun-timed: failed again alone: $(echo $failed_again)" >&2
  exit 1
fi
for name in "${again[@]}"; do echo "rerun-timed: passed only on its second run, alone: $name"; done
