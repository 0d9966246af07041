#!/usr/bin/env bash
# A fake QtTest test for the projects of tests/ci: prints what such a test prints when it passes,
# fails a check, fails a time bound, crashes, and exits as it would.
#   fake-test.sh MODE STATE_FILE
# MODE: pass, bound-once (a time bound fails on the first run only), bound-always, check-once (a
# check that is not a time bound fails on the first run only), bound-and-check, child-crash (a
# child program crashes and a check reports it), crash (a time bound fails, then the test
# crashes), no-totals (a time bound fails and the output ends before the totals),
# bound-once-paused (bound-once, whose second run fails a check unless every process listed in
# the file $FAKE_IDLE_PIDS stands still: stopped or frozen).
mode="$1"
state="$2"
runs=$(( $(cat "$state" 2>/dev/null || echo 0) + 1 ))
echo "$runs" >"$state"
echo "********* Start testing of tst_fake *********"
echo "PASS   : tst_fake::initTestCase()"
bound="FAIL!  : tst_fake::heartbeat() 'heartbeat.heldWithin(100, 1000)' returned FALSE. ([time bound] busy 140 ms, held 180 ms)"
check="FAIL!  : tst_fake::saved() Compared values are not the same"
fails=()
case "$mode" in
  pass) ;;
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
  *) echo "fake-test: no mode $mode" >&2; exit 2 ;;
esac
for line in "${fails[@]}"; do echo "$line"; echo "   Loc: [tst_fake.cpp(1)]"; done
echo "Totals: $((2 - ${#fails[@]})) passed, ${#fails[@]} failed, 0 skipped, 0 blacklisted"
echo "********* Finished testing of tst_fake *********"
exit "${#fails[@]}"
