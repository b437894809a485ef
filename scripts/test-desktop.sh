#!/usr/bin/env bash
# Runs one command inside a private test desktop:
#   - an X server (Xvfb) with a window manager: openbox, or mutter when
#     PARLARO_TEST_WM=mutter,
#   - a private PulseAudio with a null sink "speaker" (default output, record
#     "speaker.monitor" to hear what was played) and a microphone "mic"
#     (default input) fed by whatever is played into the sink "micfeed".
# Everything it starts is stopped by PID afterwards; the command's exit status
# is returned. Usage: scripts/test-desktop.sh [--no-sound] COMMAND [ARGS...]
set -euo pipefail

with_sound=1
if [ "${1:-}" = "--no-sound" ]; then
    with_sound=0
    shift
fi
[ $# -gt 0 ] || { echo "usage: $0 [--no-sound] COMMAND [ARGS...]" >&2; exit 2; }

scratch=$(mktemp -d /tmp/parlaro-desktop.XXXXXX)
pids=()
cleanup() {
    local pid
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        pid=${pids[i]}
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        timeout 5 tail --pid="$pid" -f /dev/null 2>/dev/null || kill -9 "$pid" 2>/dev/null || true
    done
    rm -rf "$scratch"
}
trap cleanup EXIT

# X server: -displayfd tells us the display number once it is ready.
exec 3>"$scratch/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do
    [ -s "$scratch/display" ] && break
    sleep 0.05
done
[ -s "$scratch/display" ] || { echo "Xvfb did not start" >&2; cat "$scratch/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$scratch/display")"
export NO_AT_BRIDGE=1

# Window manager: PARLARO_TEST_WM=openbox (the default) or mutter, GNOME's,
# in its X11 mode with a session bus of its own (no one else joins it).
export PARLARO_TEST_WM="${PARLARO_TEST_WM:-openbox}"
case "$PARLARO_TEST_WM" in
    openbox)
        openbox >"$scratch/openbox.log" 2>&1 &
        pids+=($!)
        ;;
    mutter)
        exec 4>"$scratch/wm-bus"
        dbus-daemon --session --nofork --print-address=4 >"$scratch/wm-bus.log" 2>&1 &
        pids+=($!)
        exec 4>&-
        for _ in $(seq 100); do
            [ -s "$scratch/wm-bus" ] && break
            sleep 0.05
        done
        DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$scratch/wm-bus")" XDG_RUNTIME_DIR="$scratch" \
            mutter --x11 --replace --sm-disable >"$scratch/mutter.log" 2>&1 &
        pids+=($!)
        ;;
    *)
        echo "PARLARO_TEST_WM must be openbox or mutter, not $PARLARO_TEST_WM" >&2
        exit 2
        ;;
esac
for _ in $(seq 200); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.05
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' ||
    { echo "$PARLARO_TEST_WM did not start" >&2; cat "$scratch/$PARLARO_TEST_WM.log" >&2; exit 1; }

export XDG_RUNTIME_DIR="$scratch/runtime"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
if [ "$with_sound" = 1 ]; then
    cat >"$scratch/test.pa" <<'PA'
load-module module-native-protocol-unix auth-anonymous=1
load-module module-null-sink sink_name=speaker
load-module module-null-sink sink_name=micfeed
load-module module-remap-source source_name=mic master=micfeed.monitor
set-default-sink speaker
set-default-source mic
PA
    export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
    HOME="$scratch" pulseaudio -n -F "$scratch/test.pa" --daemonize=no --exit-idle-time=-1 \
        --disallow-exit --use-pid-file=no --realtime=no --high-priority=no \
        >"$scratch/pulse.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
        pactl info >/dev/null 2>&1 && break
        sleep 0.05
    done
    pactl info >/dev/null 2>&1 || { echo "PulseAudio did not start" >&2; cat "$scratch/pulse.log" >&2; exit 1; }
    # Null sinks hand out audio in 2 s blocks unless their monitors are being
    # recorded with a short latency: keep both monitors busy, then restart the
    # sinks so they pick up the short latency.
    for monitor in speaker.monitor micfeed.monitor; do
        pacat --record -d "$monitor" --latency-msec=10 >/dev/null 2>&1 &
        pids+=($!)
    done
    sleep 0.2
    for sink in speaker micfeed; do
        pactl suspend-sink "$sink" 1
        pactl suspend-sink "$sink" 0
    done
else
    # No sound server at all: make sure nothing finds one by accident.
    export PULSE_SERVER="unix:$scratch/no-such-server"
fi

set +e
"$@"
status=$?
set -e
exit "$status"
