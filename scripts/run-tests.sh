#!/usr/bin/env bash
# Runs a build folder's tests with CTest, all of them or those the options select (-R, -E, -L ...),
# on every core, and passes only when each test selected ran and passed, skipping nothing that
# tests/skips-allowed.txt does not allow. A failed test is judged again alone only when every check
# it failed is a time bound (scripts/rerun-timed.sh).
#   scripts/run-tests.sh BUILD_DIR [ctest options...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=scripts/ctest-log.sh
source "$here/ctest-log.sh"
build_dir="$1"
shift
refuse_tests_only "$build_dir"
mapfile -t selected < <(ctest_listed "$build_dir" "$@")
if [ "${#selected[@]}" -eq 0 ]; then
  echo "run-tests: no test of $build_dir matches ${*:-(all)}" >&2
  exit 1
fi

log="$(mktemp "${TMPDIR:-/tmp}/orvanta-ctest.XXXXXX")"
# What every test printed, those that passed too: their skips.
junit="$(mktemp "${TMPDIR:-/tmp}/orvanta-ctest-junit.XXXXXX")"
trap 'rm -f "$log" "$junit"' EXIT
status=0
(cd "$build_dir" && ctest --output-on-failure --test-output-size-failed 4000000 --no-tests=error \
   --test-output-size-passed 4000000 --test-output-truncation middle --output-junit "$junit" \
   --parallel "$(nproc)" --timeout 600 "$@") | tee "$log" || status=$?
if ! ctest_ran_all "$log" "${selected[@]}"; then
  echo "run-tests: the run did not report each of the ${#selected[@]} tests selected once" >&2
  exit 1
fi
# A test that skips (a program it needs missing, say) has not shown what it was there to show,
# nor has one that passed without running its functions.
if ! check_skips "$junit"; then
  echo "run-tests: the run fails for the skips above" >&2
  exit 1
fi
if ! check_functions_ran "$junit"; then
  echo "run-tests: the run fails for the tests above, which ran no function" >&2
  exit 1
fi
ctest_time_bounds "$junit"
mapfile -t timed < <(ctest_listed "$build_dir" -L timed)
if ! check_bounds_timed "$junit" "${timed[@]}"; then
  echo "run-tests: the run fails for the tests above, whose bounds shared the machine" >&2
  exit 1
fi
if [ "$status" -eq 0 ] && ! ctest_results "$log" | grep -qv ' Passed$'; then
  exit 0
fi
"$here/rerun-timed.sh" "$build_dir" "$log"
