#!/bin/bash
# walk.sh: walks the real program (build/bin/Orvanta) as a new user would and prints, for each
# step, the worst time its window stood still: holdprobe's _NET_WM_PING round trips less the GUI
# thread's wait for a CPU. Each screen size gets its own Xvfb, openbox, session bus with the
# accessibility bus, PulseAudio and private HOME whose library holds 300 works and one real video.
#
# Usage (from the repository's root, after scripts/build.sh --target Orvanta; here on two cores):
#   taskset -c 6,7 tools/holdprobe/walk.sh [WIDTHxHEIGHT ...]
# Sizes default to 3840x2160 and 1920x1080. KEEP=1 keeps the work folder (logs, pings, marks and
# a picture of the screen after each step).
# Targets: a step 300 ms, a play 200 ms, a 首页 round 100 ms; a step over its target is flagged.
# TUTORIAL=big adds, newest, a tutorial video whose "tutorial.json" is some 30 MiB, opens it in 审片,
# waits for its steps, marks step 1 for a retake by a click and step 2 by the button's accessible
# action, and checks that both marks were stored.
# KEYRING=silent walks instead with a Secret Service that never answers (the keyring daemon,
# stopped once it owns its name), cloud subtitles chosen and live subtitles on: how soon the
# window is mapped (target 10 s), then 设置, 亮色 → 深色, 首页, and the start / stop hotkey twice.
# KEYRING=stopped starts with the keyring answering and cloud subtitles chosen, stops it once the
# window is up, and opens 语音识别设置 from the status strip's "ASR …" label (target 1 s).
# EXPORT=1 opens the real video's detail page, exports it through 导出成片 and waits for 成片已导出:
# the step "the export runs and ends" holds the runs, the file read back and put in place, and the
# work folder's removal.
# BACKTRACE=MS (with KEEP=1) writes the GUI thread's backtrace during each hold longer than MS to
# <size>/backtraces; gdb stops the program meanwhile, so those holds' figures are too large, and
# it takes some 0.5 s to start, so it catches only holds longer than that. PERF=CPUS (the CPUs the
# walk runs on, e.g. 6,7; KEEP=1 keeps perf.data) samples those CPUs with perf instead and prints,
# for each step over its target, which threads had them and in what (perfsteps.py).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
program=$repo/build/bin/Orvanta
[ -x "$program" ] || { echo "walk.sh: build Orvanta first" >&2; exit 1; }
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(3840x2160 1920x1080)

work=$(mktemp -d /tmp/holdprobe.XXXXXX)
pids=()
stop_all() { # newest first; a stopped one (the silent keyring) is let go on to take its signal
    local i pid
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        pid=${pids[i]}
        kill "$pid" 2>/dev/null || continue
        kill -CONT "$pid" 2>/dev/null || true
        timeout 10 tail --pid="$pid" -f /dev/null || kill -9 "$pid" 2>/dev/null || true
    done
    pids=()
}
finish() {
    stop_all
    if [ "${KEEP:-}" = 1 ]; then echo "walk.sh: kept $work"; else rm -rf "$work"; fi
}
trap finish EXIT

wait_for() { # wait_for SECONDS COMMAND...: until the command succeeds
    local deadline=$((SECONDS + $1))
    shift
    until "$@" >/dev/null 2>&1; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.2
    done
}

gcc -O2 -Wall -o "$work/holdprobe" "$here/holdprobe.c" -lX11
video=$work/lesson.mp4
ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=30 -f lavfi \
    -i sine=frequency=440:sample_rate=48000:duration=30 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 30 \
    -c:a aac -shortest "$video"
ffmpeg -v error -i "$video" -frames:v 1 -vf scale=960:540 "$work/thumb.jpg"

# Seeds the library: 300 works whose videos are gone (cards with thumbnails) and, newest, the video.
seed() {
    local db=$1 thumbs=$2 i
    mkdir -p "$thumbs"
    for i in $(seq 0 299); do cp "$work/thumb.jpg" "$thumbs/thumb-$i.jpg"; done
    cp "$work/thumb.jpg" "$thumbs/lesson.jpg"
    sqlite3 "$db" <<SQL
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 299)
INSERT INTO recordings (file_path, file_name, file_size, duration_ms, thumbnail_path, capture_mode, audio_source,
    video_encoder, container, title, created_at)
