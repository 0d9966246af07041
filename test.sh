#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test with CTest.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/ctest-log.sh
refuse_tests_only "${ORVANTA_BUILD_DIR:-build}"
scripts/install-deps.sh
scripts/build.sh --target all
# The benchmarks, which no test runs, build beside the tests at idle priority (after the build
# above: one Ninja at a time in a build folder), in their own process group so that a failed test
# run stops them, and they end with this run however it ends (scripts/idle.sh); the run fails as
# well when their build does.
log="$(mktemp "${TMPDIR:-/tmp}/orvanta-bench-build.XXXXXX")"
# The idle builds' records, for scripts/rerun-timed.sh (CI's own sanitizer build among them).
idle_groups=""
if [ -z "${ORVANTA_IDLE_GROUPS:-}" ]; then
  idle_groups="$(mktemp -d "${TMPDIR:-/tmp}/orvanta-idle.XXXXXX")"
  export ORVANTA_IDLE_GROUPS="$idle_groups"
fi
set -m
scripts/idle.sh scripts/build.sh --no-configure --target benchmarks >"$log" 2>&1 &
bench_build=$!
set +m
trap 'kill -- -"$bench_build" 2>/dev/null || true; rm -rf "$log" ${idle_groups:+"$idle_groups"}' EXIT
# Every test selected must run and pass; one that failed only a time bound while sharing the
# machine is judged again alone.
scripts/run-tests.sh "${ORVANTA_BUILD_DIR:-build}" "$@"
if ! wait "$bench_build"; then
  tail -n 100 "$log"
  echo "the benchmarks' build failed" >&2
  exit 1
fi
