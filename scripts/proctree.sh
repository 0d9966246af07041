# Process trees of the idle builds (scripts/idle.sh), sourced by it and by scripts/rerun-timed.sh.
# Ninja starts each compile in a process group of its own, so a signal to one group misses most of
# a build: a tree is either a cgroup of its own (frozen and thawed whole) or, where none can be
# made, every descendant of the idle build's watcher found through the parent links of /proc,
# within the watcher's session only.

# proc_stat PID: sets `stat_fields` to the fields of /proc/PID/stat after the command name (state,
# parent, group, session, ... start time at index 19). Fails when the process is gone.
proc_stat() {
  local line
  { read -r line <"/proc/$1/stat"; } 2>/dev/null || return 1
  read -r -a stat_fields <<<"${line##*) }"
}

# tree_descendants ROOT SID: every descendant of ROOT in session SID, parents before children,
# but the shell that lists them (a command substitution in ROOT itself).
tree_descendants() {
  local root="$1" sid="$2" path pid
  local -A children=()
  for path in /proc/[0-9]*; do
    pid="${path#/proc/}"
    [ "$pid" != "$BASHPID" ] || continue
    proc_stat "$pid" || continue
    [ "${stat_fields[3]}" = "$sid" ] || continue
    children[${stat_fields[1]}]+=" $pid"
  done
  local -a queue=("$root")
  local i=0
  while [ "$i" -lt "${#queue[@]}" ]; do
    pid="${queue[$i]}"
    i=$((i + 1))
    [ "$pid" = "$root" ] || echo "$pid"
    # shellcheck disable=SC2206
    queue+=(${children[$pid]:-})
  done
}

# tree_stop ROOT SID: stops every descendant of ROOT, again and again until a pass finds none
# that is new (a process stopped cannot start another; one started meanwhile is found next pass).
# Leaves their numbers in `tree_stopped`.
tree_stop() {
  local -A seen=()
  local pid found=1
  tree_stopped=()
  while [ "$found" = 1 ]; do
    found=0
    for pid in $(tree_descendants "$1" "$2"); do
      [ -z "${seen[$pid]:-}" ] || continue
      kill -STOP "$pid" 2>/dev/null || true
      seen[$pid]=1
      tree_stopped+=("$pid")
      found=1
    done
  done
}

# tree_continue ROOT SID: lets every descendant of ROOT run on, children before their parents, so
# that a parent wakes to children already running: a shell waiting on its jobs (bash's `wait` under
# job control) would otherwise see a stopped job, stop waiting and end its build.
tree_continue() {
  local -a pids
  local i
  mapfile -t pids < <(tree_descendants "$1" "$2")
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -CONT "${pids[$i]}" 2>/dev/null || true; done
}

# cgroup_freeze DIR 1|0: freezes or thaws a cgroup (version 2's cgroup.freeze, else version 1's
# freezer.state) and waits until the kernel reports it done. A freeze can take longer: a process
# in a wait the kernel does not interrupt (a linker held back while the disk writes its pages)
# freezes only when that wait ends. The cgroup stays freezing meanwhile, so such a process stops
# the moment it could run again, and the build is paused: after 5 s the freeze is taken as done,
# and the processes still on their way are named.
cgroup_freeze() {
  local dir="$1" on="$2" want=THAWED tries line
  [ "$on" = 0 ] || want=FROZEN
  for ((tries = 0; tries < 500; tries++)); do
    if [ -f "$dir/cgroup.freeze" ]; then
      [ "$tries" -gt 0 ] || echo "$on" >"$dir/cgroup.freeze"
      while read -r line; do [ "$line" != "frozen $on" ] || return 0; done <"$dir/cgroup.events"
    else
      [ "$tries" -gt 0 ] || echo "$want" >"$dir/freezer.state"
      read -r line <"$dir/freezer.state"
      [ "$line" != "$want" ] || return 0
    fi
    sleep 0.01
  done
  if [ "$on" = 1 ]; then
    echo "proctree: $dir is still freezing after 5 s; these stop as soon as their wait in the kernel ends: $(cgroup_unfrozen "$dir")" >&2
    return 0
  fi
  echo "proctree: $dir is not $want" >&2
  return 1
}

