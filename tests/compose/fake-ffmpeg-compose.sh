#!/bin/bash
# Stand-in for ffmpeg in the compose tests (chosen through ORVANTA_FFMPEG). It runs the real
# program except that, by environment:
#   FAKE_ADD_ENCODERS, FAKE_DROP_ENCODERS, FAKE_DROP_FILTERS  (names separated by spaces) change
#       what "-encoders" and "-filters" list;
#   FAKE_FAIL_CODEC (names) makes every run with "-c:v NAME" fail;
#   FAKE_SLOW_SEGMENTS=1 makes segment runs (those with "-frames:v") hang until killed;
#   FAKE_WAIT_FOR (a path) makes segment runs wait until something is there (at most a minute);
#   FAKE_HANG_OUTPUT (a file name) makes the run writing it report one frame and then hang until
#       killed (its pid goes to $FAKE_FFMPEG_LOG); FAKE_FAIL_OUTPUT makes the run writing it fail.
# Every call is appended to $FAKE_FFMPEG_LOG when set.
real=$(command -v ffmpeg)
all=" $* "
[ -n "$FAKE_FFMPEG_LOG" ] && printf '%s\n' "$*" >>"$FAKE_FFMPEG_LOG"

# Drops the lines whose second column is one of the names in $1.
drop() {
    awk -v names=" $1 " 'index(names, " " $2 " ") == 0'
}

if [ "$all" = " -hide_banner -encoders " ]; then
    "$real" "$@" | drop "$FAKE_DROP_ENCODERS"
    status=${PIPESTATUS[0]}
    for e in $FAKE_ADD_ENCODERS; do
        printf ' V....D %-20s %s (fake)\n' "$e" "$e"
    done
    exit "$status"
fi
if [ "$all" = " -hide_banner -filters " ]; then
    "$real" "$@" | drop "$FAKE_DROP_FILTERS"
    exit "${PIPESTATUS[0]}"
fi
for codec in $FAKE_FAIL_CODEC; do
    if [[ "$all" == *" -c:v $codec "* ]]; then
        echo "[$codec @ 0x55d0c0ffee00] failing on purpose" >&2
        echo "Error initializing output stream 0:0 -- Error while opening encoder" >&2
        exit 1
    fi
done
if [ -n "$FAKE_HANG_OUTPUT" ] && [[ "$all" == *" $FAKE_HANG_OUTPUT "* ]]; then
    [ -n "$FAKE_FFMPEG_LOG" ] && echo "pid $$" >>"$FAKE_FFMPEG_LOG"
    printf 'frame=1\nprogress=continue\n'
    exec sleep 60
fi
if [ -n "$FAKE_FAIL_OUTPUT" ] && [[ "$all" == *" $FAKE_FAIL_OUTPUT "* ]]; then
    echo "writing $FAKE_FAIL_OUTPUT failed on purpose" >&2
    exit 1
fi
if [ -n "$FAKE_SLOW_SEGMENTS" ] && [[ "$all" == *" -frames:v "* ]]; then
    exec sleep 60
fi
if [ -n "$FAKE_WAIT_FOR" ] && [[ "$all" == *" -frames:v "* ]]; then
    for _ in $(seq 1200); do
        [ -e "$FAKE_WAIT_FOR" ] && break
        sleep 0.05
    done
fi
exec "$real" "$@"
