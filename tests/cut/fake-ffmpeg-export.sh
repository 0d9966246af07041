#!/bin/bash
# Stand-in for ffmpeg in the export tests: it runs the real program except where a mode says
# otherwise. What the probe sees comes from this file's name after "fake-ffmpeg-" (tests copy the
# script, e.g. to ".../fake-ffmpeg-nvenc"), since probes are cached per executable; how the export
# runs behave comes from $FAKE_FFMPEG_MODE. Every call is appended to $FAKE_FFMPEG_LOG when set.
probe_mode=${0##*/fake-ffmpeg-}
real=$(command -v ffmpeg)
all=" $* "
[ -n "$FAKE_FFMPEG_LOG" ] && printf '%s\n' "$*" >>"$FAKE_FFMPEG_LOG"

test_encode=false
[[ "$all" == *" color=c=black:s=320x240:r=30:d=1 "* ]] && test_encode=true

case "$probe_mode" in
nvenc)
    # NVENC passes its test encode; the export itself then cannot open it (no GPU here).
    $test_encode && [[ "$all" == *" -c:v h264_nvenc "* || "$all" == *" -c:v hevc_nvenc "* ]] && exit 0
    ;;
mf)
    # A Media Foundation H.264 encoder that passes its test encodes; exports run it as libx264.
    if [ "$all" = " -hide_banner -encoders " ]; then
        "$real" "$@" || exit
        echo " V....D h264_mf              H264 via MediaFoundation (fake)"
        exit 0
    fi
    $test_encode && [[ "$all" == *" -c:v h264_mf "* ]] && exit 0
    # Like a hardware encoder, it serves two sessions at once and refuses a third.
    slot=
    if [ "$FAKE_FFMPEG_MODE" = two-sessions ] && [[ "$all" == *" -c:v h264_mf "* ]]; then
        for s in 1 2; do
            mkdir "$FAKE_FFMPEG_SESSIONS/slot$s" 2>/dev/null && slot="$FAKE_FFMPEG_SESSIONS/slot$s" && break
        done
        if [ -z "$slot" ]; then
            echo "[h264_mf @ 0x55d0c0ffee00] no free encoder session" >&2
            echo "Error while opening encoder for output stream #0:0" >&2
            exit 1
        fi
    fi
    args=()
    skip=0
    for a in "$@"; do
        if [ $skip -gt 0 ]; then
            skip=$((skip - 1))
            continue
        fi
        case "$a" in
        h264_mf) args+=(libx264) ;;
        -hw_encoding) skip=1 ;;
        *) args+=("$a") ;;
        esac
    done
    [ -z "$slot" ] && exec "$real" "${args[@]}"
    "$real" "${args[@]}"
    rc=$?
    sleep 0.3 # the session closes a moment after the run, as a driver's does
    rmdir "$slot"
    exit $rc
    ;;
esac

case "$FAKE_FFMPEG_MODE" in
x264-broken)
    if ! $test_encode && [[ "$all" == *" -c:v libx264 "* ]]; then
        echo "[libx264 @ 0x55d0c0ffee00] broken on purpose" >&2
        echo "Error while opening encoder for output stream #0:0" >&2
        exit 1
    fi
    ;;
slow)
    # Segment runs never end by themselves.
    [[ "$all" == *" -ss "* ]] && exec sleep 60
    ;;
second-fails)
    # The first segment opens its encoder and then never ends by itself; the second fails at once.
    if [[ "$all" == *" seg_0000."* ]]; then
        [ -n "$FAKE_FFMPEG_LOG" ] && echo "pid $$" >>"$FAKE_FFMPEG_LOG"
        printf 'out_time_us=0\nprogress=continue\n'
        exec sleep 60
    fi
    if [[ "$all" == *" seg_0001."* ]]; then
        # Fails only once the first one runs, whichever of the two started first.
        for _ in $(seq 600); do
            grep -q '^pid ' "$FAKE_FFMPEG_LOG" 2>/dev/null && break
            sleep 0.05
        done
        echo "second segment failed on purpose" >&2
        exit 1
    fi
    ;;
timed)
    # Real runs, with the start and end of each segment and join in $FAKE_FFMPEG_TIMES.
    if [[ "$all" == *" seg_0"* || "$all" == *" -f concat "* ]]; then
        kind=segment
        [[ "$all" == *" -f concat "* ]] && kind=join
        start=$(date +%s%N)
        "$real" "$@"
        rc=$?
        echo "$kind $start $(date +%s%N)" >>"$FAKE_FFMPEG_TIMES"
        exit $rc
    fi
    ;;
drop-frame)
    # Each piece is written whole and tells of every frame, then loses its fourth picture.
    if [[ "$all" == *" seg_0"* ]]; then
        "$real" "$@" || exit
        piece=${!#}
        "$real" -v error -y -i "$piece" -map 0 -vf 'select=not(eq(n\,3))' -c:v libx264 -c:a copy \
            -f matroska "$piece.dropped" || exit
        exec mv "$piece.dropped" "$piece"
    fi
    ;;
sound-error)
    # The first piece's sound decoder stumbles, as on a frame cut in two by a seek.
    if [[ "$all" == *" seg_0000."* ]]; then
        echo "[mp2 @ 0x55d0c0ffee00] Header missing" >&2
        echo "Error while decoding stream #0:1: Invalid data found when processing input" >&2
        exit 1
    fi
    ;;
late-pictures)
    # Each piece is written whole, then shows every picture one frame later: count and spacing
    # stay right.
    if [[ "$all" == *" seg_0"* ]]; then
        "$real" "$@" || exit
        piece=${!#}
        "$real" -v error -y -i "$piece" -map 0 -vf 'setpts=PTS+1/30/TB' -c:v libx264 -c:a copy \
            -f matroska "$piece.late" || exit
        exec mv "$piece.late" "$piece"
    fi
    ;;
join-hides-first)
    # The joined file is written, then its edit list starts a little after its first picture,
    # which a player then never shows.
    if [[ "$all" == *" -f concat "* ]]; then
        "$real" "$@" || exit
        part=${!#}
        "$real" -v error -y -ss 0.010 -i "$part" -map 0 -c copy -f mp4 "$part.hidden" || exit
        exec mv "$part.hidden" "$part"
    fi
    ;;
concat-fails)
    if [[ "$all" == *" -f concat "* ]]; then
        "$real" "$@"
        echo "concat failed on purpose" >&2
        exit 1
    fi
    ;;
esac
exec "$real" "$@"
