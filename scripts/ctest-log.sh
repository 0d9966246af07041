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
# of them ran once and passed, skipping nothing the list of the skips allowed does not name.
run_named_tests() {
  local dir="$1" log junit status=0
  shift
  log="$(mktemp "${TMPDIR:-/tmp}/orvanta-ctest-named.XXXXXX")"
  junit="$(mktemp "${TMPDIR:-/tmp}/orvanta-ctest-named-junit.XXXXXX")"
  (cd "$dir" && ctest --output-on-failure --no-tests=error --parallel "$(nproc)" --timeout 600 \
     --test-output-size-passed 4000000 --test-output-truncation middle --output-junit "$junit" -R "$(ctest_regex "$@")") | tee "$log" || status=$?
  ctest_ran_all "$log" "$@" || status=1
  ! ctest_results "$log" | grep -qv ' Passed$' || status=1
  check_skips "$junit" || status=1
  check_functions_ran "$junit" || status=1
  rm -f "$log" "$junit"
  return "$status"
}

# junit_output JUNIT: "TEST<TAB>LINE" for each line a test printed, from the output CTest keeps of
# every test in its JUnit file (--output-junit, with --test-output-size-passed large enough).
junit_output() {
  awk '
    function unescape(s) {
      gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s); gsub(/&apos;/, "\047", s)
      gsub(/&amp;/, "\\&", s)
      return s
    }
    /^[ \t]*<testcase name="/ {
      name = $0
      sub(/^[ \t]*<testcase name="/, "", name)
      sub(/".*$/, "", name)
      name = unescape(name)
      next
    }
    {
      line = $0
      sub(/^[ \t]*<system-out>/, "", line)
      printf "%s\t%s\n", name, unescape(line)
    }' "$1"
}

# ctest_skips JUNIT: "TEST<TAB>FUNCTION<TAB>REASON" for each function a test skipped, from the
# lines QtTest prints for them ("SKIP   : Class::function(row) reason").
ctest_skips() {
  junit_output "$1" | awk -F '\t' '
    {
      line = substr($0, index($0, "\t") + 1)
      if (line !~ /^SKIP +: /) next
      sub(/^SKIP +: /, "", line)
      function_name = line
      reason = ""
      if (match(line, /^[^( ]*\(([^)]|\)[^ ])*\)/)) {
        function_name = substr(line, 1, RLENGTH)
        reason = substr(line, RLENGTH + 2)
      }
      printf "%s\t%s\t%s\n", $1, function_name, reason
    }'
}

# junit_time_bounds JUNIT: "TEST<TAB>LINE" for each time bound a test judged, held or not: QtTest's
# "[time bound] passed: ..." lines and the failed ones, with their figures.
junit_time_bounds() {
  junit_output "$1" | awk -F '\t' '
    {
      line = substr($0, index($0, "\t") + 1)
      if (line !~ /^(QINFO|FAIL!) +: .*\[time bound\]/) next
      sub(/^(QINFO|FAIL!) +: /, "", line)
      printf "%s\t%s\n", $1, line
    }'
}

# ctest_time_bounds JUNIT: "run-tests: time bound of TEST: ..." for each time bound a test judged,
# so that any run's log shows the margins.
ctest_time_bounds() {
  junit_time_bounds "$1" | awk -F '\t' '{ printf "run-tests: time bound of %s: %s\n", $1, substr($0, index($0, "\t") + 1) }'
}

# check_bounds_timed JUNIT TIMED_NAME...: passes when every test that told a time bound's verdict,
# held or failed, is one of the timed tests named; names the others. A test that is not timed runs
# beside other tests and is not judged again alone when a bound of it fails: its bounds belong to
# a timed test (orvanta_timed_tests, orvanta_timed_functions in cmake/Orvanta.cmake).
check_bounds_timed() {
  local junit="$1" name status=0
  shift
  while IFS= read -r name; do
    if ! printf '%s\n' "$@" | grep -qxF -- "$name"; then
      echo "run-tests: $name told a time bound's verdict, and holds no time bound in CTest (declare it with orvanta_timed_tests or orvanta_timed_functions)" >&2
      status=1
    fi
  done < <(junit_time_bounds "$junit" | cut -f1 | sort -u)
  return "$status"
}