SELECT '$thumbs/Orvanta_' || i || '.mp4', 'Orvanta_' || i || '.mp4', (20 + i) * 1048576, 60000 + 1000 * i,
    '$thumbs/thumb-' || i || '.jpg', 'fullscreen', 'none', 'openh264', 'mp4', '录制 ' || i || ' · 周会与产品评审',
    datetime('now', '-' || (i + 1) || ' hours')
FROM n;
INSERT INTO recordings (file_path, file_name, file_size, duration_ms, thumbnail_path, capture_mode, audio_source,
    video_encoder, container, title)
VALUES ('$video', 'lesson.mp4', $(stat -c %s "$video"), 30000, '$thumbs/lesson.jpg', 'fullscreen', 'system',
    'openh264', 'mp4', '产品演示');
COMMIT;
SQL
}

# The newest work: a tutorial video of three steps whose tutorial.json carries 30 MiB of padding.
seed_big_tutorial() {
    local db=$1 thumbs=$2 dir=$HOME/Videos/Orvanta-Dev/tutorials/tut_walk_big
    mkdir -p "$dir/build" "$dir/assets" "$dir/voice" "$dir/takes"
    cp "$video" "$dir/build/大教程.mp4"
    /usr/bin/python3 - "$dir" <<'PY'
import json, sys
steps = [{"id": "s%d" % i, "title": "第 %d 步" % i, "narration": "这是第 %d 步的口播。" % i, "status": "recorded"}
         for i in (1, 2, 3)]
tutorial = {"schema_version": 1, "id": "tut_walk_big", "title": "大教程", "steps": steps,
            "created_at": "2026-12-17T08:00:00.000+00:00", "padding": "x" * (30 << 20)}
with open(sys.argv[1] + "/tutorial.json", "w", encoding="utf-8") as out:
    json.dump(tutorial, out, ensure_ascii=False)
PY
    sqlite3 "$db" <<SQL
INSERT INTO recordings (file_path, file_name, file_size, duration_ms, thumbnail_path, capture_mode, audio_source,
    video_encoder, container, title, created_at)
VALUES ('$dir/build/大教程.mp4', '大教程.mp4', $(stat -c %s "$video"), 30000, '$thumbs/lesson.jpg', 'tutorial',
    'system', 'openh264', 'mp4', '大教程', datetime('now', '+1 minute'));
INSERT INTO chapters (recording_id, start_ms, end_ms, title, provider)
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2)
SELECT (SELECT id FROM recordings WHERE capture_mode = 'tutorial'), i * 10000, (i + 1) * 10000,
    '第 ' || (i + 1) || ' 步', 'compose'
FROM n;
SQL
}

# Says whether steps 1 (clicked) and 2 (pressed through AT-SPI) of the big tutorial were stored as
# marked for a retake.
check_big_tutorial_mark() {
    /usr/bin/python3 - "$HOME/Videos/Orvanta-Dev/tutorials/tut_walk_big" <<'PY'
import json, sys
steps = json.load(open(sys.argv[1] + "/tutorial.json", encoding="utf-8"))["steps"]
for i in (0, 1):
    status = steps[i]["status"]
    print("walk.sh: 大教程 step %d is %s after 标记重录%s" % (i + 1, status, "" if status == "needs_retake" else " (NOT STORED)"))
PY
}

# A Secret Service that owns its name and never answers: the keyring daemon the bus starts on
# demand (the first start has asked it already), stopped.
silent_keyring() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.StartServiceByName string:org.freedesktop.secrets uint32:0 >/dev/null
    local keyring
    keyring=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets | awk '/uint32/ { print $2 }')
    [ -n "$keyring" ] || { echo "walk.sh: no Secret Service on the bus" >&2; return 1; }
    pids+=($keyring)
    kill -STOP "$keyring"
}

