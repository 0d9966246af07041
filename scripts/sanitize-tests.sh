#!/usr/bin/env bash
# Builds the tests named below with AddressSanitizer and UndefinedBehaviorSanitizer into a second
# build folder (build-asan unless ORVANTA_ASAN_BUILD_DIR says otherwise) and runs them. Any
# sanitizer report fails the run. --build-only builds them and stops there.
set -euo pipefail
cd "$(dirname "$0")/.."
TESTS=(
  # speech parsers fed times and counts out of range
  tst_asrrecords tst_flashrecognizer tst_dashscopefiletrans tst_aliyunnlsprovider tst_aliyuntokenservice
  # the recording detail page rebuilt by a theme switch while its notes editor has the focus
  tst_recording_detail_theme
  # a transcript deletion undone and redone on the recording detail page, which rebinds the panel
  tst_recording_detail_undo
)
export ORVANTA_BUILD_DIR="${ORVANTA_ASAN_BUILD_DIR:-build-asan}"
export ORVANTA_BUILD_TYPE=RelWithDebInfo
# Only these tests' files are compiled into their folders' programs.
export ORVANTA_CMAKE_ARGS="-DORVANTA_ASAN=ON -DORVANTA_TESTS_ONLY=$(IFS=';'; echo "${TESTS[*]}")"
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
pattern="^($(IFS='|'; echo "${TESTS[*]}"))\$"
# Configure (and build the shared precompiled header), then build only the folder programs that
# hold these tests, as the configured CTest files name them (CTest itself names no command for a
# program not built yet).
scripts/build.sh --target orvanta_pch
mapfile -t programs < <(for test in "${TESTS[@]}"; do
    find "$ORVANTA_BUILD_DIR" -name CTestTestfile.cmake -exec sed -n "s|^add_test(\[=\[$test\]=\] \"\([^\"]*\)\".*|\1|p" {} +
  done | xargs -r -n1 basename | sort -u)
if [ "${#programs[@]}" -eq 0 ]; then
  echo "sanitize-tests: none of ${TESTS[*]} is a test of this build" >&2
  exit 1
fi
scripts/build.sh --target "${programs[@]}"
[ "${1:-}" != --build-only ] || exit 0
cd "$ORVANTA_BUILD_DIR"
ctest --output-on-failure --parallel "$(nproc)" --timeout 600 -R "$pattern"
