#!/usr/bin/env bash
# The sending desktop's side of announcing in several rooms: what parlaro
# plays to the default output is carried to the rooms by engines the desktop
# already has. Two ways:
#
#   several rooms, in sync (Snapcast): the default output becomes a pipe sink
#   "parlaro_rooms", a second pipe sink "parlaro_pages" carries pages for
#   chosen rooms, and parlaro-rooms-mix (built with parlaro) mixes the two
#   into one stream for each room, "room_1" .. "room_N", that snapserver
#   sends to that room's snapclient (scripts/rooms/setup-room.sh run ...).
#   A paged room hears the page over its music lowered by 26 dB; the others
#   keep their music. A room's player first joins the stream "unassigned"
#   and is moved once to a room's stream of its own. snapserver's control
#   port listens on 127.0.0.1 only.
#     setup-sender.sh run ADDRESS [--port PORT] [--control-port PORT]
#                     [--buffer MS] [--rooms N] [--mixer PATH] [--folder DIR]
#         loads the pipe sinks into the running sound server (once), makes
#         parlaro_rooms the default output, starts the mixer and runs
#         snapserver in the foreground, listening for rooms on ADDRESS (this
#         machine's address on the rooms' network) and for parlaro on
#         127.0.0.1:1705; --rooms N: streams for up to N rooms (4);
#         --mixer PATH: the mixer, if not installed or built in this tree
#     setup-sender.sh install ADDRESS [same options]
#         writes the user service ~/.config/systemd/user/parlaro-rooms.service
#         that does "run" at every login, and prints how to start it
#
#   one room (a tunnel sink): the default output becomes a tunnel to the
#   sound server of one room (which runs "setup-room.sh tunnel ...").
#     setup-sender.sh tunnel ROOM_ADDRESS [--port PORT]
#
# Packages (Debian 12): snapserver, pulseaudio-utils (pactl); the desktop's
# sound server is PulseAudio, or PipeWire with pipewire-pulse.
# Nothing is written outside --folder (default $XDG_RUNTIME_DIR/parlaro-rooms)
# and, for "install", the one service file named above.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/rooms/rooms-common.sh
source "$here/rooms-common.sh"

[ $# -ge 2 ] || usage
command=$1
address=$2
shift 2
check_address "$address"

port=1704
control_port=1705
buffer=1000
rooms=4
mixer=""
folder="${XDG_RUNTIME_DIR:-/tmp}/parlaro-rooms"
[ "$command" != tunnel ] || port=4713
while [ $# -gt 0 ]; do
    case "$1" in
    --port) port=$(check_number "$1" "${2:-}" 1 65535); shift 2 ;;
    --control-port) control_port=$(check_number "$1" "${2:-}" 1 65535); shift 2 ;;
    --buffer) buffer=$(check_number "$1" "${2:-}" 100 10000); shift 2 ;;
    --rooms) rooms=$(check_number "$1" "${2:-}" 1 32); shift 2 ;;
    --mixer) mixer=${2:-}; shift 2 ;;
    --folder) folder=${2:-}; shift 2 ;;
    *) usage ;;
    esac
done
check_word --folder "$folder"
[ -z "$mixer" ] || check_word --mixer "$mixer"

# Loads a module with these arguments unless it is loaded with them already;
# KEY (one of the arguments, such as its sink's name) tells which loaded one
# it would be. Prints the module's index.
load_once() {  # KEY MODULE ARGS...
    local key=$1 module=$2
    shift 2
    local wanted="$*" index arguments
    while IFS=$'\t' read -r index _ arguments; do
        if [ "$arguments" = "$wanted" ]; then
            echo "$index"
            return
        fi
        # The same key with other arguments: replace it.
        pactl unload-module "$index"
    done < <(pactl list short modules | awk -F'\t' -v m="$module" -v k="$key " \
        '$2 == m && index($3 " ", k) { print }')
    pactl load-module "$module" "$@"
}

# PipeWire makes a module's sink or stream a moment after loading it.
retry() {  # COMMAND...
    for _ in $(seq 50); do
        "$@" 2>/dev/null && return
        sleep 0.1
    done
    "$@"
}

load_sink_once() {  # SINK MODULE ARGS...
    local sink=$1
    load_once "sink_name=$sink" "${@:2}" >/dev/null
    retry pactl set-default-sink "$sink"
}