# Cloud subtitles (which need the keyring's credentials) and live subtitles on.
choose_cloud_subtitles() {
    /usr/bin/python3 - "$1" <<'PY'
import configparser, sys
config = configparser.ConfigParser(interpolation=None, strict=False)
config.optionxform = str
config.read(sys.argv[1], encoding="utf-8")
for section in ("asr", "recording"):
    if not config.has_section(section):
        config.add_section(section)
config["asr"]["provider"] = "aliyun"
config["recording"]["ai\\realtimeSubtitles"] = "true"
with open(sys.argv[1], "w", encoding="utf-8") as out:
    config.write(out, space_around_delimiters=False)
PY
}

# Prints the worst hold of each step, with its round trip and the GUI thread's CPU time in it:
# marks are "<begin> <end> <name>", pings "<sent> <rtt> <wait> <hold> <busy>".
summarise() {
    awk -v size="$1" '
        FNR == NR { sent[NR] = $1; rtt[NR] = $2; hold[NR] = $4; busy[NR] = $5; n = NR; next }
        {
            name = $3; for (i = 4; i <= NF; i++) name = name " " $i
            worst = -1; worstRtt = 0; worstBusy = 0
            for (i = 1; i <= n; i++)
                if (sent[i] >= $1 && sent[i] <= $2 && hold[i] > worst) {
                    worst = hold[i]; worstRtt = rtt[i]; worstBusy = busy[i]
                }
            target = name ~ /^round .*首页$/ ? 100 : name ~ / play( |$)/ ? 200 : name ~ /^ASR label/ ? 1000 : 300
            printf "%-10s %7.0f ms %7.0f ms %7.0f ms %6d ms %-5s %s\n", size, worst, worstRtt, worstBusy, target,
                (worst > target ? "OVER" : ""), name
        }' "$2" "$3"
}

