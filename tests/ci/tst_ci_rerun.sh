#!/usr/bin/env bash
# A failed test is judged again alone, by name, only when every check it failed is a time bound:
# scripts/run-tests.sh (./test.sh's test run) on fake projects, one case a row.
source "$(dirname "$0")/lib.sh"

# case NAME EXPECTED_STATUS "CTEST OPTIONS" "EXPECTED TEXT" TEST...
# EXPECTED TEXT ("" for none) must be in the run's output.
run_case() {
  local name="$1" expected="$2" options="$3" text="$4" status=0
  shift 4
  fake_project "$work/$name" "$@"
  # shellcheck disable=SC2086
  "$repo/scripts/run-tests.sh" "$work/$name/build" $options >"$work/$name.log" 2>&1 || status=$?
  [ "$status" = 0 ] || status=1
  check "$name: exit $expected" test "$status" = "$expected"
  [ -z "$text" ] || check "$name: says \"$text\"" contains "$text" "$work/$name.log"
  [ "$status" = "$expected" ] && { [ -z "$text" ] || contains "$text" "$work/$name.log"; } || sed "s/^/    | /" "$work/$name.log"
}

run_case all-pass 0 "" "" "a - pass" "b timed pass"
run_case bound-once 0 "" "rerun-timed: passed only on its second run, alone: t" \
  "a - pass" "t timed bound-once" "u timed pass"
run_case bound-always 1 "" "rerun-timed: failed again alone: t" "a - pass" "t timed bound-always"
run_case check-once 1 "" "a check that is not a time bound failed" "a - pass" "t timed check-once"
run_case bound-and-check 1 "" "a check that is not a time bound failed" "t timed bound-and-check"
# Two bounds of one function fail: QtTest counts the function once.
run_case bounds-once 0 "" "rerun-timed: passed only on its second run, alone: t" "t timed bounds-once"
# A failed bound lets its function go on: a check after it that fails too is seen in the same run.
run_case bound-then-check 1 "" "a check that is not a time bound failed" "t timed bound-then-check"
run_case child-crash 1 "" "the helper ended with" "t timed child-crash"
run_case crash 1 "" "t: Exception" "t timed crash"
run_case cut-short 1 "" "does not account for every failure" "t timed no-totals"
run_case bound-untimed 1 "" "holds no time bound" "t - bound-once"
# A bound that held in a test not declared timed fails the run too: it shared the CPUs with other
# tests, and would not be judged again alone the day it fails.
run_case held-untimed 1 "" "t told a time bound's verdict, and holds no time bound" "a timed pass" "t - bound-held"
# After a filtered run the second run picks the failed test by name (the fourth test of the
# project is the second one the filter leaves), and one that fails every time is not passed over.
run_case filtered-once 0 "-E ^(p1|p2)$" "passed only on its second run, alone: t" \
  "p1 - pass" "p2 - pass" "u timed pass" "t timed bound-once"
run_case filtered-always 1 "-E ^(p1|p2)$" "failed again alone: t" \
  "p1 - pass" "p2 - pass" "u timed pass" "t timed bound-always"
run_case filtered-by-name 0 "-R ^t$" "passed only on its second run, alone: t" \
  "u timed bound-always" "t timed bound-once"
run_case no-match 1 "-R ^nothing$" "matches" "a - pass"
# Only the test named ran again, and only once.
check "filtered-once: t ran twice, u once" test "$(cat "$work/filtered-once/state-t") $(cat "$work/filtered-once/state-u")" = "2 1"
check "filtered-by-name: u did not run" test ! -e "$work/filtered-by-name/state-u"
check "bound-then-check: not run again" test "$(cat "$work/bound-then-check/state-t")" = 1

# A folder configured for a few tests is refused, and named.
fake_project "$work/only" "a - pass"
cmake -S "$work/only/src" -B "$work/only/build" -DORVANTA_TESTS_ONLY:STRING=a >/dev/null 2>&1
"$repo/scripts/run-tests.sh" "$work/only/build" >"$work/only.log" 2>&1
check "tests-only: refused" test "$?" != 0
check "tests-only: named" contains "$work/only/build is configured with ORVANTA_TESTS_ONLY=a" "$work/only.log"
check "tests-only: ran nothing" test ! -e "$work/only/state-a"
totals