# cgroup_unfrozen DIR: "PID STATE WAIT COMMAND" of each process of DIR not yet frozen.
cgroup_unfrozen() {
  local pid wait comm
  local -a members
  mapfile -t members <"$1/cgroup.procs"
  for pid in "${members[@]}"; do
    { read -r wait <"/proc/$pid/wchan" && read -r comm <"/proc/$pid/comm"; } 2>/dev/null || continue
    [ "$wait" != __refrigerator ] && [ "$wait" != do_freezer_trap ] || continue
    proc_stat "$pid" || continue
    printf '%s %s %s %s; ' "$pid" "${stat_fields[0]}" "$wait" "${comm//[^[:alnum:]._+-]/?}"
  done
}

# cgroup_frozen DIR: whether a cgroup is frozen or on its way to it.
cgroup_frozen() {
  local line
  if [ -f "$1/cgroup.freeze" ]; then
    { read -r line <"$1/cgroup.freeze"; } 2>/dev/null && [ "$line" = 1 ]
  else
    { read -r line <"$1/freezer.state"; } 2>/dev/null && [ "$line" != THAWED ]
  fi
}

# cgroup_kill DIR: kills every member of a cgroup until none is left (thawed, where it was frozen,
# so that they die: a frozen process of version 1's freezer takes no signal).
cgroup_kill() {
  local dir="$1" pid tries
  local -a members
  for ((tries = 0; tries < 200; tries++)); do
    { mapfile -t members <"$dir/cgroup.procs"; } 2>/dev/null || return 0
    [ "${#members[@]}" -gt 0 ] || return 0
    for pid in "${members[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
    [ "$tries" -gt 0 ] || cgroup_freeze "$dir" 0 || true
    sleep 0.02
  done
  echo "proctree: $dir still holds ${members[*]}" >&2
  return 1
}

# An idle build's record: "WATCHER SESSION START CGROUP" (CGROUP "-" where none was made). The
# record holds only while WATCHER is the process that started then (a number can be reused).
# idle_pause / idle_resume / idle_kill RECORD
idle_record_live() {
  read -r rec_pid rec_sid rec_start rec_cgroup <<<"$1"
  proc_stat "$rec_pid" && [ "${stat_fields[19]}" = "$rec_start" ] && [ "${stat_fields[3]}" = "$rec_sid" ]
}
# A pause outlives neither the process that made it nor the build's watcher: beside it runs a
# guard (scripts/pause-guard.sh, in a session of its own) until the tree runs again.
idle_pause() {
  idle_record_live "$1" || return 0
  local holder="$BASHPID" pid status=0
  local -a stopped=()
  if [ "$rec_cgroup" != - ]; then
    cgroup_freeze "$rec_cgroup" 1 || status=$?
  else
    tree_stop "$rec_pid" "$rec_sid"
    for pid in "${tree_stopped[@]}"; do ! proc_stat "$pid" || stopped+=("$pid:${stat_fields[19]}"); done
  fi
  proc_stat "$holder" || return 1
  setsid bash "$(dirname "${BASH_SOURCE[0]}")/pause-guard.sh" "$holder:${stat_fields[19]}" "$1" "${stopped[@]}" \
    </dev/null >/dev/null &
  return "$status"
}
idle_resume() {
  idle_record_live "$1" || return 0
  if [ "$rec_cgroup" != - ]; then cgroup_freeze "$rec_cgroup" 0; else tree_continue "$rec_pid" "$rec_sid"; fi
}
# Kills every process of the tree: a cgroup's members until none is left (thawed, where it was
# frozen, so that they die); else the whole tree stopped first, so that no process of it is left
# without its parent link, then killed.
idle_kill() {
  idle_record_live "$1" || return 0
  local pid
  if [ "$rec_cgroup" != - ]; then
    cgroup_kill "$rec_cgroup"
    return
  fi
  tree_stop "$rec_pid" "$rec_sid"
  for pid in "${tree_stopped[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
}
