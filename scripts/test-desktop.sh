#!/usr/bin/env bash
# Runs one command inside a private test desktop:
#   - an X server (Xvfb) with a window manager: openbox, or mutter when
#     PARLARO_TEST_WM=mutter,
#   - a private sound server with a null sink "speaker" (default output,
#     record "speaker.monitor" to hear what was played) and a microphone
#     "mic" (default input) fed by whatever is played into the sink "micfeed".
# The sound server is PulseAudio, or PipeWire with its pulse server when
# PARLARO_SOUND_SERVER=pipewire; either has a session bus of its own.
# PARLARO_SOUND_DEVICES lists the devices to make ("speaker mic" unless set;
# "speaker" leaves out the microphone, "" makes none). The command finds the
# sound server's process in PARLARO_SOUND_SERVER_PID (with PipeWire, its
# processes are below it).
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
# On a busy machine a client can still be refused for a moment after Xvfb
# names its display: wait until it answers.
for _ in $(seq 100); do
    xprop -root >/dev/null 2>&1 && break
    sleep 0.05
done

# Window manager: PARLARO_TEST_WM=openbox (the default) or mutter, GNOME's,
# in its X11 mode with a session bus of its own (no one else joins it).
export PARLARO_TEST_WM="${PARLARO_TEST_WM:-openbox}"
start_window_manager() {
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
}
window_manager_up() {
    for _ in $(seq 200); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
        sleep 0.05
    done
    return 1
}
# A window manager that could not take the display at once gets one more try.
start_window_manager
if ! window_manager_up; then
    echo "$PARLARO_TEST_WM did not start; trying once more:" >&2
    cat "$scratch/$PARLARO_TEST_WM.log" >&2
    start_window_manager
    window_manager_up ||
        { echo "$PARLARO_TEST_WM did not start" >&2; cat "$scratch/$PARLARO_TEST_WM.log" >&2; exit 1; }
fi

export XDG_RUNTIME_DIR="$scratch/runtime"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"

# --- session bus -------------------------------------------------------------
# The desktop's own session bus. Without one, a machine with dbus-x11 starts
# a bus for the display on first use, and every private sound server there
# claims the same name: the second exits ("D-Bus name org.PulseAudio1
# already taken").
export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --nofork --nopidfile \
    >"$scratch/dbus.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    [ -S "$XDG_RUNTIME_DIR/bus" ] && break
    sleep 0.05
done
if [ ! -S "$XDG_RUNTIME_DIR/bus" ]; then
    echo "the session bus did not start" >&2
    cat "$scratch/dbus.log" >&2
    exit 1
fi

# --- sound server ------------------------------------------------------------
if [ "$with_sound" = 1 ]; then
    sound_server="${PARLARO_SOUND_SERVER:-pulseaudio}"
    case "$sound_server" in
    pulseaudio) server_option=() ;;
    pipewire) server_option=(--pipewire) ;;
    *) echo "PARLARO_SOUND_SERVER is pulseaudio or pipewire, not $sound_server" >&2; exit 2 ;;
    esac
    "$(dirname "$0")/sound-server.sh" run "$scratch" "${server_option[@]}" --session-bus \
        --devices "${PARLARO_SOUND_DEVICES-speaker mic}" </dev/null >"$scratch/sound.log" 2>&1 &
    pids+=($!)
    # The benches count the server's CPU: this process and those below it.
    export PARLARO_SOUND_SERVER_PID=$!
    for _ in $(seq 300); do
        [ -e "$scratch/ready" ] || [ -e "$scratch/failed" ] && break
        sleep 0.05
    done
    if [ ! -e "$scratch/ready" ]; then
        echo "$sound_server did not start" >&2
        cat "$scratch"/*.log >&2
        exit 1
    fi
    export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
else
    # No sound server at all: make sure nothing finds one by accident.
    export PULSE_SERVER="unix:$scratch/no-such-server"
fi

set +e
"$@"
status=$?
set -e
exit "$status"
