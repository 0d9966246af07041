#!/usr/bin/env bash
# The sanitizer step (scripts/sanitize-tests.sh) runs the tests it names, each of them: one that
# is not a test of the build, that did not run, or that skipped, fails it.
source "$(dirname "$0")/lib.sh"
source "$repo/scripts/ctest-log.sh"
fake_project "$work/p" "tst_a - pass" "tst_b - pass" "tst_ab - pass"

programs="$(test_programs "$work/p/build" tst_a tst_b)"
check "the programs of the tests named" test "$programs" = bash
test_programs "$work/p/build" tst_a tst_gone >/dev/null 2>"$work/programs.err"
check "a test that matches nothing: refused" test "$?" != 0
check "a test that matches nothing: named" contains "not a test of $work/p/build: tst_gone" "$work/programs.err"

run_named_tests "$work/p/build" tst_a tst_b >"$work/ab.log" 2>&1
check "the tests named: passed" test "$?" = 0
# tst_a's name is a part of tst_ab's: only the tests named ran.
check "the tests named: each ran once, no other" test "$(cat "$work/p/state-tst_a" "$work/p/state-tst_b") $(cat "$work/p/state-tst_ab" 2>/dev/null)" = "1
1 "
run_named_tests "$work/p/build" tst_a tst_gone >"$work/gone.log" 2>&1
check "a test named that did not run: failed" test "$?" != 0
check "a test named that did not run: named" contains "did not run: tst_gone" "$work/gone.log"
# A test named that skips fails the step too.
fake_project "$work/s" "tst_s - skip-function"
ORVANTA_SKIPS_ALLOWED=/dev/null run_named_tests "$work/s/build" tst_s >"$work/skip.log" 2>&1
check "a test named that skipped: failed" test "$?" != 0
check "a test named that skipped: named" contains "tst_s skipped tst_fake::saved(empty file)" "$work/skip.log"
totals
