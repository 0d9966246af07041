# Reads what a CTest run printed (with --output-on-failure), sourced by scripts/run-tests.sh,
# scripts/rerun-timed.sh and scripts/sanitize-tests.sh.

# refuse_tests_only BUILD_DIR: fails, naming it, for a folder built for a few tests (the sanitizer
# build's kind, -DORVANTA_TESTS_ONLY): its other tests are not built and would not run.
refuse_tests_only() {
  local only
  only="$(sed -n 's/^ORVANTA_TESTS_ONLY:[A-Z]*=\(..*\)$/\1/p' "$1/CMakeCache.txt" 2>/dev/null || true)"
  if [ -n "$only" ]; then
    echo "$1 is configured with ORVANTA_TESTS_ONLY=$only: only those tests are built there. Run the tests in a folder configured without it." >&2
    return 1
  fi
}

# ctest_results LOG: "NAME STATUS" for each test the run reports, STATUS being Passed, Failed,
# Timeout, "Not Run", "Exception: SegFault" and the like.
ctest_results() {
  sed -En 's/^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: ([^ ]+) \.*(\*\*\*)? *(.*[^ ]) +[0-9.]+ sec$/\1 \3/p' "$1"
}

# ctest_output LOG NAME: what the test printed, from its result line to the next one.
ctest_output() {
  awk -v name="$2" '
    /^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: / { inside = ($4 == name) ; next }
    /^[0-9]+% tests passed, / { inside = 0 }
    inside' "$1"
}

# ctest_listed BUILD_DIR [ctest options...]: the names of the tests those options select.
ctest_listed() {
  local dir="$1"
  shift
  (cd "$dir" && ctest -N "$@") | sed -n 's/^ *Test *#[0-9]*: *\([^ ]*\).*$/\1/p'
}

# ctest_ran_all LOG NAME...: whether the run reports each NAME exactly once and no other test;
# names what is missing or extra.
ctest_ran_all() {
  local log="$1"
  shift
  local missing extra
  missing="$(comm -23 <(printf '%s\n' "$@" | sort) <(ctest_results "$log" | cut -d' ' -f1 | sort))"
  extra="$(comm -13 <(printf '%s\n' "$@" | sort -u) <(ctest_results "$log" | cut -d' ' -f1 | sort))"
  if [ -n "$missing" ] || [ -n "$extra" ]; then
    [ -z "$missing" ] || echo "did not run: $(echo $missing)" >&2
    [ -z "$extra" ] || echo "ran besides (or again): $(echo $extra)" >&2
    return 1
  fi
}

# ctest_regex NAME...: a CTest -R pattern that matches exactly these names.
ctest_regex() {
  local names
  names="$(printf '%s\n' "$@" | sed 's/[][\\.*^$+?(){}|/]/\\&/g' | paste -sd'|')"
  echo "^($names)\$"
}

# test_programs BUILD_DIR NAME...: the programs that run these tests, as the configured CTest
# files name them (CTest itself names no command for a program not built yet); fails, naming
# them, when any NAME is not a test of the folder.
test_programs() {
  local dir="$1" name program
  shift
  local -a missing=() programs=()
  for name in "$@"; do
    program="$(find "$dir" -name CTestTestfile.cmake -exec sed -n "s|^add_test(\[=\[$name\]=\] \"\([^\"]*\)\".*|\1|p" {} + | head -n 1)"
    if [ -n "$program" ]; then programs+=("$(basename "$program")"); else missing+=("$name"); fi
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "not a test of $dir: ${missing[*]}" >&2
    return 1
  fi
  printf '%s\n' "${programs[@]}" | sort -u
}

# run_named_tests BUILD_DIR NAME... : runs exactly these tests on every core and passes when each
# of them ran once and passed.
run_named_tests() {
  local dir="$1" log status=0
  shift
  log="$(mktemp "${TMPDIR:-/tmp}/orvanta-ctest-named.XXXXXX")"
  (cd "$dir" && ctest --output-on-failure --no-tests=error --parallel "$(nproc)" --timeout 600 \
     -R "$(ctest_regex "$@")") | tee "$log" || status=$?
  ctest_ran_all "$log" "$@" || status=1
  ! ctest_results "$log" | grep -qv ' Passed$' || status=1
  rm -f "$log"
  return "$status"
}