# ctest_without_functions JUNIT: the tests the run reports passed whose output (in the JUnit file)
# holds no QtTest "Totals:" line with a function run (passed, failed or skipped; check_skips judges
# the skips): a program that ended with success before QtTest ran its functions (a program it
# needs missing, say) has shown nothing.
ctest_without_functions() {
  awk '
    function judge() { if (name != "" && passed && !ran) print name }
    /^[ \t]*<testcase name="/ {
      judge()
      name = $0
      sub(/^[ \t]*<testcase name="/, "", name)
      sub(/".*$/, "", name)
      gsub(/&lt;/, "<", name); gsub(/&gt;/, ">", name); gsub(/&quot;/, "\"", name); gsub(/&amp;/, "\\&", name)
      passed = ($0 ~ / status="run"/)
      ran = 0
      next
    }
    {
      line = $0
      sub(/^[ \t]*<system-out>/, "", line)
      if (match(line, /^Totals: [0-9]+ passed, [0-9]+ failed, [0-9]+ skipped,/)) {
        split(line, field, /[ ,]+/)
        if (field[2] + field[4] + field[6] > 0) ran = 1
      }
    }
    END { judge() }' "$1"
}

# check_functions_ran JUNIT: passes when every test the run reports passed ran a function under
# QtTest; fails, naming the others and for a run that left no JUnit file.
check_functions_ran() {
  local junit="$1" name status=0
  if [ ! -s "$junit" ]; then
    echo "run-tests: CTest left no record of what the tests printed ($junit), so what they ran is unknown" >&2
    return 1
  fi
  while IFS= read -r name; do
    echo "run-tests: $name passed without running a test function (no QtTest \"Totals:\" line with one run)" >&2
    status=1
  done < <(ctest_without_functions "$junit")
  return "$status"
}

# check_skips JUNIT: passes when every function a test of the run skipped is on the list of the
# skips allowed (tests/skips-allowed.txt, or the file ORVANTA_SKIPS_ALLOWED names), and names each
# skip it lets pass with the list's reason; fails, naming them, for the others, for a list line
# without a reason and for a run that left no JUnit file.
check_skips() {
  local junit="$1" list="${ORVANTA_SKIPS_ALLOWED:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/skips-allowed.txt}"
  local line key reason test function said number=0 status=0
  local -A allowed=()
  if [ ! -s "$junit" ]; then
    echo "run-tests: CTest left no record of what the tests printed ($junit), so their skips are unknown" >&2
    return 1
  fi
  if [ -f "$list" ]; then
    while IFS= read -r line || [ -n "$line" ]; do
      number=$((number + 1))
      [[ "$line" =~ ^[[:space:]]*(#|$) ]] && continue
      key="${line%% -- *}"
      reason="${line#* -- }"
      if [ "$key" = "$line" ] || [ -z "${reason//[[:space:]]/}" ] || [[ "$key" != *" "* ]]; then
        echo "run-tests: $list:$number is not \"TEST FUNCTION -- REASON\": $line" >&2
        status=1
        continue
      fi
      allowed[$key]="$reason"
    done <"$list"
  fi
  while IFS=$'\t' read -r test function said; do
    if [ -n "${allowed["$test $function"]:-}" ]; then
      echo "run-tests: skip allowed by $(basename "$list"): $test $function (${allowed["$test $function"]})"
    else
      echo "run-tests: $test skipped $function: $said (a skip fails the run unless $list allows it)" >&2
      status=1
    fi
  done < <(ctest_skips "$junit")
  return "$status"
}
