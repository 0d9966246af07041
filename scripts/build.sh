#!/usr/bin/env bash
# Configures and builds Orvanta into ./build (Ninja, ccache, all cores unless ORVANTA_JOBS says
# otherwise).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${ORVANTA_BUILD_DIR:-build}"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/orvanta-ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"  # lets clones in other folders share the cache
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${ORVANTA_BUILD_TYPE:-Release}
fi
cmake --build "$BUILD_DIR" --parallel "${ORVANTA_JOBS:-$(nproc)}" "$@"
