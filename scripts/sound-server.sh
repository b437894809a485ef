#!/usr/bin/env bash
# The private sound server of the tests and benches, and the null-sink
# recipe that makes its monitors deliver promptly. The only place that starts
# a sound server for them.
#
#   scripts/sound-server.sh run FOLDER [--pipewire] [--devices "speaker mic"]
#                               [--session-bus] [PULSEAUDIO_OPTION...] <SETUP
#       Runs a private server in the foreground until it is stopped (by its
#       PID). FOLDER holds its runtime directory (clients reach it at
#       unix:FOLDER/runtime/pulse/native), its setup and its logs. PulseAudio
#       (the default) reads its setup as pulse script lines from standard
#       input, after a local socket that anyone may use, and the process is
#       the server itself, so a SIGKILL ends it as a crash would. With
#       --pipewire it runs PipeWire, WirePlumber and pipewire-pulse as a
#       desktop has them (they need a session bus: give --session-bus).
#       --devices makes the test desktop's devices once the server answers:
#       "speaker" a null sink "speaker" (the default output; record
#       speaker.monitor to hear what was played), "mic" a microphone "mic"
#       (the default input) fed by whatever is played into the null sink
#       "micfeed". FOLDER/ready appears when the server answers and its
#       devices are made, FOLDER/failed when that did not happen.
#       The server joins no session bus unless --session-bus is given (on a
#       shared bus the name org.PulseAudio1 may be taken, and it would exit).
#       It runs at raised priority, as desktops run their sound servers, so
#       that a busy machine does not starve it (real-time scheduling stays
#       off: a container may not allow it).
#
#   scripts/sound-server.sh keep-sinks-prompt SINK...
#       Null sinks hand out audio in 2 s blocks unless their monitors are
#       recorded with a short latency: keeps each sink's monitor recorded
#       (for as long as the server runs) and restarts the sinks so that they
#       pick the short latency up.
#
#   scripts/sound-server.sh restart-sinks SINK...
#       Restarts the sinks only, for a caller whose own capture of a monitor
#       already runs with a short latency.
#
# The last two talk to the server named by PULSE_SERVER.
set -euo pipefail

usage() {
    sed -n '6,36p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
}

restart_sinks() {
    local sink
    for sink in "$@"; do
        pactl suspend-sink "$sink" 1
        pactl suspend-sink "$sink" 0
    done
}

# The keepers are clients of the server: they end when it ends.
keep_sinks_prompt() {
    local sink
    for sink in "$@"; do
        pacat --record -d "$sink.monitor" --latency-msec=10 </dev/null >/dev/null 2>&1 &
    done
    sleep 0.2
    restart_sinks "$@"
}

# Waits until the pulse protocol answers.
wait_for_pulse() {
    for _ in $(seq 100); do
        pactl info >/dev/null 2>&1 && return 0
        sleep 0.05
    done
    echo "the sound server did not answer" >&2
    return 1
}

# Sets a default device; PipeWire refuses ("Not supported") until its
# session manager is up.
set_default() {
    for _ in $(seq 100); do
        pactl "$@" 2>/dev/null && return 0
        sleep 0.05
    done
    pactl "$@"
}

# The devices, made alike on both servers through the pulse protocol. SDL
# hides monitor sources, so the microphone is a remapped monitor.
make_devices() {
    local devices=" $1 "
    if [[ "$devices" == *" speaker "* ]]; then
        # PulseAudio rewinds a sink to play a new stream at once. A sound
        # card then plays the rewritten buffer, but the monitor has already
        # handed out the old one and drops the new stream's first 4 to 9 ms
        # (paplay's alike). Without rewinds the monitor records exactly what
        # the sink plays, as tunnel, pipe and Bluetooth sinks play (PipeWire
        # never rewinds). The option is PulseAudio's; pipewire-pulse ignores it.
        pactl load-module module-null-sink sink_name=speaker norewinds=1 >/dev/null
        set_default set-default-sink speaker
    fi
    if [[ "$devices" == *" mic "* ]]; then
        pactl load-module module-null-sink sink_name=micfeed >/dev/null
        pactl load-module module-remap-source source_name=mic master=micfeed.monitor >/dev/null
        set_default set-default-source mic
    fi
}

# Runs in the background beside the server: FOLDER/ready or FOLDER/failed.
set_up_devices() {
    local folder=$1 kind=$2 devices=$3 sinks
    if ! wait_for_pulse || ! make_devices "$devices"; then
        touch "$folder/failed"
        return 1
    fi
    if [ "$kind" = pulseaudio ]; then
        sinks=$(pactl list short sinks | cut -f2)
        # shellcheck disable=SC2086 # one sink name a word
        [ -z "$sinks" ] || keep_sinks_prompt $sinks
    fi
    touch "$folder/ready"
}

run_pulseaudio() {
    local folder=$1
    shift
    {
        echo "load-module module-native-protocol-unix auth-anonymous=1"
        cat
    } >"$folder/server.pa"
    exec pulseaudio -n -F "$folder/server.pa" --daemonize=no --exit-idle-time=-1 --disallow-exit \
        --use-pid-file=no --realtime=no --high-priority=yes --log-target="file:$folder/server.log" \
        "$@"
}

# PipeWire with its session manager and its pulse server, as a GNOME desktop
# has them; stopping this script stops the three.
run_pipewire() {
    local folder=$1
    children=()
    trap 'kill "${children[@]}" 2>/dev/null; wait; exit 0' TERM INT
    pipewire >"$folder/pipewire.log" 2>&1 &
    children+=($!)
    for _ in $(seq 100); do
        [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break
        sleep 0.05
    done
    wireplumber >"$folder/wireplumber.log" 2>&1 &
    children+=($!)
    pipewire-pulse >"$folder/pipewire-pulse.log" 2>&1 &
    children+=($!)
    wait
}

run() {
    [ $# -ge 1 ] || usage
    local folder kind=pulseaudio devices="" with_devices=0 session_bus=0
    folder=$(realpath "$1")
    shift
    while [ $# -gt 0 ]; do
        case "$1" in
        --pipewire) kind=pipewire ;;
        --devices) [ $# -ge 2 ] || usage; devices=$2; with_devices=1; shift ;;
        --session-bus) session_bus=1 ;;
        *) break ;;
        esac
        shift
    done
    mkdir -p "$folder/runtime"
    chmod 700 "$folder/runtime"
    rm -f "$folder/ready" "$folder/failed"
    export HOME="$folder" XDG_RUNTIME_DIR="$folder/runtime"
    export PULSE_SERVER="unix:$folder/runtime/pulse/native"
    [ "$session_bus" = 1 ] || export DBUS_SESSION_BUS_ADDRESS="unix:path=$folder/no-bus"
    if [ "$with_devices" = 1 ]; then
        set_up_devices "$folder" "$kind" "$devices" >>"$folder/devices.log" 2>&1 </dev/null &
    fi
    case "$kind" in
    pulseaudio) run_pulseaudio "$folder" "$@" ;;
    pipewire) run_pipewire "$folder" ;;
    esac
}

[ $# -ge 1 ] || usage
command=$1
shift
case "$command" in
run) run "$@" ;;
keep-sinks-prompt) [ $# -ge 1 ] || usage; keep_sinks_prompt "$@" ;;
restart-sinks) [ $# -ge 1 ] || usage; restart_sinks "$@" ;;
*) usage ;;
esac
