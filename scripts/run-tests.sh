#!/usr/bin/env bash
# Runs a build folder's tests with CTest, all of them or those the options select (-R, -E, -L ...),
# on every core, and passes only when each test selected ran and passed. A failed test is judged
# again alone only when every check it failed is a time bound (scripts/rerun-timed.sh).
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
trap 'rm -f "$log"' EXIT
status=0
(cd "$build_dir" && ctest --output-on-failure --test-output-size-failed 4000000 --no-tests=error \
   --parallel "$(nproc)" --timeout 600 "$@") | tee "$log" || status=$?
if ! ctest_ran_all "$log" "${selected[@]}"; then
  echo "run-tests: the run did not report each of the ${#selected[@]} tests selected once" >&2
  exit 1
fi
if [ "$status" -eq 0 ] && ! ctest_results "$log" | grep -qv ' Passed$'; then
  exit 0
fi
"$here/rerun-timed.sh" "$build_dir" "$log"