walk_size() {
    local size=$1 dir=$work/$1
    local width=${size%x*} height=${size#*x}
    mkdir -p "$dir/home" "$dir/run"
    chmod 700 "$dir/run"
    export HOME=$dir/home XDG_RUNTIME_DIR=$dir/run XDG_DATA_HOME=$dir/home/.local/share
    export XDG_CONFIG_HOME=$dir/home/.config XDG_CACHE_HOME=$dir/home/.cache

    local display=90
    while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
    export DISPLAY=:$display
    Xvfb "$DISPLAY" -screen 0 "${size}x24" -nolisten tcp >"$dir/xvfb.log" 2>&1 &
    pids+=($!)
    wait_for 30 xdpyinfo

    dbus-daemon --session --nofork --address="unix:path=$dir/run/bus" >"$dir/dbus.log" 2>&1 &
    pids+=($!)
    export DBUS_SESSION_BUS_ADDRESS=unix:path=$dir/run/bus
    wait_for 30 test -S "$dir/run/bus"
    /usr/libexec/at-spi-bus-launcher --launch-immediately >"$dir/atspi.log" 2>&1 &
    pids+=($!)
    openbox >"$dir/openbox.log" 2>&1 &
    pids+=($!)

    # The microphone is the sink's monitor with a tone played into it: like a sound card, it hands
    # over its sound in the 10 ms blocks the program asks for. PulseAudio's sine source hands it
    # over in blocks of up to two seconds, and a recording's stop waits for the last one.
    mkdir -p "$dir/pulse"
    cat >"$dir/pulse/modules.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/run/pulse-native
load-module module-null-sink sink_name=holdprobe_sink rate=48000 channels=2
load-module module-sine sink=holdprobe_sink frequency=440
set-default-sink holdprobe_sink
set-default-source holdprobe_sink.monitor
PA
    PULSE_RUNTIME_PATH=$dir/run PULSE_STATE_PATH=$dir/pulse pulseaudio -n --daemonize=no --system=false \
        --exit-idle-time=-1 --use-pid-file=false --realtime=false --high-priority=false --log-target=stderr \
        --log-level=error -F "$dir/pulse/modules.pa" >"$dir/pulse.log" 2>&1 &
    pids+=($!)
    export PULSE_SERVER=unix:$dir/run/pulse-native
    wait_for 30 pactl info

    export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
    # A first start makes the data folder and the library; the works go in while it is closed.
    local data=$XDG_DATA_HOME/NorvQt/Orvanta-Dev
    "$program" >"$dir/first-start.log" 2>&1 &
    local first=$!
    wait_for 60 sqlite3 "$data/orvanta.db" "SELECT count(*) FROM recordings"
    wait_for 60 xdotool search --onlyvisible --pid "$first"
    kill "$first"
    timeout 20 tail --pid="$first" -f /dev/null || kill -9 "$first"
    seed "$data/orvanta.db" "$dir/library"
    local scenario=10 label=$size
    if [ "${KEYRING:-}" = silent ]; then
        scenario=keyring label="$size keyring"
        silent_keyring "$dir"
        choose_cloud_subtitles "$data/config.ini"
    elif [ "${KEYRING:-}" = stopped ]; then
        scenario=stopped label="$size stopped"
        choose_cloud_subtitles "$data/config.ini"
    elif [ "${EXPORT:-}" = 1 ]; then
        scenario=export label="$size export"
    elif [ "${TUTORIAL:-}" = big ]; then
        scenario=tutorial label="$size tutorial"
        seed_big_tutorial "$data/orvanta.db" "$dir/library"
    fi

    local started
    started=$(date +%s.%N)
    "$program" >"$dir/orvanta.log" 2>&1 &
    local pid=$!
    pids+=($pid)
    wait_for 60 xdotool search --onlyvisible --pid "$pid" --name .
    awk -v size="$label" -v from="$started" -v to="$(date +%s.%N)" 'BEGIN {
        printf "%-10s %7.0f ms %10s %10s %6d ms %-5s %s\n", size, (to - from) * 1000, "", "", 10000,
            (to - from > 10 ? "OVER" : ""), "start → window mapped" }' | tee -a "$work/table"
    local window
    window=$(xdotool search --onlyvisible --pid "$pid" --name . | tail -n 1)
    xdotool windowmove "$window" 0 0 windowsize "$window" "$width" "$height"
    sleep 3
    [ "$scenario" != stopped ] || silent_keyring
    local trace=()
    [ -z "${BACKTRACE:-}" ] || trace=(-b "$BACKTRACE")
    "$work/holdprobe" "${trace[@]}" "$window" "$pid" 20 >"$dir/pings" 2>"$dir/backtraces" &
    local probe=$!
    if [ "${KEEP:-}" = 1 ]; then mkdir -p "$dir/shots"; export HOLDPROBE_SHOTS=$dir/shots; fi
    local perf=
    if [ -n "${PERF:-}" ]; then
        perf record -q -k CLOCK_REALTIME -F 100 --call-graph dwarf,8192 -C "$PERF" -o "$dir/perf.data" \
            >"$dir/perf.log" 2>&1 &
        perf=$!
    fi
    /usr/bin/python3 "$here/walk.py" "$pid" "$dir/marks" "$scenario" >"$dir/walk.log" 2>&1 || {
        echo "walk.sh: the walk on $size failed:" >&2
        cat "$dir/walk.log" >&2
    }
    kill -INT "$probe"
    wait "$probe" || true
    summarise "$label" "$dir/pings" "$dir/marks" | tee -a "$work/table"
    [ "$scenario" != tutorial ] || check_big_tutorial_mark | tee -a "$work/table"
    if [ "$scenario" = keyring ] || [ "$scenario" = stopped ]; then
        echo "$label: the program's log on the keyring and the recording:"
        grep -E "密钥环|开录|凭据" "$data/logs/app.log" | cut -c1-200 | sed 's/^/    /' || true
    fi
    if [ -n "$perf" ]; then
        kill -INT "$perf"
        wait "$perf" || true
        perf script -i "$dir/perf.data" -F comm,tid,time,ip,sym,dso 2>/dev/null \
            | /usr/bin/python3 "$here/perfsteps.py" "$label" "$pid" "$dir/marks" "$work/table" >"$dir/perfsteps"
        cat "$dir/perfsteps"
    fi
    stop_all
}

# The last line is read whole before main runs, so that editing the script during a walk does
# not change what runs after it.
main() {
    printf "%-10s %10s %10s %10s %9s %-5s %s\n" size hold "round trip" busy target "" step
    for size in "${sizes[@]}"; do
        walk_size "$size"
    done
}
main; exit
