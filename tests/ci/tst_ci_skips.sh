#!/usr/bin/env bash
# A test that skips, as a whole or one function, fails the run (scripts/run-tests.sh, ./test.sh's
# test run) unless the list of the skips allowed names it with a reason; the run then names it.
source "$(dirname "$0")/lib.sh"

# run_case NAME EXPECTED_STATUS LIST "EXPECTED TEXT" TEST...: LIST is the content of the list of
# the skips allowed ("-" for the repository's own); EXPECTED TEXT must be in the run's output.
run_case() {
  local name="$1" expected="$2" list="$3" text="$4" status=0
  shift 4
  fake_project "$work/$name" "$@"
  local allowed="$repo/tests/skips-allowed.txt"
  if [ "$list" != - ]; then
    allowed="$work/$name.allowed"
    printf '%s\n' "$list" >"$allowed"
  fi
  ORVANTA_SKIPS_ALLOWED="$allowed" "$repo/scripts/run-tests.sh" "$work/$name/build" >"$work/$name.log" 2>&1 || status=$?
  [ "$status" = 0 ] || status=1
  check "$name: exit $expected" test "$status" = "$expected"
  check "$name: says \"$text\"" contains "$text" "$work/$name.log"
  [ "$status" = "$expected" ] && contains "$text" "$work/$name.log" || sed "s/^/    | /" "$work/$name.log"
}

reason="# a comment
t tst_fake::initTestCase() -- this machine has no X server"
run_case whole-unlisted 1 "" "t skipped tst_fake::initTestCase(): Xvfb is not installed" "a - pass" "t - skip-init"
run_case whole-listed 0 "$reason" \
  "skip allowed by whole-listed.allowed: t tst_fake::initTestCase() (this machine has no X server)" \
  "a - pass" "t - skip-init"
run_case whole-repository-list 1 - "t skipped tst_fake::initTestCase()" "t - skip-init"
run_case listed-without-reason 1 "t tst_fake::initTestCase() -- " "is not \"TEST FUNCTION -- REASON\"" "t - skip-init"
run_case listed-for-another 1 "u tst_fake::initTestCase() -- no X server" "t skipped tst_fake::initTestCase()" \
  "t - skip-init" "u - pass"
run_case function-unlisted 1 "" "t skipped tst_fake::saved(empty file): the keyring is not installed" \
  "t timed skip-function"
run_case function-listed 0 "t tst_fake::saved(empty file) -- no keyring here" \
  "skip allowed by function-listed.allowed: t tst_fake::saved(empty file) (no keyring here)" "t timed skip-function"
# A timed test judged again alone must not skip then either.
run_case skip-when-again 1 "" "the second run skipped" "t timed bound-once-skip"

# CI installs what every test needs: nothing is allowed to skip there.
[ -z "${CI:-}" ] || check "the repository's list allows nothing in CI" \
  test -z "$(grep -Ev '^[[:space:]]*(#|$)' "$repo/tests/skips-allowed.txt")"
totals
