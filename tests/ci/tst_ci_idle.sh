#!/usr/bin/env bash
# The idle builds beside a test run (scripts/idle.sh): a pause stops every process of a build,
# the processes Ninja puts in groups of their own too; nothing of a build outlives its end or the
# run that started it, even a run killed outright; and its record goes with it. Both ways of
# holding the tree: a cgroup of its own (where this machine gives one) and its parent links.
source "$(dirname "$0")/lib.sh"
source "$repo/scripts/proctree.sh"

# state PID: the process's state letter, "gone" once it has ended.
state() { if proc_stat "$1" && [ "${stat_fields[0]}" != Z ]; then echo "${stat_fields[0]}"; else echo gone; fi; }
# all_in PIDFILE STATES: whether every process of the file is in one of STATES (e.g. "TD").
all_in() { local pid; for pid in $(cat "$1"); do [[ "$2" == *"$(state "$pid")"* ]] || return 1; done; }
all_gone() { local pid; for pid in $(cat "$1"); do [ "$(state "$pid")" = gone ] || return 1; done; }
# within SECONDS COMMAND...: whether COMMAND holds within SECONDS, tried every 50 ms.
within() {
  local deadline=$(( $(date +%s%N) + $1 * 1000000000 ))
  shift
  until "$@"; do [ "$(date +%s%N)" -lt "$deadline" ] || return 1; sleep 0.05; done
}

for way in cgroup links; do
  for ending in killed-run ended; do
    dir="$work/$way-$ending"
    mkdir -p "$dir/records"
    no_cgroup=""
    [ "$way" = cgroup ] || no_cgroup=1
    mode=run
    [ "$ending" = killed-run ] || mode=end
    # The run: the idle build in a group of its own beside it, as ./test.sh starts it.
    ORVANTA_IDLE_GROUPS="$dir/records" ORVANTA_IDLE_NO_CGROUP="$no_cgroup" setsid -w bash -c \
      'set -m; "$1/scripts/idle.sh" "$1/tests/ci/fake-build.sh" "$2" "$3/pids" & echo "$!" >"$3/watcher"; wait' \
      _ "$repo" "$mode" "$dir" &
    run=$!
    check "$way $ending: the build started" within 120 test -s "$dir/pids"
    echo "$(cat "$dir/watcher")" >>"$dir/pids"
    if [ "$ending" = killed-run ]; then
      record="$(cat "$dir/records"/*)"
      echo "QDEBUG : tst_ci_idle::$way record \"$record\" (its last field: the cgroup, - for none)"
      idle_pause "$record"
      head -n 4 "$dir/pids" >"$dir/build-pids"
      check "$way: paused, every process" all_in "$dir/build-pids" TD
      idle_resume "$record"
      check "$way: resumed, every process" all_in "$dir/build-pids" SR
      # The run is killed outright, all its group at once.
      kill -KILL -- "-$run"
    fi
    time_bound "$way $ending: nothing left after 3 s" within 3 all_gone "$dir/pids"
    check "$way $ending: nothing left" within 60 all_gone "$dir/pids"
    check "$way $ending: its record removed" within 60 test -z "$(ls "$dir/records")"
    wait "$run" 2>/dev/null
  done
done

# The watcher killed outright during a pause: nothing of its build stays frozen or stopped, with
# no one left to let it go; the guard of the pause ends the build, as the watcher would have.
for way in cgroup links; do
  dir="$work/$way-watcher-killed"
  mkdir -p "$dir/records"
  no_cgroup=""
  [ "$way" = cgroup ] || no_cgroup=1
  ORVANTA_IDLE_GROUPS="$dir/records" ORVANTA_IDLE_NO_CGROUP="$no_cgroup" setsid -w bash -c \
    'set -m; "$1/scripts/idle.sh" "$1/tests/ci/fake-build.sh" run "$2/pids" & echo "$!" >"$2/watcher"; wait' \
    _ "$repo" "$dir" &
  run=$!
  check "$way watcher killed: the build started" within 120 test -s "$dir/pids"
  record="$(cat "$dir/records"/*)"
  read -r _ _ _ cgroup <<<"$record"
  idle_pause "$record"
  check "$way watcher killed: paused, every process" all_in "$dir/pids" TD
  kill -KILL "$(cat "$dir/watcher")"
  time_bound "$way watcher killed: nothing left after 3 s" within 3 all_gone "$dir/pids"
  check "$way watcher killed: nothing left" within 60 all_gone "$dir/pids"
  [ "$cgroup" = - ] || check "$way watcher killed: its cgroup removed" within 60 test ! -d "$cgroup"
  # What a failure left frozen goes, so that it holds no output of this test open.
  if [ "$cgroup" != - ] && [ -d "$cgroup" ]; then cgroup_kill "$cgroup"; rmdir "$cgroup"; fi
  kill -KILL -- "-$run" 2>/dev/null
  wait "$run" 2>/dev/null
done

# A timed test judged again alone: meanwhile every process of the idle build stands still, and
# runs on afterwards. The run is the real one (scripts/run-tests.sh) beside a real idle build.
dir="$work/rerun"
mkdir -p "$dir/records"
fake_project "$dir/p" "t timed bound-once-paused"
ORVANTA_IDLE_GROUPS="$dir/records" FAKE_IDLE_PIDS="$dir/pids" setsid -w bash -c '
  set -m
  "$1/scripts/idle.sh" "$1/tests/ci/fake-build.sh" run "$2/pids" &
  build=$!
  until [ -s "$2/pids" ]; do sleep 0.05; done
  "$1/scripts/run-tests.sh" "$2/p/build" >"$2/run.log" 2>&1
  echo "$?" >"$2/status"
  cp "$2/pids" "$2/pids-after"
  all=SR
  for pid in $(cat "$2/pids"); do line="$(cat "/proc/$pid/stat")"; state="${line##*) }"; all+=" ${state%% *}"; done
  echo "$all" >"$2/states-after"
  kill -TERM -- "-$build"
  wait' _ "$repo" "$dir"
check "paused rerun: the run passed" test "$(cat "$dir/status")" = 0
check "paused rerun: named as passed on its second run" contains "passed only on its second run, alone: t" "$dir/run.log"
check "paused rerun: running again after it" test -z "$(read -r _ states <"$dir/states-after"; tr -d 'SR ' <<<"$states")"
check "paused rerun: nothing left" within 60 all_gone "$dir/pids"
[ "$(cat "$dir/status")" = 0 ] || sed 's/^/    | /' "$dir/run.log"
totals
