# Shared by the tests of this folder, which try the scripts that judge a test run on small CTest
# projects of fake tests. Each reports the way a QtTest test does (a FAIL! line for each failed
# check, a Totals line at the end), so that a run of the whole suite judges them like the others.
set -uo pipefail
repo="$1"
# The idle builds of the run this test is part of are not these fake runs' to pause.
unset ORVANTA_IDLE_GROUPS
work="$(mktemp -d "${TMPDIR:-/tmp}/orvanta-ci-test.XXXXXX")"
trap 'rm -rf "$work"' EXIT
passed=0
failed=0

# check WHAT COMMAND...: one check, named WHAT.
check() {
  local what="$1"
  shift
  if "$@"; then passed=$((passed + 1)); else echo "FAIL!  : $(basename "$0" .sh)::$what"; failed=$((failed + 1)); fi
}

# time_bound WHAT COMMAND...: a check of how long something took (see tests/support/TimeBound.h).
time_bound() {
  local what="$1"
  shift
  check "$what [time bound]" "$@"
}

totals() {
  echo "Totals: $passed passed, $failed failed, 0 skipped, 0 blacklisted"
  exit "$failed"
}

# fake_project DIR LINE...: a CTest project of fake tests, one a LINE: "NAME LABEL MODE" (LABEL
# "-" for none). tests/ci/fake-test.sh plays each MODE; a test's state (how many runs it had) is
# kept in DIR.
fake_project() {
  local dir="$1" line name label mode
  shift
  mkdir -p "$dir/src"
  {
    echo "cmake_minimum_required(VERSION 3.25)"
    echo "project(fake NONE)"
    echo "enable_testing()"
    for line in "$@"; do
      read -r name label mode <<<"$line"
      echo "add_test(NAME $name COMMAND bash $repo/tests/ci/fake-test.sh $mode $dir/state-$name)"
      [ "$label" = - ] || echo "set_tests_properties($name PROPERTIES LABELS $label)"
      [ "$label" != timed ] || echo "set_tests_properties($name PROPERTIES ENVIRONMENT FAKE_TIMED=1)"
    done
  } >"$dir/src/CMakeLists.txt"
  cmake -S "$dir/src" -B "$dir/build" >/dev/null
}

# contains TEXT FILE: whether FILE holds the line TEXT (a fixed string) somewhere.
contains() { grep -qF -- "$1" "$2"; }
