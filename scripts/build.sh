#!/usr/bin/env bash
# Configures and builds Orvanta into ./build (Ninja, ccache, all cores unless ORVANTA_JOBS says
# otherwise): everything, the benchmarks too, or the targets given (--target NAME...).
# --no-configure builds in a folder that this run has configured already (./test.sh's build of
# the benchmarks beside its tests, which must not rewrite the test files CTest is reading).
#   scripts/build.sh [--no-configure] [cmake --build options...]
set -euo pipefail
cd "$(dirname "$0")/.."
configure=1
if [ "${1:-}" = --no-configure ]; then
  configure=0
  shift
fi
# The default target leaves out the benchmarks, which no test runs.
[ "$#" -gt 0 ] || set -- --target all benchmarks
BUILD_DIR="${ORVANTA_BUILD_DIR:-build}"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/orvanta-ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"  # lets clones in other folders share the cache
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
if [ "$configure" = 1 ]; then
  if [ ! -f "$BUILD_DIR/build.ninja" ]; then
    # A new folder's first build (a fresh clone's, CI's) compiles without ccache: its precompiled
    # headers are new, so no object of it can come from the cache, and ccache would only add its
    # own preprocessing and hashing of every file (about a twelfth of the build). Its later builds
    # use the cache.
    export CCACHE_DISABLE=1
    cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${ORVANTA_BUILD_TYPE:-Release} ${ORVANTA_CMAKE_ARGS:-}
  else
    # A reused build folder: configure again (with the options given now) so that added or removed
    # files are seen, then make Qt's automoc run again wherever a target's file list is newer than
    # its last run (Ninja does not rerun it for a header that appeared since, and the link then
    # misses its moc code).
    cmake -S . -B "$BUILD_DIR" ${ORVANTA_CMAKE_ARGS:-} >/dev/null
    find "$BUILD_DIR" -path '*/CMakeFiles/*_autogen.dir/AutogenInfo.json' -print0 |
      while IFS= read -r -d '' info; do
        target_dir=$(dirname "$(dirname "$(dirname "$info")")")
        stamp="$target_dir/$(basename "$(dirname "$info")" .dir)/timestamp"
        if [ -f "$stamp" ] && [ "$info" -nt "$stamp" ]; then rm -f "$stamp"; fi
      done
  fi
fi
cmake --build "$BUILD_DIR" --parallel "${ORVANTA_JOBS:-$(nproc)}" "$@"
