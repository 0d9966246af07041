#!/usr/bin/env bash
# Runs a command at idle priority: the CPU's idle class (SCHED_IDLE; a plain nice where the runner
# refuses it) and the disk's idle class (where the I/O scheduler has one), so that it takes only
# what a foreground command leaves. Start it in the foreground command's session: a new session
# (setsid) gets a scheduling group of its own where the kernel groups by session (autogroup), and
# the kernel shares the CPUs fairly between the groups whatever the priorities within them.
# Where ORVANTA_IDLE_GROUPS names a folder, the command's process group is written there, so that
# scripts/rerun-timed.sh can pause it while it judges a timed test alone.
#   scripts/idle.sh COMMAND [ARGS...]
set -euo pipefail
if [ -n "${ORVANTA_IDLE_GROUPS:-}" ] && [ -d "$ORVANTA_IDLE_GROUPS" ]; then
  ps -o pgid= -p $$ | tr -d ' ' >"$ORVANTA_IDLE_GROUPS/$$"
fi
cpu=(chrt --idle 0)
"${cpu[@]}" true 2>/dev/null || cpu=(nice -n 19)
io=(ionice -c 3)
"${io[@]}" true 2>/dev/null || io=()
exec "${cpu[@]}" "${io[@]}" "$@"
