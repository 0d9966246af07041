#!/usr/bin/env bash
# Runs a command at idle priority: the CPU's idle class (SCHED_IDLE; a plain nice where the runner
# refuses it) and the disk's idle class (where the I/O scheduler has one), so that it takes only
# what a foreground command leaves. Start it in the foreground command's session: a new session
# (setsid) gets a scheduling group of its own where the kernel groups by session (autogroup), and
# the kernel shares the CPUs fairly between the groups whatever the priorities within them.
# This script stays beside the command as its watcher: the command and everything it starts (in
# a cgroup of their own where one can be made, see scripts/proctree.sh) end with it, when the
# command ends, when the watcher is told to stop (TERM, INT, HUP), and when the process that
# started it is gone (a run killed outright). Where ORVANTA_IDLE_GROUPS names a folder, the
# watcher leaves its record there while it runs, so that scripts/rerun-timed.sh can pause the
# whole tree while it judges a timed test alone.
#   scripts/idle.sh COMMAND [ARGS...]
set -euo pipefail
# The watcher adopts what the command leaves behind (a child subreaper), so that the parent links
# from it reach every process the command started, those whose parent ended too.
if [ -z "${ORVANTA_IDLE_SUBREAPER:-}" ] && command -v python3 >/dev/null; then
  export ORVANTA_IDLE_SUBREAPER=$PPID
  exec python3 -c 'import ctypes, os, sys
ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
os.execvp("bash", ["bash"] + sys.argv[1:])' "$0" "$@"
fi
# shellcheck source=scripts/proctree.sh
source "$(dirname "$0")/proctree.sh"
cpu=(chrt --idle 0)
"${cpu[@]}" true 2>/dev/null || cpu=(nice -n 19)
io=(ionice -c 3)
"${io[@]}" true 2>/dev/null || io=()

run_parent="${ORVANTA_IDLE_SUBREAPER:-$PPID}"
unset ORVANTA_IDLE_SUBREAPER
proc_stat $$
session="${stat_fields[3]}"
started="${stat_fields[19]}"

# A cgroup of the command's own beside this script's: version 2's where this process's cgroup
# takes a child, else version 1's freezer where it is mounted and writable.
# ORVANTA_IDLE_NO_CGROUP=1 walks the parent links instead.
cgroup=-
if [ -f /sys/fs/cgroup/cgroup.controllers ]; then
  base="/sys/fs/cgroup$(sed -n 's/^0:://p' /proc/self/cgroup)"
else
  base="/sys/fs/cgroup/freezer$(sed -n 's/^[0-9]*:freezer://p' /proc/self/cgroup)"
fi
if [ -z "${ORVANTA_IDLE_NO_CGROUP:-}" ] && [ -w "$base" ] && mkdir "${base%/}/orvanta-idle.$$" 2>/dev/null; then
  cgroup="${base%/}/orvanta-idle.$$"
  # It must freeze, and take a process (a short-lived one tries).
  # shellcheck disable=SC2016
  if { [ ! -f "$cgroup/cgroup.freeze" ] && [ ! -f "$cgroup/freezer.state" ]; } ||
     ! bash -c 'echo $$ >"$0/cgroup.procs"' "$cgroup" 2>/dev/null; then
    rmdir "$cgroup"
    cgroup=-
  fi
fi
tree="$$ $session $started $cgroup"
record=""
if [ -n "${ORVANTA_IDLE_GROUPS:-}" ] && [ -d "$ORVANTA_IDLE_GROUPS" ]; then
  record="$ORVANTA_IDLE_GROUPS/$$"
  echo "$tree" >"$record"
fi

finish() {
  trap - TERM INT HUP
  idle_kill "$tree" || true
  [ "$cgroup" = - ] || rmdir "$cgroup" 2>/dev/null || true
  [ -z "$record" ] || rm -f "$record"
}
trap 'finish; exit 143' TERM INT HUP

if [ "$cgroup" != - ]; then
  # The command enters its cgroup before it starts, so that nothing it starts is left outside.
  # shellcheck disable=SC2016
  bash -c 'echo $$ >"$0/cgroup.procs" && exec "$@"' "$cgroup" "${cpu[@]}" "${io[@]}" "$@" &
else
  "${cpu[@]}" "${io[@]}" "$@" &
fi
command_pid=$!

# Waits a fifth of a second at a time on a pipe no one writes: no process of its own, which a pause of
# the tree would stop.
tick="$(mktemp -u "${TMPDIR:-/tmp}/orvanta-idle-tick.XXXXXX")"
mkfifo -m 600 "$tick"
exec 3<>"$tick"
rm -f "$tick"
while proc_stat "$command_pid" && [ "${stat_fields[0]}" != Z ]; do
  proc_stat $$
  if [ "${stat_fields[1]}" != "$run_parent" ]; then
    echo "idle: the run that started $* is gone; ending it" >&2
    finish
    exit 1
  fi
  read -r -t 0.2 -u 3 _ || true
done
status=0
wait "$command_pid" || status=$?
finish
exit "$status"
