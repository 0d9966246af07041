#!/usr/bin/env bash
# Installs what is missing, builds, and starts the desktop program Orvanta
# (under a virtual X server when there is no display).
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
scripts/build.sh --target Orvanta orvanta-mcp
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" build/bin/Orvanta
fi
exec build/bin/Orvanta
