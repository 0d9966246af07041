#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test with CTest.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
scripts/build.sh
cd "${ORVANTA_BUILD_DIR:-build}"
ctest --output-on-failure --parallel "$(nproc)" --timeout 600 "$@"
