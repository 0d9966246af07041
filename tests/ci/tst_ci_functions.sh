#!/usr/bin/env bash
# A test that passes without running a function under QtTest (its program ended with success
# before QtTest ran, or QtTest found nothing to run) fails the run (scripts/run-tests.sh, ./test.sh's
# test run) and the sanitizer step (run_named_tests), naming it; one that ran its functions passes.
source "$(dirname "$0")/lib.sh"
source "$repo/scripts/ctest-log.sh"

# run_case NAME EXPECTED_STATUS "EXPECTED TEXT" TEST...: through scripts/run-tests.sh and
# run_named_tests alike.
run_case() {
  local name="$1" expected="$2" text="$3" status=0 line
  shift 3
  local -a names=()
  for line in "$@"; do names+=("${line%% *}"); done
  fake_project "$work/$name" "$@"
  ORVANTA_SKIPS_ALLOWED=/dev/null "$repo/scripts/run-tests.sh" "$work/$name/build" >"$work/$name.log" 2>&1 || status=$?
  [ "$status" = 0 ] || status=1
  check "$name: run-tests exits $expected" test "$status" = "$expected"
  check "$name: run-tests says \"$text\"" contains "$text" "$work/$name.log"
  [ "$status" = "$expected" ] && contains "$text" "$work/$name.log" || sed "s/^/    | /" "$work/$name.log"
  status=0
  ORVANTA_SKIPS_ALLOWED=/dev/null run_named_tests "$work/$name/build" "${names[@]}" >"$work/$name.named.log" 2>&1 ||
    status=$?
  [ "$status" = 0 ] || status=1
  check "$name: run_named_tests exits $expected" test "$status" = "$expected"
  check "$name: run_named_tests says \"$text\"" contains "$text" "$work/$name.named.log"
}

run_case ended-early 1 "t passed without running a test function" "a - pass" "t - no-functions"
run_case none-run 1 "t passed without running a test function" "t - none-run" "a - pass"
run_case all-ran 0 "100% tests passed" "a - pass" "b - pass"
totals
