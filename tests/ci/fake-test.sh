#!/usr/bin/env bash
# A fake QtTest test for the projects of tests/ci: prints what such a test prints when it passes,
# fails a check, fails a time bound, crashes, and exits as it would.
#   fake-test.sh MODE STATE_FILE
# MODE: pass, bound-once (a time bound fails on the first run only), bound-always, check-once (a
# check that is not a time bound fails on the first run only), bound-and-check, child-crash (a
# child program crashes and a check reports it), crash (a time bound fails, then the test
# crashes), no-totals (a time bound fails and the output ends before the totals),
# bound-once-paused (bound-once, whose second run fails a check unless every process listed in
# the file $FAKE_IDLE_PIDS stands still: stopped or frozen), bound-then-check (a time bound fails,
# the function goes on and a check after it fails too), skip-init (the whole test skips in
# initTestCase, as one missing a program it needs), skip-function (one function skips, the
# others pass), bound-once-skip (bound-once, whose second run skips a function), bounds-once (two
# time bounds of one function fail, on the first run only), no-functions (the program ends with
# success before QtTest runs, as one missing a program it needs used to), none-run (QtTest runs
# and finds no function to run), bound-held (passes, telling a bound that held, as a timed test
# does; fake_project sets FAKE_TIMED for a test labelled timed, which tells it in every mode).
mode="$1"
state="$2"
runs=$(( $(cat "$state" 2>/dev/null || echo 0) + 1 ))
echo "$runs" >"$state"
if [ "$mode" = no-functions ]; then
  echo "Xvfb is missing" >&2
  exit 0
fi
echo "********* Start testing of tst_fake *********"
if [ "$mode" = none-run ]; then
  echo "Totals: 0 passed, 0 failed, 0 skipped, 0 blacklisted"
  echo "********* Finished testing of tst_fake *********"
  exit 0
fi
if [ "$mode" = skip-init ]; then
  echo "SKIP   : tst_fake::initTestCase() Xvfb is not installed"
  echo "   Loc: [tst_fake.cpp(1)]"
  echo "Totals: 0 passed, 0 failed, 1 skipped, 0 blacklisted"
  echo "********* Finished testing of tst_fake *********"
  exit 0
fi
echo "PASS   : tst_fake::initTestCase()"
# A bound that held is told as information in every run of a timed test: never a failed check.
if [ -n "${FAKE_TIMED:-}" ] || [ "$mode" = bound-held ]; then
  echo "QINFO  : tst_fake::heartbeat() [time bound] passed: heartbeat.heldWithin(100, 1000) (busy 40 ms, held 60 ms)"
fi
bound="FAIL!  : tst_fake::heartbeat() 'heartbeat.heldWithin(100, 1000)' returned FALSE. ([time bound] busy 140 ms, held 180 ms)"
check="FAIL!  : tst_fake::saved() Compared values are not the same"
fails=()
skips=()
functions=""  # the functions that failed, when that is not one a failed check
case "$mode" in
  pass | bound-held) ;;
  bound-once) [ "$runs" -gt 1 ] || fails=("$bound") ;;
  bound-always) fails=("$bound") ;;
  check-once) [ "$runs" -gt 1 ] || fails=("$check") ;;
  bound-and-check) fails=("$bound" "$check") ;;
  child-crash)
    bash -c 'kill -SEGV $$' 2>/dev/null
    status=$?
    [ "$status" -eq 0 ] || fails=("FAIL!  : tst_fake::child() 'helper.exitCode() == 0' returned FALSE. (the helper ended with $status)")
    ;;
  crash) echo "$bound"; kill -SEGV $$ ;;
  no-totals) echo "$bound"; exit 1 ;;
  bound-once-paused)
    [ "$runs" -gt 1 ] || fails=("$bound")
    if [ "$runs" -gt 1 ]; then
      for pid in $(cat "$FAKE_IDLE_PIDS"); do
        line="$(cat "/proc/$pid/stat")"
        state="${line##*) }"
        state="${state%% *}"
        [[ "$state" == [TtD] ]] || fails+=("FAIL!  : tst_fake::paused() process $pid of the idle build is $state")
      done
    fi
    ;;
  bound-then-check)
    fails=("$bound" "FAIL!  : tst_fake::heartbeat() Compared values are not the same")
    functions=1
    ;;
  bounds-once)
    if [ "$runs" -eq 1 ]; then
      fails=("$bound" "FAIL!  : tst_fake::heartbeat() 'worstMs < 100' returned FALSE. ([time bound] 180)")
      functions=1
    fi
    ;;
  skip-function) skips=("SKIP   : tst_fake::saved(empty file) the keyring is not installed") ;;
  bound-once-skip)
    if [ "$runs" -gt 1 ]; then skips=("SKIP   : tst_fake::saved(empty file) the keyring is not installed"); else fails=("$bound"); fi
    ;;
  *) echo "fake-test: no mode $mode" >&2; exit 2 ;;
esac
functions="${functions:-${#fails[@]}}"
for line in "${fails[@]}" "${skips[@]}"; do echo "$line"; echo "   Loc: [tst_fake.cpp(1)]"; done
echo "Totals: $((2 - functions - ${#skips[@]})) passed, $functions failed, ${#skips[@]} skipped, 0 blacklisted"
echo "********* Finished testing of tst_fake *********"
exit "$functions"