# parlaro-rooms-mix: --mixer PATH, else where parlaro is installed, else in
# this source tree's build folders (scripts/run-parlaro.sh's, then the
# tests').
find_mixer() {  # GIVEN
    local found
    for found in "$1" /usr/local/libexec/parlaro/parlaro-rooms-mix \
        /usr/libexec/parlaro/parlaro-rooms-mix "$here/../../build-program/parlaro-rooms-mix" \
        "$here/../../build/parlaro-rooms-mix"; do
        [ -n "$found" ] && [ -x "$found" ] && { echo "$found"; return; }
    done
    echo "no parlaro-rooms-mix: build parlaro (README) or give --mixer PATH" >&2
    exit 2
}

case "$command" in
run)
    require snapserver snapserver
    require pactl pulseaudio-utils
    mkdir -p "$folder" && chmod 700 "$folder"
    mixer=$(find_mixer "$mixer")
    # What the desktop plays (music and all, an announcement to every room
    # too) and the pages for chosen rooms: two pipe sinks, both read by
    # parlaro-rooms-mix, which writes one pipe for each room (room_1 ..) and
    # room_0 for rooms not placed yet, every one from the same reads, so the
    # rooms stay in step. It pages a room by what it mixes into that room's
    # pipe, and moves each new room once onto a stream of its own, so no
    # room ever changes stream during a page (docs/rooms.md). snapserver
    # reading the room pipes paces everything, as a sound card would.
    load_sink_once parlaro_rooms module-pipe-sink sink_name=parlaro_rooms \
        "file=$folder/parlaro_rooms" format=s16le rate=48000 channels=2
    load_once sink_name=parlaro_pages module-pipe-sink sink_name=parlaro_pages \
        "file=$folder/parlaro_pages" format=s16le rate=48000 channels=2 >/dev/null
    sources="source = pipe://$folder/room_0?name=unassigned&mode=read&sampleformat=48000:16:2"$'\n'
    for number in $(seq "$rooms"); do
        sources+="source = pipe://$folder/room_$number?name=room_$number&mode=read&sampleformat=48000:16:2"$'\n'
    done
    # It ends with snapserver, which this script becomes.
    "$mixer" "$folder" "$rooms" "$control_port" &
    for _ in $(seq 50); do [ -S "$folder/control" ] && break; sleep 0.1; done
    # Rooms and their streams are changed over the control port, which only
    # this machine can reach; the HTTP port stays closed.
    cat >"$folder/snapserver.conf" <<CONF
# Written by setup-sender.sh: the rooms' streams, the control port on loopback.
[server]
datadir = $folder
[http]
enabled = false
[tcp]
enabled = true
bind_to_address = 127.0.0.1
port = $control_port
[stream]
bind_to_address = $address
port = $port
${sources}codec = flac
buffer = $buffer
[logging]
sink = stderr
CONF
    exec snapserver -c "$folder/snapserver.conf"
    ;;
install)
    unit="${XDG_CONFIG_HOME:-$HOME/.config}/systemd/user/parlaro-rooms.service"
    write_unit "$unit" "parlaro: send the default output to the rooms" \
        "$here/setup-sender.sh run $address --port $port --control-port $control_port --buffer $buffer --rooms $rooms${mixer:+ --mixer $mixer} --folder $folder" \
        "pulseaudio.service pipewire-pulse.service"
    ;;
tunnel)
    require pactl pulseaudio-utils
    if pactl info | grep -q '^Server Name: .*PipeWire'; then
        # PipeWire's pulse server has the tunnel under its older name only.
        # Its tunnel holds a fixed latency, half in the room's server and
        # half on this side, whatever the streams on it ask for: at its
        # 200 ms (100 ms in the room) a busy sender ran the room's server
        # dry, and the room heard silence inside the message. With 1 s the
        # room holds 0.5 s; PulseAudio's tunnel, whose latency follows the
        # streams on it, holds about 0.9 s there for parlaro's.
        load_sink_once parlaro_room module-tunnel-sink sink_name=parlaro_room \
            "server=tcp:$address:$port" latency_msec=1000
    else
        # Reconnects by itself when the room's server comes back.
        load_sink_once parlaro_room module-tunnel-sink-new sink_name=parlaro_room \
            "server=tcp:$address:$port" reconnect_interval_ms=2000
    fi
    ;;
*) usage ;;
esac
