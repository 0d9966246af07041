#!/usr/bin/env bash
# Builds the tests named below with AddressSanitizer and UndefinedBehaviorSanitizer into a second
# build folder (build-asan unless ORVANTA_ASAN_BUILD_DIR says otherwise) and runs them. Any
# sanitizer report fails the run, and so does a test named here that is not a test of the build
# or did not run. --build-only builds them and stops there.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ctest-log.sh
TESTS=(
  # speech parsers fed times and counts out of range (the file transcription's timed function too)
  tst_asrrecords tst_flashrecognizer tst_dashscopefiletrans tst_dashscopefiletrans.timed tst_aliyunnlsprovider
  tst_aliyuntokenservice
  # the recording detail page rebuilt by a theme switch while its notes editor has the focus
  tst_recording_detail_theme
  # a transcript deletion undone and redone on the recording detail page, which rebinds the panel
  tst_recording_detail_undo
  # 作品库 of 1,000 works scrolled by the wheel through reloads, resizes and theme switches, and
  # the pages a user lives in (作品库, 审片, 高级剪辑) worked round after round
  tst_library_soak
  # quitting through the real window while another program holds the database: the questions
  # opened and withdrawn, the writers that wait stored or dropped
  tst_quit_waiting
)
# The soak's rounds, after its wheel test (about a minute and a half in all there).
export ORVANTA_SOAK_SECONDS=25
export ORVANTA_BUILD_DIR="${ORVANTA_ASAN_BUILD_DIR:-build-asan}"
export ORVANTA_BUILD_TYPE=RelWithDebInfo
# Only these tests' files are compiled into their folders' programs. The libraries compile in
# unity batches of 32 files: this build is made once (on CI beside the tests, at idle priority, and
# it was the last thing CI waited for), and a batch that loads the precompiled header and emits
# the shared inline code once for 32 files costs less than four batches of eight.
export ORVANTA_CMAKE_ARGS="-DORVANTA_ASAN=ON -DORVANTA_UNITY_BATCH_SIZE=32 -DORVANTA_TESTS_ONLY=$(IFS=';'; echo "${TESTS[*]}")"
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Configure (and build the shared precompiled header), then build only the folder programs that
# hold these tests.
scripts/build.sh --target orvanta_pch
programs="$(test_programs "$ORVANTA_BUILD_DIR" "${TESTS[@]}")"
mapfile -t programs <<<"$programs"
scripts/build.sh --target "${programs[@]}"
[ "${1:-}" != --build-only ] || exit 0
run_named_tests "$ORVANTA_BUILD_DIR" "${TESTS[@]}"
