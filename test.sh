#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test with CTest.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
scripts/build.sh --target all
# The benchmarks, which no test runs, build beside the tests at idle priority (after the build
# above: one Ninja at a time in a build folder), in their own process group so that a failed test
# run stops them; the run fails as well when their build does.
log="$(mktemp "${TMPDIR:-/tmp}/orvanta-bench-build.XXXXXX")"
ctest_log="$(mktemp "${TMPDIR:-/tmp}/orvanta-ctest.XXXXXX")"
# The idle builds' process groups, for scripts/rerun-timed.sh (CI's own sanitizer build among them).
idle_groups=""
if [ -z "${ORVANTA_IDLE_GROUPS:-}" ]; then
  idle_groups="$(mktemp -d "${TMPDIR:-/tmp}/orvanta-idle.XXXXXX")"
  export ORVANTA_IDLE_GROUPS="$idle_groups"
fi
set -m
scripts/idle.sh scripts/build.sh --no-configure --target benchmarks >"$log" 2>&1 &
bench_build=$!
set +m
trap 'kill -- -"$bench_build" 2>/dev/null || true; rm -rf "$log" "$ctest_log" ${idle_groups:+"$idle_groups"}' EXIT
build_dir="${ORVANTA_BUILD_DIR:-build}"
# A test that judges time and failed only while sharing the machine is judged again alone.
if ! (cd "$build_dir" && ctest --output-on-failure --parallel "$(nproc)" --timeout 600 "$@") | tee "$ctest_log"; then
  scripts/rerun-timed.sh "$build_dir" "$ctest_log"
fi
if ! wait "$bench_build"; then
  tail -n 100 "$log"
  echo "the benchmarks' build failed" >&2
  exit 1
fi
