#!/usr/bin/env bash
# Keeps a pause of an idle build (idle_pause of scripts/proctree.sh) from outliving those it
# belongs to: a frozen cgroup stays frozen, and its processes take no signal under version 1's
# freezer, until someone thaws it, and a stopped process stays stopped. Started beside each pause,
# in a session of its own, it looks every tenth of a second and ends with the pause. When the
# process that paused the build is gone, the build runs on; when the build's watcher
# (scripts/idle.sh) is gone, nothing is left to end the build, so the guard ends it: the cgroup's
# members thawed and killed and the cgroup removed, or the stopped processes killed.
#   scripts/pause-guard.sh HOLDER:START RECORD [PID:START...]
# HOLDER is the process that paused the build, RECORD the build's record, the PIDs (with the start
# time /proc gives them) those the pause stopped where the build has no cgroup.
set -uo pipefail
# shellcheck source=scripts/proctree.sh
source "$(dirname "$0")/proctree.sh"
holder="$1"
record="$2"
shift 2
stopped=("$@")
read -r _ _ _ cgroup <<<"$record"

# alive PID:START: whether that process still runs (a number can be reused).
alive() { proc_stat "${1%%:*}" && [ "${stat_fields[19]}" = "${1#*:}" ] && [ "${stat_fields[0]}" != Z ]; }
paused() {
  local process
  if [ "$cgroup" != - ]; then
    cgroup_frozen "$cgroup"
    return
  fi
  for process in "${stopped[@]}"; do
    if alive "$process" && [ "${stat_fields[0]}" = T ]; then return 0; fi
  done
  return 1
}

while paused; do
  if ! idle_record_live "$record"; then
    echo "pause-guard: the watcher of the idle build \"$record\" ended during a pause; the build ends too" >&2
    if [ "$cgroup" != - ]; then
      cgroup_kill "$cgroup" && rmdir "$cgroup" 2>/dev/null
    else
      for process in "${stopped[@]}"; do ! alive "$process" || kill -KILL "${process%%:*}" 2>/dev/null; done
    fi
    exit 0
  fi
  if ! alive "$holder"; then
    echo "pause-guard: what paused the idle build \"$record\" is gone; the build runs on" >&2
    idle_resume "$record"
    exit 0
  fi
  sleep 0.1
done
