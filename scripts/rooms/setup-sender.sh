#!/usr/bin/env bash
# The sending desktop's side of announcing in several rooms: what parlaro
# plays to the default output is carried to the rooms by engines the desktop
# already has. Two ways:
#
#   several rooms, in sync (Snapcast): the default output becomes a pipe sink
#   "parlaro_rooms" whose sound snapserver reads and sends to every room's
#   snapclient (scripts/rooms/setup-room.sh run ...) as the stream "music".
#   A second pipe sink, "parlaro_pages", carries the same sound 26 dB lower
#   as the stream "pages": parlaro plays a page for chosen rooms into it and
#   switches those rooms to it, so their music is lowered and the others'
#   goes on. snapserver's control port listens on 127.0.0.1 only.
#     setup-sender.sh run ADDRESS [--port PORT] [--control-port PORT]
#                     [--buffer MS] [--rooms N [--mixer PATH]] [--folder DIR]
#         loads the pipe sinks into the running sound server (once), makes
#         parlaro_rooms the default output and runs snapserver in the
#         foreground, listening for rooms on ADDRESS (this machine's address
#         on the rooms' network) and for parlaro on 127.0.0.1:1705;
#         --rooms N (on trial, parlaro does not page this way yet): a stream
#         "room_1" .. "room_N" for each room in place of "music" and "pages",
#         fed by loopbacks, or with --mixer PATH by parlaro-rooms-mix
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
rooms=0
mixer=""
folder="${XDG_RUNTIME_DIR:-/tmp}/parlaro-rooms"
[ "$command" != tunnel ] || port=4713
while [ $# -gt 0 ]; do
    case "$1" in
    --port) port=$(check_number "$1" "${2:-}" 1 65535); shift 2 ;;
    --control-port) control_port=$(check_number "$1" "${2:-}" 1 65535); shift 2 ;;
    --buffer) buffer=$(check_number "$1" "${2:-}" 100 10000); shift 2 ;;
    --rooms) rooms=$(check_number "$1" "${2:-}" 0 32); shift 2 ;;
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

# Runs COMMAND with its "@" replaced by the loopback's stream, found by the
# module that owns it.
stream_of() {  # MODULE_INDEX COMMAND...
    local module=$1 stream
    shift
    stream=$(LC_ALL=C pactl list sink-inputs | awk -v m="$module" \
        '/^Sink Input #/ { input = substr($3, 2) } $1 " " $2 == "Owner Module:" && $3 == m {
            print input; exit }')
    [ -n "$stream" ] && "${@/#@/$stream}"
}

case "$command" in
run)
    require snapserver snapserver
    require pactl pulseaudio-utils
    mkdir -p "$folder" && chmod 700 "$folder"
    if [ "$rooms" = 0 ]; then
        # snapserver reading the pipe paces the sink, as a sound card would.
        # (Paced by the system clock instead, use_system_clock_for_timing=yes,
        # of three announcements one was not heard at all and one came 20 ms
        # short.)
        load_sink_once parlaro_rooms module-pipe-sink sink_name=parlaro_rooms \
            "file=$folder/fifo" format=s16le rate=48000 channels=2
        # The pages' stream: the music, 26 dB down (as the desktop's own ducking
        # lowers it), and whatever parlaro plays into it on top.
        load_once sink_name=parlaro_pages module-pipe-sink sink_name=parlaro_pages \
            "file=$folder/pages" format=s16le rate=48000 channels=2 >/dev/null
        # A reader of the monitor sets the sink's latency to what it asks: 250 ms
        # keeps the pipe in long steps for snapserver (as parlaro's own streams).
        loopback=$(load_once sink=parlaro_pages module-loopback source=parlaro_rooms.monitor \
            sink=parlaro_pages latency_msec=250 source_dont_move=true sink_dont_move=true)
        retry stream_of "$loopback" pactl -- set-sink-input-volume @ -26dB
        sources="source = pipe://$folder/fifo?name=music&mode=read&sampleformat=48000:16:2
source = pipe://$folder/pages?name=pages&mode=read&sampleformat=48000:16:2
"
    elif [ -n "$mixer" ]; then
        # On trial (--rooms N --mixer PATH; docs/rooms.md, "Paging without
        # switching"): the default output and the pages are pipe sinks read
        # by parlaro-rooms-mix, which writes each room's pipe from the same
        # reads, so the rooms stay in step; it pages a room by its gains.
        [ -x "$mixer" ] || { echo "--mixer: no program $mixer" >&2; exit 2; }
        for sink in parlaro_rooms parlaro_pages; do
            load_once "sink_name=$sink" module-pipe-sink "sink_name=$sink" \
                "file=$folder/$sink" format=s16le rate=48000 channels=2 >/dev/null
        done
        retry pactl set-default-sink parlaro_rooms
        sources=""
        for number in $(seq "$rooms"); do
            [ -p "$folder/room_$number" ] || mkfifo "$folder/room_$number"
            sources+="source = pipe://$folder/room_$number?name=room_$number&mode=read&sampleformat=48000:16:2"$'\n'
        done
        # It lives as long as the sender: snapserver may stop and start again.
        "$mixer" "$folder" "$rooms" &
    else
        # On trial (--rooms N; docs/rooms.md, "Paging without switching"):
        # the default output is a null sink: what the desktop plays (music and
        # all) is carried from its monitor into every room's pipe sink, which
        # snapserver reads as that room's stream "room_N". A page plays into the
        # null sink parlaro_pages, carried into every room too, muted; parlaro
        # pages a room by lowering its music's loopback and unmuting its pages'
        # loopback (docs/rooms.md). No room ever changes stream, which would cut
        # its sound for a second.
        load_sink_once parlaro_rooms module-null-sink sink_name=parlaro_rooms \
            rate=48000 channels=2
        load_once sink_name=parlaro_pages module-null-sink sink_name=parlaro_pages \
            rate=48000 channels=2 >/dev/null
        sources=""
        for number in $(seq "$rooms"); do
            sink=parlaro_room_$number
            # snapserver reading the pipe paces the sink, as a sound card would.
            load_once "sink_name=$sink" module-pipe-sink "sink_name=$sink" \
                "file=$folder/room_$number" format=s16le rate=48000 channels=2 >/dev/null
            # Every loopback asks the same latency, so the rooms stay in step;
            # 250 ms keeps each pipe in long steps for snapserver.
            for path in music pages; do
                source=parlaro_rooms.monitor
                [ $path = music ] || source=parlaro_pages.monitor
                loopback=$(load_once "sink_input_properties=media.name=parlaro-$path-room_$number" \
                    module-loopback "sink_input_properties=media.name=parlaro-$path-room_$number" \
                    "source=$source" "sink=$sink" latency_msec=250 \
                    source_dont_move=true sink_dont_move=true)
                [ $path = music ] || retry stream_of "$loopback" pactl set-sink-input-mute @ 1
            done
            sources+="source = pipe://$folder/room_$number?name=room_$number&mode=read&sampleformat=48000:16:2"$'\n'
        done
    fi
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
        load_sink_once parlaro_room module-tunnel-sink sink_name=parlaro_room \
            "server=tcp:$address:$port"
    else
        # Reconnects by itself when the room's server comes back.
        load_sink_once parlaro_room module-tunnel-sink-new sink_name=parlaro_room \
            "server=tcp:$address:$port" reconnect_interval_ms=2000
    fi
    ;;
*) usage ;;
esac
