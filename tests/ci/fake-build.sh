#!/usr/bin/env bash
# A fake build for tests/ci/tst_ci_idle.sh: like Ninja, it starts each "compile" in a process
# group of its own, and one compile starts a helper of its own. Writes every pid it started to
# PID_FILE, one a line, the last one once all are written. MODE "run" keeps them running; "end"
# ends the build at once and leaves them behind.
#   fake-build.sh MODE PID_FILE
set -m
for _ in 1 2; do sleep 1000 & echo "$!" >>"$2.part"; done
bash -c 'sleep 1000 & echo "$!"; wait' >>"$2.part" &
echo "$!" >>"$2.part"
until [ "$(wc -l <"$2.part")" = 4 ]; do sleep 0.05; done
mv "$2.part" "$2"
# Like Ninja, it waits on its compiles whatever happens to them meanwhile: bash's `wait` under job
# control gives up when a job stops (a pause that reaches a compile before its build), so it
# waits again while any job is left.
[ "$1" = end ] || while [ -n "$(jobs -p)" ]; do wait; done
